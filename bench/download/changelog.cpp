// The program behind bench/changelog_parse.sh.
//   download_changelog generate COUNT FILE
// writes a change log of COUNT files of the folder /bench/Big;
//   download_changelog parse BASE CA_FILE TOKEN DATA_DIR
// builds the restore job of that folder through MDownload::MDownloadParser
// from a running test service (the change log read as it arrives, the rows
// stored by the job committer), as the download wizard runs it (its progress
// reports taken on the main thread), and prints
// the files of the job; exits 1 when the job was not built.
#include "download/mdownloadparser.h"
#include "foundation/log/logger.h"
#include "foundation/text.h"
#include "support/testtoken.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>

namespace {

int generate(const QString &file, int count)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    out.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<changelog><path>/bench/Big</path>"
              "<files>\n");
    QByteArray piece;
    for (int i = 0; i < count; ++i) {
        piece += "<file name=\"photo" + QByteArray::number(i) + ".jpg\"><path>/bench/Big/"
                 + QByteArray::number(i / 1000)
                 + "</path><number>1</number><state>COMPLETED"
                   "</state><created>2019-05-01-T12:00:00Z</created><modified>"
                   "2020-01-02-T03:04:05Z</modified><size>"
                 + QByteArray::number(100000 + i)
                 + "</size><mime>image/jpeg</mime><updated>2020-01-02-T03:04:05Z</updated>"
                   "<md5>0123456789abcdef0123456789abcdef</md5></file>\n";
        if (piece.size() > (1 << 20)) {
            out.write(piece);
            piece.clear();
        }
    }
    out.write(piece + "</files></changelog>\n");
    return out.error() == QFile::NoError ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("generate"))
        return generate(args[3], args[2].toInt());
    if (args.size() != 6 || args[1] != QLatin1String("parse")) {
        std::fprintf(stderr,
                     "usage: download_changelog generate COUNT FILE | parse BASE CA TOKEN DIR\n");
        return 2;
    }
    Log::setRootLevel(static_cast<int>(Log::Level::Error));
    if (!TestSupport::useRunningService(args[2], args[3], args[4]))
        return 1;
    QThread thread;
    auto *parser = new MDownload::MDownloadParser(QStringLiteral("bench"),
                                                  args[2] + QStringLiteral("/mfs"),
                                                  args[5]);
    parser->addChangeLogRequest(QStringLiteral("/bench/Big"));
    int files = -1;
    // The wizard shows every progress report on its thread.
    QString shown;
    QObject::connect(parser,
                     qOverload<qint64, qint64>(&MDownload::MDownloadParser::parseProgress),
                     &app,
                     [&shown](qint64 count, qint64 bytes) {
                         shown = QStringLiteral("Processing... %1 files %2 sofar")
                                     .arg(count)
                                     .arg(format_size(bytes));
                     });
    QObject::connect(parser,
                     &MDownload::MDownloadParser::startedQueue,
                     &app,
                     [&](DownloadJobDescription job) {
                         files = job.files;
                         // Keep the job file: the committer's last commit is part of the work.
                         QMetaObject::invokeMethod(parser,
                                                   [parser] { parser->stoprightnow(true); });
                     });
    QObject::connect(parser,
                     &MDownload::MDownloadParser::loadFailed,
                     &app,
                     [&](QString, Error error) {
                         std::fprintf(stderr, "failed: %s\n", qPrintable(error.toString()));
                         QMetaObject::invokeMethod(parser,
                                                   [parser] { parser->stoprightnow(false); });
                     });
    QObject::connect(parser,
                     &QObject::destroyed,
                     &app,
                     &QCoreApplication::quit,
                     Qt::QueuedConnection);
    thread.start();
    parser->moveToThread(&thread);
    QMetaObject::invokeMethod(parser, "startLoading", Qt::QueuedConnection);
    app.exec();
    thread.quit();
    thread.wait();
    if (files < 0)
        return 1;
    std::printf("%d\n", files);
    return 0;
}
