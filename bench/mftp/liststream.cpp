// The two halves of the streamed-listing benchmark (bench/liststream.sh):
//   mftp_liststream generate <files> <output>   writes a streamed listing
//   mftp_liststream runon <bytes> <output>      writes a listing whose one
//                                               element runs on for <bytes>
//   mftp_liststream read <listing> [refused]    reads it in 64 KiB chunks;
//                                               with "refused" the reply
//                                               must end with an error
// The reader keeps only the counters, taking the files out after every
// chunk as a consumer that streams them on would, so its memory stays flat.
#include "foundation/log/logger.h"
#include "mftp/xml/modeliststreamreader.h"

#include <QCryptographicHash>
#include <QFile>

#include <cstdio>

namespace {

int generate(long files, const QString &output)
{
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    constexpr long FilesPerFolder = 1000;
    QByteArray block;
    block += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<liststream>\n";
    for (long i = 0; i < files; ++i) {
        const long folder = i / FilesPerFolder;
        const QByteArray md5 =
            QCryptographicHash::hash(QByteArray::number(qint64(i)), QCryptographicHash::Md5)
                .toHex();
        const qint64 seconds = 1500000000 + i * 37;
        const QByteArray created =
            QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate).toLatin1();
        block += "<file><path>/anna/Mivra/Sync/Projects/project-"
                 + QByteArray::number(qint64(folder)) + "/documents</path><filename>report-"
                 + QByteArray::number(qint64(i)) + ".pdf</filename><cr>"
                 + QByteArray::number(qint64(1 + i % 5)) + "</cr><size>"
                 + QByteArray::number(qint64(1024 + (i * 7919) % 10000000)) + "</size><md5>" + md5
                 + "</md5><created>" + created + "</created><modified>" + created
                 + "</modified></file>\n";
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    const long folders = (files + FilesPerFolder - 1) / FilesPerFolder;
    block += "<stats><files>" + QByteArray::number(qint64(files)) + "</files><folders>"
             + QByteArray::number(qint64(folders)) + "</folders></stats>\n</liststream>\n";
    file.write(block);
    return file.flush() ? 0 : 1;
}

// A listing with one file, then a "path" whose text never ends; a ">" now
// and then, as text may hold one.
int runOn(qint64 bytes, const QString &output)
{
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<liststream>\n"
               "<file><path>/anna</path><filename>a.txt</filename><size>1</size></file>\n"
               "<file><path>");
    const QByteArray block = QByteArray("/anna/Mivra/Sync/Projects>").repeated(40000);
    for (qint64 written = 0; written < bytes; written += block.size())
        file.write(block);
    return file.flush() ? 0 : 1;
}

int read(const QString &input, bool refused)
{
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "cannot read %s\n", qPrintable(input));
        return 1;
    }
    Mftp::ModeListStreamReader reader;
    size_t taken = 0;
    bool complete = false;
    QByteArray chunk;
    while (!(chunk = file.read(64 * 1024)).isEmpty()) {
        complete = reader.feed(chunk);
        taken += reader.result()->files.size();
        reader.result()->files.clear();
    }
    const Mftp::ModeListStreamResult &result = *reader.result();
    printf("files=%zu count=%d bytes=%lld folders=%d expected=%d/%d complete=%d error=%d\n",
           taken,
           result.fileCount,
           static_cast<long long>(result.fileBytes),
           result.folderCount,
           result.expectedFiles,
           result.expectedFolders,
           int(complete),
           reader.error().type());
    if (refused)
        return reader.error().type() != 0 && reader.heldBytes() == 0 ? 0 : 1;
    return complete && reader.error().type() == 0 && result.fileCount == result.expectedFiles ? 0
                                                                                              : 1;
}

} // namespace

int main(int argc, char **argv)
{
    Log::setRootLevel(int(Log::Level::Error));
    if (argc == 4 && qstrcmp(argv[1], "generate") == 0)
        return generate(atol(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 4 && qstrcmp(argv[1], "runon") == 0)
        return runOn(atoll(argv[2]), QString::fromLocal8Bit(argv[3]));
    if ((argc == 3 || argc == 4) && qstrcmp(argv[1], "read") == 0)
        return read(QString::fromLocal8Bit(argv[2]), argc == 4 && qstrcmp(argv[3], "refused") == 0);
    fprintf(stderr,
            "usage: %s generate <files> <output> | runon <bytes> <output> | read <listing> "
            "[refused]\n",
            argv[0]);
    return 2;
}
