// The window manager's showMainWindow over busy models, to the first paint
// of the new main window: 200 backup folders, 1,000 upload and 1,000
// download rows. Beside it the standard widgets doing the like: a bare
// QMainWindow holding two QTableViews over QStandardItemModels with the same
// rows (the folders in one, the 2,000 transfers in the other), built, shown
// and painted. ratio = the reference's time over ours (below 1: ours costs
// more).
#include "gui/mainwindow/mwgui.h"
#include "gui/windowmanager.h"
#include "windowbench.h"

#include <QMainWindow>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>

#include <memory>

namespace {

using WindowBench::PaintWatch;
using WindowBench::waitForPaint;

constexpr int Folders = 200;
constexpr int Uploads = 1000;
constexpr int Downloads = 1000;
// 4,194,304 bytes, which the reference table shows as 4.00 MB.
constexpr qint64 FileSize = 4 << 20;

QString folderPath(int folder)
{
    return QStringLiteral("/home/user/folder%1").arg(folder);
}

// Integer division puts fifty ids in a folder: root Documents and id 120 give
// /home/user/Documents/projects/folder2/report-120.ods.
QString filePath(const char *root, int id)
{
    return QStringLiteral("/home/user/%1/projects/folder%2/report-%3.ods")
        .arg(QLatin1String(root))
        .arg(id / 50)
        .arg(id);
}

// The application's six models, filled as a busy backup leaves them.
WindowBench::Models &models()
{
    // Both statics are local, so they are first built inside a benchmark, after WindowBench::main
    // has set up the home and the QApplication. The lambda runs only once, so later repetitions
    // find the same rows instead of adding them again.
    static WindowBench::Models filled;
    static const bool once = [] {
        QList<Mountpoint> list;
        for (int folder = 0; folder < Folders; ++folder) {
            Mountpoint mp;
            mp.id = folder + 1;
            mp.name = QStringLiteral("Folder %1").arg(folder);
            mp.path = folderPath(folder);
            mp.status = Mountpoint::Uploading;
            mp.present = true;
            // Widened before the shift: from folder 128 on the byte count exceeds a 32-bit int,
            // folder 199 giving 3,338,665,984.
            mp.counts.setCount(5, Count(1000 + folder, qint64(folder) << 24));
            list.append(mp);
        }
        filled.folders.list(list);
        for (int id = 1; id <= Uploads; ++id) {
            UploadData data;
            data.uploadId = id;
            data.path = filePath("Documents", id);
            // The part after the last slash; without a slash lastIndexOf gives -1 and the whole
            // path is kept.
            data.filename = data.path.mid(data.path.lastIndexOf(QLatin1Char('/')) + 1);
            data.size = FileSize;
            // Integer division gives 1,398,101 bytes, the 33% of the reference table.
            data.completed = FileSize / 3;
            filled.uploads.add(data);
        }
        for (int id = 1; id <= Downloads; ++id) {
            DownloadModelItem::Data data;
            data.id = id;
            data.remotePath = filePath("Restore", id);
            data.name = data.remotePath.mid(data.remotePath.lastIndexOf(QLatin1Char('/')) + 1);
            data.size = FileSize;
            data.state = DownloadModel::Downloading;
            filled.downloads.addDownload(data);
        }
        return true;
    }();
    Q_UNUSED(once);
    return filled;
}

void BM_ShowMainWindow(benchmark::State &state)
{
    WindowBench::Models &m = models();
    // The ratio means something only if both sides show the same rows, so any other count ends the
    // run with an error instead of a figure.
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
    // Called while showMainWindow runs, so the filter is in place before the window can paint. The
    // pointer is captured by reference because each window brings its own watch, which is the
    // window's child and is deleted along with it.
    manager.setWindowFactory([&watch](const MainWindowInterface::Models &given) {
        MainWindowInterface *window = mwGui::factory()(given);
        watch = new PaintWatch;
        watch->setParent(window);
        window->installEventFilter(watch);
        return window;
    });
    for (auto _ : state) {
        manager.showMainWindow();
        // Dereferences the watch the factory has set, so showMainWindow must have built a new
        // window in this iteration. The filter sits on the window alone: a paint event sent to a
        // child widget does not end the wait.
        waitForPaint(manager.mainWindow(), *watch);
        state.PauseTiming();
        manager.stop();
        // processEvents does not carry out deferred deletes when no event loop runs, so they are
        // forced here, while the clock is stopped, and do not pile up over the iterations.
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
        // Ids start at 1 in both halves: row 999 is upload 1000, row 1000 is download 1.
        const int id = upload ? row + 1 : row - Uploads + 1;
        model->setItem(row, 0, new QStandardItem(filePath(upload ? "Documents" : "Restore", id)));
        model->setItem(row, 1, new QStandardItem(QStringLiteral("4.00 MB")));
        model->setItem(row, 2, new QStandardItem(QStringLiteral("33%")));
    }
    return model;
}

// The models are filled once, outside the timed loop; the window and its views are built anew in
// each iteration.
void BM_BareMainWindow(benchmark::State &state)
{
    const std::unique_ptr<QStandardItemModel> folders = folderTable();
    const std::unique_ptr<QStandardItemModel> transfers = transferTable();
    for (auto _ : state) {
        auto window = std::make_unique<QMainWindow>();
        PaintWatch watch;
        window->installEventFilter(&watch);
        // Has no parent yet: addWidget gives the views to the splitter and setCentralWidget gives
        // the splitter to the window, so window.reset() deletes them all. The models stay with the
        // unique_ptrs above, as a view does not own its model.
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
    MivraBench::Summary summary;
    summary.name = "main_window_show";
    // Both names repeat the iterations, repetitions and real time of the registrations above and
    // must change with them.
    summary.ours = "BM_ShowMainWindow/iterations:20/repeats:3/real_time";
    summary.reference = "BM_BareMainWindow/iterations:20/repeats:3/real_time";
    return WindowBench::main(argc, argv, summary);
}
