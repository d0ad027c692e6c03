// The backup folder model under a busy backup: 200 folders whose counters
// change 50 times a second each, shown by a table view, for 30 s (or the
// seconds in MIVRA_BENCH_SECONDS). The figure is the GUI thread's CPU time
// per second of the run; the reference is a QStandardItemModel holding the
// same 26 columns and set with the same values, the standard tool for a
// model of stored cells.
#include "foundation/text.h"
#include "gui/models/mountpointmodel.h"
#include "support/benchmain.h"

#include <QApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>

#include <ctime>
#include <functional>

namespace {

const int kFolders = 200;
const int kTicksPerSecond = 50;
const QList<int> kCounterKinds = {0, 5, 1, 2, 3, 4, 6, 7, 9};

QApplication &application()
{
    static int argc = 1;
    static char name[] = "bench_folder_model";
    static char *argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double runSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("MIVRA_BENCH_SECONDS");
    return seconds > 0 ? seconds : 30;
}

// The counters of one folder at one tick.
MountpointCounts countersAt(int folder, int tick)
{
    MountpointCounts counts;
    for (int i = 0; i < kCounterKinds.size(); ++i)
        counts.setCount(kCounterKinds.at(i),
                        Count(tick + folder + i, qint64(tick) * 4096 + folder * 512 + i));
    return counts;
}

Mountpoint folderRecord(int folder)
{
    Mountpoint mp;
    mp.id = folder + 1;
    mp.name = QStringLiteral("Folder %1").arg(folder);
    mp.path = QStringLiteral("/home/user/folder%1").arg(folder);
    mp.status = Mountpoint::Uploading;
    mp.present = true;
    mp.counts = countersAt(folder, 0);
    return mp;
}

// Shows model in a table view and calls update(tick) 50 times a second
// for the run's length; the GUI thread's CPU seconds per second.
double cpuPerSecond(QAbstractItemModel &model, const std::function<void(int)> &update)
{
    QTableView view;
    view.setModel(&model);
    // The size of the main window's folder list, every column in sight.
    view.resize(800, 400);
    view.horizontalHeader()->setMinimumSectionSize(10);
    view.horizontalHeader()->setDefaultSectionSize(28);
    view.show();
    QCoreApplication::processEvents();

    int tick = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1000 / kTicksPerSecond);
    QObject::connect(&ticks, &QTimer::timeout, [&] { update(++tick); });
    QEventLoop loop;
    QTimer::singleShot(int(runSeconds() * 1000), &loop, &QEventLoop::quit);
    const double before = threadCpuSeconds();
    ticks.start();
    loop.exec();
    ticks.stop();
    return (threadCpuSeconds() - before) / runSeconds();
}

void ours(benchmark::State &state)
{
    application();
    for (auto _ : state) {
        MountpointModel model;
        QList<Mountpoint> folders;
        for (int folder = 0; folder < kFolders; ++folder)
            folders.append(folderRecord(folder));
        model.list(folders);
        state.SetIterationTime(cpuPerSecond(model, [&model, &folders](int tick) {
            // As the manager's report arrives: a copy of the record.
            for (int folder = 0; folder < kFolders; ++folder) {
                Mountpoint report = folders.at(folder);
                report.counts = countersAt(folder, tick);
                model.updated(report);
            }
        }));
    }
}

void reference(benchmark::State &state)
{
    application();
    for (auto _ : state) {
        // Every cell holds what the folder model shows for it at the start.
        QStandardItemModel model(kFolders, MountpointModel::ColumnCount);
        MountpointModel shown;
        for (int folder = 0; folder < kFolders; ++folder)
            shown.added(folderRecord(folder), Error());
        for (int folder = 0; folder < kFolders; ++folder) {
            for (int column = 0; column < MountpointModel::ColumnCount; ++column) {
                auto *item = new QStandardItem();
                item->setData(shown.index(folder, column).data(), Qt::DisplayRole);
                model.setItem(folder, column, item);
            }
        }
        state.SetIterationTime(cpuPerSecond(model, [&model](int tick) {
            // The same values into the same columns, 7 to 23.
            for (int folder = 0; folder < kFolders; ++folder) {
                const MountpointCounts counts = countersAt(folder, tick);
                model.item(folder, 7)->setData(counts.count(0).files, Qt::DisplayRole);
                for (int i = 1; i < kCounterKinds.size(); ++i) {
                    const Count count = counts.count(kCounterKinds.at(i));
                    const int column = 6 + 2 * i;
                    model.item(folder, column)->setData(count.files, Qt::DisplayRole);
                    model.item(folder, column + 1)
                        ->setData(format_size(count.bytes), Qt::DisplayRole);
                }
            }
        }));
    }
}

} // namespace

BENCHMARK(ours)
    ->Name("folder_model/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(reference)
    ->Name("folder_model/QStandardItemModel")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    MivraBench::Summary summary;
    summary.name = "folder_model";
    summary.ours = "folder_model/ours/iterations:1/manual_time";
    summary.reference = "folder_model/QStandardItemModel/iterations:1/manual_time";
    return MivraBench::run(argc, argv, summary);
}
