// The main window from the request to its first paint: the window built by
// its factory over the application's (empty) models, shown, and the event
// loop run until the window has painted; beside it the same form loaded
// alone with QUiLoader from its Designer file, shown and painted the same
// way. ratio = the form's time over the window's (below 1: the window costs
// more than its bare form).
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/models/downloadmodel.h"
#include "gui/models/downloadqueuemodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/transformmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/models/uploadmodel.h"
#include "support/benchmain.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUiLoader>

#include <memory>

namespace {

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

void showAndPaint(QWidget *window)
{
    PaintWatch watch;
    window->installEventFilter(&watch);
    window->show();
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    window->removeEventFilter(&watch);
}

struct Models
{
    UploadModel uploads;
    UploadErrorModel uploadErrors;
    MountpointModel folders;
    DownloadModel downloads;
    DownloadQueueModel downloadQueue;
    transformmodel transforms{WhiteLabel::instance()->productName(), nullptr, nullptr};
};

void BM_MainWindow(benchmark::State &state)
{
    Models models;
    const MainWindowInterface::Factory make = mwGui::factory();
    for (auto _ : state) {
        std::unique_ptr<MainWindowInterface> window(make({&models.uploads,
                                                          &models.uploadErrors,
                                                          &models.folders,
                                                          &models.downloads,
                                                          &models.downloadQueue,
                                                          &models.transforms}));
        showAndPaint(window.get());
        state.PauseTiming();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

void BM_FormOnly(benchmark::State &state)
{
    QUiLoader loader;
    for (auto _ : state) {
        QFile form(QStringLiteral(MIVRA_MWGUI_FORM));
        if (!form.open(QIODevice::ReadOnly)) {
            state.SkipWithError("the form cannot be read");
            return;
        }
        std::unique_ptr<QWidget> window(loader.load(&form));
        showAndPaint(window.get());
        state.PauseTiming();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_MainWindow)
    ->Iterations(20)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormOnly)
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
    summary.name = "mainwindow_open";
    summary.ours = "BM_MainWindow/iterations:20/repeats:3/real_time";
    summary.reference = "BM_FormOnly/iterations:20/repeats:3/real_time";
    return MivraBench::run(argc, argv, summary);
}
