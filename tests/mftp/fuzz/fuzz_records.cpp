// Fuzz target of the file-tree and account records: any bytes give records
// (or a stream error), never a crash, a hang or unbounded memory.
#include "fuzz/fuzzinput.h"
#include "mftp/xml/user.h"
#include "mftp/xml/xmlinput.h"
#include "recorddump.h"

#include <QXmlStreamReader>

#include <cstdlib>

template<typename Record>
static void readAs(const QByteArray &input)
{
    QXmlStreamReader reader;
    Mftp::setReplyBody(reader, input);
    const Record record(reader);
    // The reader returns on the record's end tag or where the stream ended.
    if (!reader.hasError() && !reader.atEnd() && !reader.isEndElement())
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    {
        QXmlStreamReader reader;
        Mftp::setReplyBody(reader, input);
        const Mftp::User user(reader);
        Dump::user(user);
        user.deviceNames();
    }
    {
        QXmlStreamReader reader;
        Mftp::setReplyBody(reader, input);
        const Mftp::Folder folder(reader);
        Dump::folder(folder);
    }
    {
        QXmlStreamReader reader;
        Mftp::setReplyBody(reader, input);
        const Mftp::File file(reader);
        Dump::file(file);
        file.currentRevision();
    }
    readAs<Mftp::Mountpoint>(input);
    readAs<Mftp::Revision>(input);
    readAs<Mftp::Chunk>(input);
    return 0;
}
