#pragma once

// What the main window's benchmarks share: telling when a window painted,
// the application's six models, and a main() that runs the benchmarks on
// the offscreen platform in a home of their own, as a running client.

#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/mainwindowinterface.h"
#include "gui/models/downloadmodel.h"
#include "gui/models/downloadqueuemodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/transformmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/models/uploadmodel.h"
#include "support/benchmain.h"

#include <QApplication>
#include <QEvent>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>

namespace WindowBench {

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

// Runs the event loop until the window, watched since before it was shown,
// has painted.
inline void waitForPaint(QWidget *window, PaintWatch &watch)
{
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    window->removeEventFilter(&watch);
}

// Shows the window and waits for its first paint.
inline void showAndPaint(QWidget *window)
{
    PaintWatch watch;
    window->installEventFilter(&watch);
    window->show();
    waitForPaint(window, watch);
}

// The six models of the application, empty.
struct Models
{
    UploadModel uploads;
    UploadErrorModel uploadErrors;
    MountpointModel folders;
    DownloadModel downloads;
    DownloadQueueModel downloadQueue;
    transformmodel transforms{WhiteLabel::instance()->productName(), nullptr, nullptr};

    MainWindowInterface::Models pointers()
    {
        return {&uploads, &uploadErrors, &folders, &downloads, &downloadQueue, &transforms};
    }
};

// main(): the offscreen platform unless another is set, settings of its
// own (never the user's), no start-up overlay, then what configure sets
// more; then the benchmarks and the summary line.
inline int main(int argc,
                char **argv,
                const MivraBench::Summary &summary,
                const std::function<void(MWSettings *)> &configure = {})
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    QApplication app(argc, argv);
    MWSettings::instance()->setStartupMode(StartupMode::Done);
    if (configure)
        configure(MWSettings::instance());
    return MivraBench::run(argc, argv, summary);
}

} // namespace WindowBench
