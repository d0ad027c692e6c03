// Fuzz target of the Browse view's readers: any bytes give records or an
// error, never a crash, a hang or unbounded memory, a file reader stops on
// its own element's end tag or where the stream ended, and the search
// reply's reader reads to the end or to the first fault.
#include "browsedump.h"
#include "download/browse/mwfile.h"
#include "fuzz/fuzzinput.h"
#include "mftp/xml/xmlinput.h"

#include <QXmlStreamReader>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    for (const char *how : {"listing", "file", "handed", "listed"})
        BrowseDump::read(input, QLatin1String(how));

    QXmlStreamReader reader;
    Mftp::setReplyBody(reader, input);
    MWFile file;
    file.readXml(reader);
    if (!reader.hasError() && !reader.atEnd() && !reader.isEndElement()
        && reader.tokenType() != QXmlStreamReader::NoToken)
        abort();

    // A search reply is read to its end or its first fault.
    QXmlStreamReader search;
    Mftp::setReplyBody(search, input);
    MWFile::readAllListed(search);
    if (!search.atEnd() && !search.hasError())
        abort();
    return 0;
}
