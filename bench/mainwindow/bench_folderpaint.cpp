// A page of 500 backup folder rows painted by the folder delegate (icon,
// name, state line, progress line and percentage, each an HTML block) beside
// a QStyledItemDelegate painting the same rows as plain names: the time of
// one page, painted again (the main line: rows repaint far more often than
// their texts change) and painted first by a new delegate, whose blocks are
// all laid out anew. ratio = reference time over ours (below 1: the rich
// rows cost more than plain text).
#include "gui/mainwindow/mwfolderdelegate.h"
#include "gui/models/mountpointmodel.h"
#include "managers/messages/mountpoint.h"
#include "support/benchmain.h"

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>

#include <memory>

namespace {

constexpr int Rows = 500;
constexpr int Width = 700;
constexpr int RowHeight = 50;

// The fixture shared by the three benchmarks; the folder delegate gets pointers to the model and
// the view, so it is declared after both.
struct Page
{
    MountpointModel model;
    QListView view;
    std::unique_ptr<mwFolderDelegate> folders;
    QStyledItemDelegate plain;
};

// Built at the first call and never deleted, so the view is not torn down after the QApplication
// in main is gone. The first call must come after that QApplication exists, since a QListView is a
// widget; the benchmarks make it ahead of their timed loops.
Page *page()
{
    static Page *made = [] {
        auto *built = new Page;
        const Mountpoint::StatusName statuses[] = {Mountpoint::Uploading,
                                                   Mountpoint::AllGood,
                                                   Mountpoint::Scanning,
                                                   Mountpoint::ScheduleRunning,
                                                   Mountpoint::QueuedForScan};
        for (int id = 1; id <= Rows; ++id) {
            Mountpoint mp;
            mp.id = id;
            mp.name = QStringLiteral("Folder %1").arg(id);
            mp.path = QStringLiteral("/home/user/Folder %1").arg(id);
            mp.present = true;
            // The states cycle with the id: id 1 takes AllGood, id 5 takes Uploading, so each of
            // the five falls on 100 of the 500 rows.
            mp.status = statuses[id % 5];
            mp.counts.setCount(MountpointCounts::ScanStatus, Count(1000 + id, 4096LL * id));
            mp.counts.setCount(MountpointCounts::ToUpload, Count(100, 0));
            // Uploaded stays below the 100 to upload: id 199 gives 99, id 200 gives 0.
            mp.counts.setCount(MountpointCounts::Uploaded, Count(id % 100, 0));
            // Each seventh id has 3 failed uploads, 71 rows in all.
            mp.counts.setCount(MountpointCounts::FailedUploads, Count(id % 7 == 0 ? 3 : 0, 0));
            built->model.added(mp, Error());
        }
        built->view.resize(Width, 600);
        built->folders = std::make_unique<mwFolderDelegate>(&built->model);
        built->folders->setView(&built->view);
        return built;
    }();
    return made;
}

// One iteration paints all rows with a delegate that outlives the loop, so whatever it keeps from
// one pass is there for the next.
void paintPage(benchmark::State &state, QAbstractItemDelegate *delegate)
{
    Page *rows = page();
    QImage image(Width, RowHeight, QImage::Format_ARGB32_Premultiplied);
    QStyleOptionViewItem option;
    option.initFrom(&rows->view);
    for (auto _ : state) {
        for (int row = 0; row < Rows; ++row) {
            // A new QImage has undefined pixels and later holds the previous row, so it is cleared
            // first; both sides pay for this in their times.
            image.fill(Qt::white);
            // The painter ends with the loop body, before the next fill touches the image.
            QPainter painter(&image);
            option.rect = QRect(0, 0, Width, RowHeight);
            delegate->paint(&painter, option, rows->model.index(row, 0));
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations() * Rows);
}

void BM_FolderDelegate(benchmark::State &state)
{
    paintPage(state, page()->folders.get());
}

// Making, attaching and destroying the delegate all fall inside the timed loop, and no pass uses a
// delegate that has painted before.
void BM_FolderDelegateFirstPaint(benchmark::State &state)
{
    Page *rows = page();
    QImage image(Width, RowHeight, QImage::Format_ARGB32_Premultiplied);
    QStyleOptionViewItem option;
    option.initFrom(&rows->view);
    option.rect = QRect(0, 0, Width, RowHeight);
    for (auto _ : state) {
        mwFolderDelegate delegate(&rows->model);
        delegate.setView(&rows->view);
        for (int row = 0; row < Rows; ++row) {
            image.fill(Qt::white);
            QPainter painter(&image);
            delegate.paint(&painter, option, rows->model.index(row, 0));
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations() * Rows);
}

void BM_PlainNames(benchmark::State &state)
{
    paintPage(state, &page()->plain);
}

BENCHMARK(BM_FolderDelegate)
    ->Iterations(5)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderDelegateFirstPaint)
    ->Iterations(5)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainNames)
    ->Iterations(5)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The platform is chosen when QApplication is constructed, so the default must be set before
    // it; a value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto summary = [](const std::string &name, const std::string &ours) {
        MivraBench::Summary s;
        s.name = name;
        // The suffix must match the names Google Benchmark builds from the registrations above,
        // such as BM_FolderDelegate/iterations:5/repeats:3/real_time; a change to Iterations,
        // Repetitions or UseRealTime there has to be made here too.
        s.ours = ours + "/iterations:5/repeats:3/real_time";
        s.reference = "BM_PlainNames/iterations:5/repeats:3/real_time";
        s.figure = MivraBench::Figure::Time;
        return s;
    };
    return MivraBench::run(argc,
                           argv,
                           {summary("folderpaint first paint", "BM_FolderDelegateFirstPaint"),
                            summary("folderpaint", "BM_FolderDelegate")});
}
