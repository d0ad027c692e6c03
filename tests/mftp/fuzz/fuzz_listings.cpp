// Fuzz target of the incremental listing readers: any bytes give records or
// an error, and the records never depend on how the reply was split into
// chunks (whole, in chunks of a size taken from the input, byte by byte).
#include "fuzz/fuzzinput.h"
#include "recorddump.h"

#include <cstdio>
#include <cstdlib>

namespace {

void check(const char *reader, const QString &whole, const QString &split, int chunkSize)
{
    if (whole == split)
        return;
    fprintf(stderr,
            "%s differs with chunks of %d bytes:\nwhole: %s\nsplit: %s\n",
            reader,
            chunkSize,
            qPrintable(whole),
            qPrintable(split));
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    const int chunkSize = size > 0 ? 1 + data[size - 1] % 61 : 1;
    const bool byteByByte = size <= 4096;

    const QString files = Dump::readFileList(input, 0);
    check("FileListReader", files, Dump::readFileList(input, chunkSize), chunkSize);
    const QString tree = Dump::readModeList(input, 0);
    check("ModeListReader", tree, Dump::readModeList(input, chunkSize), chunkSize);
    const QString stream = Dump::readModeListStream(input, 0);
    check("ModeListStreamReader", stream, Dump::readModeListStream(input, chunkSize), chunkSize);
    const QString shares = Dump::readSharedFolderList(input, 0);
    check("SharedFolderListReader",
          shares,
          Dump::readSharedFolderList(input, chunkSize),
          chunkSize);
    if (byteByByte) {
        check("FileListReader", files, Dump::readFileList(input, 1), 1);
        check("ModeListReader", tree, Dump::readModeList(input, 1), 1);
        check("ModeListStreamReader", stream, Dump::readModeListStream(input, 1), 1);
        check("SharedFolderListReader", shares, Dump::readSharedFolderList(input, 1), 1);
    }
    return 0;
}
