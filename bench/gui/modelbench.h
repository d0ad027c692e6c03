#pragma once

// The frame of the transfer-model benchmarks: a model of many rows updated
// ten times a second for some seconds, on this thread's event loop beside
// whatever timers the model runs itself, against a QStandardItemModel doing
// the same. Each side runs in a process of its own, so that their memory
// figures do not mix; the figures are the GUI thread's CPU seconds per
// second and the resident bytes each row adds.
//   bench_<name> [seconds]                         both sides (default 30 s)
//   bench_<name> --side ours|reference seconds     one side, for the above

#include "support/procstatus.h"
#include "support/sideprocess.h"

#include <QCoreApplication>
#include <QStandardItemModel>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace ModelBench {

constexpr int UpdateIntervalMs = 100; // 10 Hz per row

// What one side measured.
struct Figures
{
    double cpuPerSecond = 0;
    double updatesPerSecond = 0;
    qint64 bytesPerRow = 0;
};

inline double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Runs `update` (one report for each of `rows` rows) every 100 ms for
// `seconds`; the thread CPU time it all took, the model's timers included.
inline Figures drive(int seconds, int rows, const std::function<void()> &update)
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
    figures.updatesPerSecond = static_cast<double>(rounds) * rows / seconds;
    return figures;
}

// The reference side: a QStandardItemModel with the six columns of a transfer
// table (name with the path as tool tip, state, progress, speed, completed,
// size), every row given `step` more bytes at each update (progress and
// completed set) and its speed set from the bytes since the last 250 ms tick.
inline Figures standardModel(int seconds,
                             int rows,
                             const QString &state,
                             qint64 fileSize,
                             qint64 step,
                             const std::function<QString(int id)> &pathOf)
{
    constexpr int TickMs = 250;
    const qint64 baseline = MivraBench::statusBytes("VmRSS");
    QStandardItemModel model(0, 6);
    for (int id = 1; id <= rows; ++id) {
        const QString path = pathOf(id);
        auto *name = new QStandardItem(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
        name->setToolTip(path);
        QList<QStandardItem *> row{name, new QStandardItem(state)};
        for (int column = 2; column < 6; ++column)
            row.append(new QStandardItem);
        row.at(2)->setData(0.0, Qt::DisplayRole);
        row.at(3)->setData(0LL, Qt::DisplayRole);
        row.at(4)->setData(0LL, Qt::DisplayRole);
        row.at(5)->setData(fileSize, Qt::DisplayRole);
        model.appendRow(row);
    }
    const qint64 filled = MivraBench::statusBytes("VmRSS");
    std::vector<qint64> sent(rows, 0);
    std::vector<qint64> atLastTick(rows, 0);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(TickMs);
    qint64 overall = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        overall = 0;
        for (int row = 0; row < rows; ++row) {
            const qint64 rate = (sent[row] - atLastTick[row]) * (1000 / TickMs);
            atLastTick[row] = sent[row];
            model.item(row, 3)->setData(rate, Qt::DisplayRole);
            overall += rate;
        }
    });
    tick.start();
    Figures figures = drive(seconds, rows, [&] {
        for (int row = 0; row < rows; ++row) {
            sent[row] += step;
            model.item(row, 2)->setData(static_cast<double>(sent[row]) / fileSize, Qt::DisplayRole);
            model.item(row, 4)->setData(sent[row], Qt::DisplayRole);
        }
    });
    figures.bytesPerRow = (filled - baseline) / rows;
    return overall >= 0 ? figures : Figures{};
}

// Runs one side in a process of its own and reads its figures.
inline bool runSide(const QString &side, int seconds, Figures *figures)
{
    const QList<QByteArray> fields =
        MivraBench::runSideProcess({QStringLiteral("--side"), side, QString::number(seconds)},
                                   3,
                                   seconds * 1000 + 600000);
    if (fields.isEmpty())
        return false;
    figures->cpuPerSecond = fields.at(0).toDouble();
    figures->updatesPerSecond = fields.at(1).toDouble();
    figures->bytesPerRow = fields.at(2).toLongLong();
    return figures->cpuPerSecond > 0;
}

// The benchmark's main: one side when asked for (--side), else both and the
// summary lines, the last one "<name>: ours=... reference=... ratio=..."
// with ratio the reference's CPU over ours.
inline int main(const char *name,
                int rows,
                const std::function<Figures(int seconds)> &ours,
                const std::function<Figures(int seconds)> &reference,
                const std::function<void()> &afterOurs = {})
{
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--side")) {
        const int seconds = args.at(3).toInt();
        const bool isOurs = args.at(2) == QLatin1String("ours");
        const Figures figures = isOurs ? ours(seconds) : reference(seconds);
        std::printf("%.4f %.0f %lld\n",
                    figures.cpuPerSecond,
                    figures.updatesPerSecond,
                    static_cast<long long>(figures.bytesPerRow));
        if (isOurs && afterOurs)
            afterOurs();
        return figures.cpuPerSecond > 0 ? 0 : 1;
    }

    const int seconds = args.size() > 1 ? args.at(1).toInt() : 30;
    Figures oursFigures;
    Figures referenceFigures;
    if (seconds <= 0 || !runSide(QStringLiteral("ours"), seconds, &oursFigures)
        || !runSide(QStringLiteral("reference"), seconds, &referenceFigures)) {
        std::printf("%s: ours=none reference=none ratio=none (a side failed)\n", name);
        return 1;
    }
    std::printf("%s updates: ours=%.0f/s reference=%.0f/s (asked: %d/s)\n",
                name,
                oursFigures.updatesPerSecond,
                referenceFigures.updatesPerSecond,
                rows * (1000 / UpdateIntervalMs));
    std::printf("%s memory: ours=%lld B/row reference=%lld B/row ratio=%.2f\n",
                name,
                static_cast<long long>(oursFigures.bytesPerRow),
                static_cast<long long>(referenceFigures.bytesPerRow),
                oursFigures.bytesPerRow > 0
                    ? double(referenceFigures.bytesPerRow) / oursFigures.bytesPerRow
                    : 0.0);
    std::printf("%s: ours=%.3f cpu-s/s reference=%.3f cpu-s/s ratio=%.2f\n",
                name,
                oursFigures.cpuPerSecond,
                referenceFigures.cpuPerSecond,
                referenceFigures.cpuPerSecond / oursFigures.cpuPerSecond);
    return 0;
}

} // namespace ModelBench
