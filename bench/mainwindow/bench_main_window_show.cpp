// The window manager's showMainWindow over busy models, to the first paint
// of the new main window: 200 backup folders, 1,000 upload and 1,000
// download rows. Beside it the standard widgets doing the like: a bare
// QMainWindow holding two QTableViews over QStandardItemModels with the same
// rows (the folders in one, the 2,000 transfers in the other), built, shown
// and painted. ratio = the reference's time over ours (below 1: ours costs
// more).
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/models/downloadmodel.h"
#include "gui/models/downloadqueuemodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/transformmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/models/uploadmodel.h"
#include "gui/windowmanager.h"
#include "support/benchmain.h"

#include <QApplication>
#include <QMainWindow>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int Folders = 200;
constexpr int Uploads = 1000;
constexpr int Downloads = 1000;
constexpr qint64 FileSize = 4 << 20;

// Tells when the watched window painted.
class PaintWatch : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void waitForPaint(QWidget *window, PaintWatch &watch)
{
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    window->removeEventFilter(&watch);
}

QString folderPath(int folder)
{
    return QStringLiteral("/home/user/folder%1").arg(folder);
}

QString filePath(const char *root, int id)
{
    return QStringLiteral("/home/user/%1/projects/folder%2/report-%3.ods")
        .arg(QLatin1String(root))
        .arg(id / 50)
        .arg(id);
}

// The application's six models, filled as a busy backup leaves them.
struct Models
{
    UploadModel uploads;
    UploadErrorModel uploadErrors;
    MountpointModel folders;
    DownloadModel downloads;
    DownloadQueueModel downloadQueue;
    transformmodel transforms{WhiteLabel::instance()->productName(), nullptr, nullptr};

    Models()
    {
        QList<Mountpoint> list;
        for (int folder = 0; folder < Folders; ++folder) {
            Mountpoint mp;
            mp.id = folder + 1;
            mp.name = QStringLiteral("Folder %1").arg(folder);
            mp.path = folderPath(folder);
            mp.status = Mountpoint::Uploading;
            mp.present = true;
            mp.counts.setCount(5, Count(1000 + folder, qint64(folder) << 24));
            list.append(mp);
        }
        folders.list(list);
        for (int id = 1; id <= Uploads; ++id) {
            UploadData data;
            data.uploadId = id;
            data.path = filePath("Documents", id);
            data.filename = data.path.mid(data.path.lastIndexOf(QLatin1Char('/')) + 1);
            data.size = FileSize;
            data.completed = FileSize / 3;
            uploads.add(data);
        }
        for (int id = 1; id <= Downloads; ++id) {
            DownloadModelItem::Data data;
            data.id = id;
            data.remotePath = filePath("Restore", id);
            data.name = data.remotePath.mid(data.remotePath.lastIndexOf(QLatin1Char('/')) + 1);
            data.size = FileSize;
            data.state = DownloadModel::Downloading;
            downloads.addDownload(data);
        }
    }
};

Models &models()
{
    static Models filled;
    return filled;
}

void BM_ShowMainWindow(benchmark::State &state)
{
    Models &m = models();
    if (m.folders.rowCount() != Folders || m.uploads.rowCount() != Uploads
        || m.downloads.rowCount() != Downloads) {
        state.SkipWithError("the models were not filled");
        return;
    }
    WindowManager manager(&m.uploads,
                          &m.uploadErrors,
                          &m.folders,
                          &m.downloads,
                          &m.downloadQueue,
                          &m.transforms);
    // Each new window is watched from before its first show.
    PaintWatch *watch = nullptr;
    manager.setWindowFactory([&watch](const MainWindowInterface::Models &given) {
        MainWindowInterface *window = mwGui::factory()(given);
        watch = new PaintWatch;
        watch->setParent(window);
        window->installEventFilter(watch);
        return window;
    });
    for (auto _ : state) {
        manager.showMainWindow();
        waitForPaint(manager.mainWindow(), *watch);
        state.PauseTiming();
        manager.stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

// The same rows in the standard model, text cells only.
std::unique_ptr<QStandardItemModel> folderTable()
{
    auto model = std::make_unique<QStandardItemModel>(Folders, 3);
    for (int folder = 0; folder < Folders; ++folder) {
        model->setItem(folder, 0, new QStandardItem(QStringLiteral("Folder %1").arg(folder)));
        model->setItem(folder, 1, new QStandardItem(folderPath(folder)));
        model->setItem(folder, 2, new QStandardItem(QStringLiteral("Uploading")));
    }
    return model;
}

std::unique_ptr<QStandardItemModel> transferTable()
{
    auto model = std::make_unique<QStandardItemModel>(Uploads + Downloads, 3);
    for (int row = 0; row < Uploads + Downloads; ++row) {
        const bool upload = row < Uploads;
        const int id = upload ? row + 1 : row - Uploads + 1;
        model->setItem(row, 0, new QStandardItem(filePath(upload ? "Documents" : "Restore", id)));
        model->setItem(row, 1, new QStandardItem(QStringLiteral("4.00 MB")));
        model->setItem(row, 2, new QStandardItem(QStringLiteral("33%")));
    }
    return model;
}

void BM_BareMainWindow(benchmark::State &state)
{
    const std::unique_ptr<QStandardItemModel> folders = folderTable();
    const std::unique_ptr<QStandardItemModel> transfers = transferTable();
    for (auto _ : state) {
        auto window = std::make_unique<QMainWindow>();
        PaintWatch watch;
        window->installEventFilter(&watch);
        auto *split = new QSplitter(Qt::Vertical);
        auto *folderView = new QTableView;
        folderView->setModel(folders.get());
        auto *transferView = new QTableView;
        transferView->setModel(transfers.get());
        split->addWidget(folderView);
        split->addWidget(transferView);
        window->setCentralWidget(split);
        window->resize(745, 550);
        window->show();
        window->raise();
        window->activateWindow();
        waitForPaint(window.get(), watch);
        state.PauseTiming();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_ShowMainWindow)
    ->Iterations(20)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMainWindow)
    ->Iterations(20)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings of its own, never the user's.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    QApplication app(argc, argv);
    // A running client: no start-up overlay.
    MWSettings::instance()->setStartupMode(StartupMode::Done);
    MivraBench::Summary summary;
    summary.name = "main_window_show";
    summary.ours = "BM_ShowMainWindow/iterations:20/repeats:3/real_time";
    summary.reference = "BM_BareMainWindow/iterations:20/repeats:3/real_time";
    return MivraBench::run(argc, argv, summary);
}
