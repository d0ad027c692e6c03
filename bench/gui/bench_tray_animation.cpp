// The tray's animation as a desktop sees it: 60 s of the icon turning while
// files move, on a private bus with a stand-in panel that reads every new
// icon as a real one does, beside a bare QSystemTrayIcon cycling the same 19
// frames at 100 ms. Each side runs in a process of its own on Qt's X11
// platform against a private X server (the offscreen platform has no
// status-notifier tray); the figure is that process's CPU time per second,
// every thread counted (the bus's own thread does the icon's conversions).
//   bench_tray_animation [seconds]                      both sides (60 s)
//   bench_tray_animation --side ours|reference seconds  one side, for the above

#include "foundation/count.h"
#include "gui/tray/systemtray.h"
#include "gui/tray/trayicons.h"
#include "support/fakedesktop.h"
#include "support/privatebus.h"
#include "support/sideprocess.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace {

constexpr int FrameMs = 100;
// The icon registers and the panel reads its first looks before the clock runs.
constexpr int SettleMs = 2000;

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Lets the icon settle, then runs the event loop for `seconds` and returns
// the process's CPU seconds per second meanwhile.
double measure(int seconds)
{
    double cpuStart = 0;
    QTimer::singleShot(SettleMs, [&cpuStart] { cpuStart = processCpuSeconds(); });
    QTimer::singleShot(SettleMs + seconds * 1000, qApp, &QCoreApplication::quit);
    QApplication::exec();
    return (processCpuSeconds() - cpuStart) / seconds;
}

// Our tray after set-up, connected, with files to upload: it animates.
double ours(int seconds)
{
    MWSystemTray tray;
    tray.SetupCompleted();
    tray.NetConnected();
    tray.setScannerIdle(true);
    tray.setRunState(1);
    tray.setVisible(true);
    tray.uploadProgress(Count(0, 0), Count(1000, 1000LL << 30), 0);
    if (!tray.isAnimating())
        return 0;
    return measure(seconds);
}

// A bare tray icon showing the next of the same frames every 100 ms.
double reference(int seconds)
{
    const QList<QIcon> frames = MTray::trayFrames();
    QSystemTrayIcon icon;
    icon.setIcon(frames.first());
    icon.setVisible(true);
    int index = 0;
    QTimer ticks;
    ticks.setInterval(FrameMs);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        index = (index + 1) % frames.size();
        icon.setIcon(frames.at(index));
    });
    ticks.start();
    return measure(seconds);
}

// One side in a child process: its CPU seconds per second and the icons the
// panel read from it per second; false when it failed.
bool runSide(const QString &side,
             int seconds,
             const TestSupport::FakeDesktop &desktop,
             double *cpu,
             double *iconReads)
{
    const int readsBefore = desktop.iconReads();
    const QList<QByteArray> fields =
        MivraBench::runSideProcess({QStringLiteral("--side"), side, QString::number(seconds)},
                                   1,
                                   seconds * 1000 + 120000);
    if (fields.isEmpty())
        return false;
    *cpu = fields.at(0).toDouble();
    *iconReads = double(desktop.iconReads() - readsBefore) / (seconds + SettleMs / 1000.0);
    return *cpu > 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--side") == 0) {
        QApplication app(argc, argv);
        const int seconds = QByteArray(argv[3]).toInt();
        const double cpu = qstrcmp(argv[2], "ours") == 0 ? ours(seconds) : reference(seconds);
        std::printf("%.6f\n", cpu);
        return cpu > 0 ? 0 : 1;
    }

    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 60;
    // The sides' settings, bus and display are the benchmark's own.
    QTemporaryDir home;
    TestSupport::PrivateDisplay display;
    TestSupport::PrivateBus bus;
    if (seconds <= 0 || !home.isValid() || !display.start() || !bus.start(home.path())) {
        std::printf("tray_animation: ours=none reference=none ratio=none "
                    "(needs Xvfb and dbus-daemon)\n");
        return 1;
    }
    TestSupport::FakeDesktop desktop(bus.address);
    if (!desktop.start()) {
        std::printf("tray_animation: ours=none reference=none ratio=none (no panel on the bus)\n");
        return 1;
    }
    bus.useForThisProcess();
    qputenv("DISPLAY", display.display.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());

    double oursCpu = 0;
    double oursReads = 0;
    double referenceCpu = 0;
    double referenceReads = 0;
    if (!runSide(QStringLiteral("ours"), seconds, desktop, &oursCpu, &oursReads)
        || !runSide(QStringLiteral("reference"),
                    seconds,
                    desktop,
                    &referenceCpu,
                    &referenceReads)) {
        std::printf("tray_animation: ours=none reference=none ratio=none (a side failed)\n");
        return 1;
    }
    std::printf("tray_animation icons read by the panel: ours=%.1f/s reference=%.1f/s "
                "(frames: %d/s)\n",
                oursReads,
                referenceReads,
                1000 / FrameMs);
    std::printf("tray_animation: ours=%.2f cpu-ms/s reference=%.2f cpu-ms/s ratio=%.2f\n",
                oursCpu * 1000,
                referenceCpu * 1000,
                referenceCpu / oursCpu);
    return 0;
}
