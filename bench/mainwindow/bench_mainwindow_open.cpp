// The main window from the request to its first paint: the window built by
// its factory over the application's (empty) models, shown, and the event
// loop run until the window has painted; beside it the same form loaded
// alone with QUiLoader from its Designer file, shown and painted the same
// way. ratio = the form's time over the window's (below 1: the window costs
// more than its bare form).
#include "gui/mainwindow/mwgui.h"
#include "windowbench.h"

#include <QFile>
#include <QUiLoader>

#include <memory>

namespace {

using WindowBench::showAndPaint;

void BM_MainWindow(benchmark::State &state)
{
    WindowBench::Models models;
    const MainWindowInterface::Factory make = mwGui::factory();
    for (auto _ : state) {
        std::unique_ptr<MainWindowInterface> window(make(models.pointers()));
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
    MivraBench::Summary summary;
    summary.name = "mainwindow_open";
    summary.ours = "BM_MainWindow/iterations:20/repeats:3/real_time";
    summary.reference = "BM_FormOnly/iterations:20/repeats:3/real_time";
    return WindowBench::main(argc, argv, summary);
}
