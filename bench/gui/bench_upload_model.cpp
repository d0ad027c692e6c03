// The upload model under a large backup: 100,000 rows in Uploading, each
// row's bytes reported ten times a second through the process-wide upload
// observer (as the engine reports them) while the model's own 250 ms timer
// ticks its rates and pushes, for 30 s. Measured: the GUI thread's CPU
// seconds per second and the resident bytes each row adds. The reference is
// a plain QStandardItemModel with the same six columns, given the same
// updates (progress and completed bytes, each item's dataChanged) and its
// own 250 ms tick setting every row's speed from the bytes since the last
// tick. Each side runs in a process of its own, so that their memory figures
// do not mix. ratio = reference CPU over ours.
//   bench_upload_model [seconds]   both sides (default 30 s)
//   bench_upload_model --side ours|reference seconds   one side, for the above
#include "gui/models/uploadmodel.h"
#include "support/procstatus.h"
#include "upload/mupl.h"
#include "upload/uploadobserver.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardItemModel>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int Rows = 100000;
constexpr int UpdateIntervalMs = 100; // 10 Hz per row
constexpr int TickMs = 250;
constexpr qint64 FileSize = 1000LL * 1000 * 1000;
constexpr qint64 Step = 65536; // bytes per row and update

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

QString pathOf(int id)
{
    return QStringLiteral("/home/user/Documents/projects/folder%1/report-%2.ods")
        .arg(id / 50)
        .arg(id);
}

// What one side measured.
struct Figures
{
    double cpuPerSecond = 0;
    double updatesPerSecond = 0;
    qint64 bytesPerRow = 0;
};

// Runs `update` every 100 ms for `seconds` on this thread's event loop, with
// whatever timers the model runs itself; the thread CPU time it all took.
Figures drive(int seconds, const std::function<void()> &update)
{
    QTimer updates;
    updates.setTimerType(Qt::PreciseTimer);
    updates.setInterval(UpdateIntervalMs);
    qint64 rounds = 0;
    QObject::connect(&updates, &QTimer::timeout, [&] {
        update();
        ++rounds;
    });
    QTimer::singleShot(seconds * 1000, QCoreApplication::instance(), &QCoreApplication::quit);
    const double cpuStart = threadCpuSeconds();
    updates.start();
    QCoreApplication::exec();
    Figures figures;
    figures.cpuPerSecond = (threadCpuSeconds() - cpuStart) / seconds;
    figures.updatesPerSecond = static_cast<double>(rounds) * Rows / seconds;
    return figures;
}

Figures runOurs(int seconds)
{
    if (mupl::initialize(QStringLiteral("https://127.0.0.1:9/files/v1/allocate")).type() != 0)
        return {};
    const std::shared_ptr<mupl::uploadobserver> source = mupl::process_observer();
    // Announced from this thread, the observer's reports reach the model
    // directly: the figure is the model's work, not the queue's.
    const qint64 baseline = MivraBench::statusBytes("VmRSS");
    UploadModel model;
    for (int id = 1; id <= Rows; ++id) {
        emit source->added(id, pathOf(id), mupl::Queued, FileSize);
        emit source->updated(id, mupl::Uploading, 0, FileSize);
    }
    const qint64 filled = MivraBench::statusBytes("VmRSS");
    std::vector<qint64> sent(Rows + 1, 0);
    Figures figures = drive(seconds, [&] {
        for (int id = 1; id <= Rows; ++id) {
            sent[id] += Step;
            emit source->updated(id, mupl::Uploading, sent[id], FileSize);
        }
    });
    figures.bytesPerRow = (filled - baseline) / Rows;
    if (model.rowCount() != Rows)
        return {};
    return figures;
}

Figures runReference(int seconds)
{
    const qint64 baseline = MivraBench::statusBytes("VmRSS");
    QStandardItemModel model(0, 6);
    for (int id = 1; id <= Rows; ++id) {
        const QString path = pathOf(id);
        auto *name = new QStandardItem(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
        name->setToolTip(path);
        QList<QStandardItem *> row{name, new QStandardItem(QStringLiteral("Uploading"))};
        for (int column = 2; column < 6; ++column)
            row.append(new QStandardItem);
        row.at(2)->setData(0.0, Qt::DisplayRole);
        row.at(3)->setData(0LL, Qt::DisplayRole);
        row.at(4)->setData(0LL, Qt::DisplayRole);
        row.at(5)->setData(FileSize, Qt::DisplayRole);
        model.appendRow(row);
    }
    const qint64 filled = MivraBench::statusBytes("VmRSS");
    std::vector<qint64> sent(Rows, 0);
    std::vector<qint64> atLastTick(Rows, 0);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(TickMs);
    qint64 overall = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        overall = 0;
        for (int row = 0; row < Rows; ++row) {
            const qint64 rate = (sent[row] - atLastTick[row]) * (1000 / TickMs);
            atLastTick[row] = sent[row];
            model.item(row, 3)->setData(rate, Qt::DisplayRole);
            overall += rate;
        }
    });
    tick.start();
    Figures figures = drive(seconds, [&] {
        for (int row = 0; row < Rows; ++row) {
            sent[row] += Step;
            model.item(row, 2)->setData(static_cast<double>(sent[row]) / FileSize, Qt::DisplayRole);
            model.item(row, 4)->setData(sent[row], Qt::DisplayRole);
        }
    });
    figures.bytesPerRow = (filled - baseline) / Rows;
    return overall >= 0 ? figures : Figures{};
}

// Runs one side in a process of its own and reads its figures.
bool runSide(const QString &side, int seconds, Figures *figures)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--side"), side, QString::number(seconds)});
    if (!child.waitForFinished(seconds * 1000 + 600000) || child.exitCode() != 0)
        return false;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 3)
        return false;
    figures->cpuPerSecond = fields.at(0).toDouble();
    figures->updatesPerSecond = fields.at(1).toDouble();
    figures->bytesPerRow = fields.at(2).toLongLong();
    return figures->cpuPerSecond > 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--side")) {
        const int seconds = args.at(3).toInt();
        const Figures figures =
            args.at(2) == QLatin1String("ours") ? runOurs(seconds) : runReference(seconds);
        std::printf("%.4f %.0f %lld\n",
                    figures.cpuPerSecond,
                    figures.updatesPerSecond,
                    static_cast<long long>(figures.bytesPerRow));
        if (args.at(2) == QLatin1String("ours"))
            mupl::shutdown();
        return figures.cpuPerSecond > 0 ? 0 : 1;
    }

    const int seconds = args.size() > 1 ? args.at(1).toInt() : 30;
    Figures ours;
    Figures reference;
    if (seconds <= 0 || !runSide(QStringLiteral("ours"), seconds, &ours)
        || !runSide(QStringLiteral("reference"), seconds, &reference)) {
        std::printf("upload_model: ours=none reference=none ratio=none (a side failed)\n");
        return 1;
    }
    std::printf("upload_model updates: ours=%.0f/s reference=%.0f/s (asked: %d/s)\n",
                ours.updatesPerSecond,
                reference.updatesPerSecond,
                Rows * (1000 / UpdateIntervalMs));
    std::printf("upload_model memory: ours=%lld B/row reference=%lld B/row ratio=%.2f\n",
                static_cast<long long>(ours.bytesPerRow),
                static_cast<long long>(reference.bytesPerRow),
                ours.bytesPerRow > 0 ? double(reference.bytesPerRow) / ours.bytesPerRow : 0.0);
    std::printf("upload_model: ours=%.3f cpu-s/s reference=%.3f cpu-s/s ratio=%.2f\n",
                ours.cpuPerSecond,
                reference.cpuPerSecond,
                reference.cpuPerSecond / ours.cpuPerSecond);
    return 0;
}
