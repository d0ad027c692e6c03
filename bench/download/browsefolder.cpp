// The program behind bench/browse_folder.sh:
//   download_browse_folder generate <files> <output>   writes a folder reply
//   download_browse_folder show <reply>                reads it into a fresh
//       Browse tree model and shows the folder in an offscreen tree view
//       until its first paint; prints "rows=<n> seconds=<s> bytes_per_row=<b>
//       read=<s> fill=<s>" (the reply read, the model filled: parts of s)
// The memory per row is the resident memory after the fill (the reply's
// records dropped, the freed heap given back) above that of the empty
// model, over the rows added.
#include "download/browse/mwfolder.h"
#include "download/browse/treemodel.h"
#include "foundation/settings/mwsettings.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "support/procstatus.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTreeView>

#include <cstdio>
#include <limits>

#include <malloc.h>

namespace {

int generate(long files, const QString &output)
{
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    QByteArray block =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<folder name=\"Documents\">\n"
        "<folders><folder name=\"Old\"/><folder name=\"Drafts\"/></folders>\n<files>\n";
    for (long i = 0; i < files; ++i) {
        const QByteArray md5 =
            QCryptographicHash::hash(QByteArray::number(qint64(i)), QCryptographicHash::Md5)
                .toHex();
        block += "<file name=\"report-" + QByteArray::number(qint64(i))
                 + ".doc\"><currentRevision><number>" + QByteArray::number(qint64(1 + i % 5))
                 + "</number><state>COMPLETED</state><mime>application/msword</mime><size>"
                 + QByteArray::number(qint64(1024 + (i * 7919) % 10000000)) + "</size><md5>" + md5
                 + "</md5><created>2021-03-01-T10:00:00Z</created><modified>2021-03-02-T11:00:00Z"
                   "</modified><updated>2021-03-03-T12:00:00Z</updated></currentRevision></file>\n";
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    block += "</files>\n</folder>\n";
    file.write(block);
    return file.flush() ? 0 : 1;
}

int show(const QString &reply)
{
    MNetworkAccessManager manager;
    MWSettings::instance()->setUname(QStringLiteral("anna"));
    MWFolder user;
    treeModel model(&manager, &user);
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setModel(&model);
    view.resize(800, 600);
    const QModelIndex folder = model.index(0, 0); // Photos
    view.setRootIndex(folder);
    view.grab();
    malloc_trim(0);
    const qint64 before = MivraBench::statusBytes("VmRSS");

    double readSeconds = 0;
    double fillSeconds = 0;
    QElapsedTimer timer;
    timer.start();
    {
        // The whole body, as the main window gets a listing reply. Mapped,
        // not copied into fresh memory: the copy is the network's work in
        // the program, done while the reply arrives, and xmllint reads the
        // file through one small buffer.
        QFile file(reply);
        const uchar *mapped = file.open(QIODevice::ReadOnly) ? file.map(0, file.size()) : nullptr;
        if (!mapped || file.size() > std::numeric_limits<int>::max()) {
            fprintf(stderr, "cannot read %s\n", qPrintable(reply));
            return 1;
        }
        const QByteArray body =
            QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), int(file.size()));
        MWFolder listing;
        listing.readXml(body);
        if (listing.error) {
            fprintf(stderr, "bad reply: %s\n", qPrintable(listing.errorString));
            return 1;
        }
        readSeconds = timer.nsecsElapsed() / 1e9;
        model.updateFolder(model.itemAt(folder), folder, listing);
        fillSeconds = timer.nsecsElapsed() / 1e9 - readSeconds;
    }
    view.grab();
    const double seconds = timer.nsecsElapsed() / 1e9;

    malloc_trim(0);
    const qint64 after = MivraBench::statusBytes("VmRSS");
    const int rows = model.rowCount(folder);
    printf("rows=%d seconds=%.3f bytes_per_row=%.0f read=%.3f fill=%.3f\n",
           rows,
           seconds,
           rows > 0 ? double(after - before) / rows : 0.0,
           readSeconds,
           fillSeconds);
    return rows > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "generate") == 0)
        return generate(atol(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 3 && qstrcmp(argv[1], "show") == 0) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return show(QString::fromLocal8Bit(argv[2]));
    }
    fprintf(stderr, "usage: %s generate <files> <output> | show <reply>\n", argv[0]);
    return 2;
}
