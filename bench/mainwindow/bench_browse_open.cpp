// A folder of 10,000 files shown on the Browse page: the main window's
// updateListModel on a loaded folder (the view's new root and a share editor
// in every file row) until the table has painted; beside it the same
// QTableView over the same model and proxy shown at that folder without
// persistent editors. Both start from the window (or the view) showing the
// level above, with the folder's rows already in the model. ratio = the
// bare table's time over the page's (below 1: the page costs more).
#include "download/browse/mwfolder.h"
#include "download/browse/treemodel.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/browse/mwmodelfilterproxy.h"
#include "gui/mainwindow/mwgui.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "support/benchmain.h"
#include "ui_mwgui.h"
#include "windowbench.h"

#include <QTableView>

#include <memory>

namespace {

constexpr int FileCount = 10000;

MWFolder readListing(const QByteArray &xml)
{
    MWFolder folder;
    folder.readXml(xml);
    return folder;
}

MWFolder userListing()
{
    return readListing("<?xml version=\"1.0\" encoding=\"UTF-8\"?><user><devices><device>"
                       "<name>laptop</name><type>LAPTOP</type></device></devices></user>");
}

MWFolder bigFolder()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><folder name=\"Big\"><files>";
    for (int i = 0; i < FileCount; ++i)
        xml += "<file name=\"file-" + QByteArray::number(i)
               + ".txt\"><currentRevision><number>1</number><state>COMPLETED</state>"
                 "<mime>text/plain</mime><size>1234</size>"
                 "<md5>0123456789abcdef0123456789abcdef</md5></currentRevision></file>";
    return readListing(xml + "</files></folder>");
}

// Changes what the viewport shows and waits for its next paint.
template<typename Change>
void changeAndPaint(QWidget *viewport, Change change)
{
    WindowBench::PaintWatch watch;
    viewport->installEventFilter(&watch);
    change();
    WindowBench::waitForPaint(viewport, watch);
}

void BM_BrowsePage(benchmark::State &state)
{
    WindowBench::Models models;
    const MWFolder user = userListing();
    const MWFolder big = bigFolder();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<mwGui> window(static_cast<mwGui *>(mwGui::factory()(models.pointers())));
        window->form()->stackedWidget->setCurrentIndex(1);
        window->show();
        window->gotXmlForPath(user);
        treeModel *model = window->browseModel();
        const QModelIndex device = model->index(0, 0);
        model->updateFolder(model->itemAt(device), device, big);
        QCoreApplication::processEvents();
        state.ResumeTiming();

        changeAndPaint(window->form()->tableView->viewport(),
                       [&] { window->updateListModel(model->itemAt(device), device); });

        state.PauseTiming();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

void BM_BareTable(benchmark::State &state)
{
    MNetworkAccessManager manager;
    const MWFolder user = userListing();
    const MWFolder big = bigFolder();
    for (auto _ : state) {
        state.PauseTiming();
        treeModel model(&manager, &user);
        const QModelIndex device = model.index(0, 0);
        model.updateFolder(model.itemAt(device), device, big);
        auto view = std::make_unique<QTableView>();
        mwModelFilterProxy proxy(mwModelFilterProxy::BrowseMode);
        proxy.setSourceModel(&model);
        view->setModel(&proxy);
        // The size of the page's table in a window of its least size.
        view->resize(725, 380);
        view->show();
        QCoreApplication::processEvents();
        state.ResumeTiming();

        changeAndPaint(view->viewport(), [&] { view->setRootIndex(proxy.mapFromSource(device)); });

        state.PauseTiming();
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_BrowsePage)
    ->Iterations(5)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTable)
    ->Iterations(5)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    MivraBench::Summary summary;
    summary.name = "browse_open";
    summary.ours = "BM_BrowsePage/iterations:5/repeats:3/real_time";
    summary.reference = "BM_BareTable/iterations:5/repeats:3/real_time";
    // A running client that asks the service for nothing: no root listing
    // either (the benchmark hands it over).
    return WindowBench::main(argc, argv, summary, [](MWSettings *settings) {
        settings->setupIncomplete();
    });
}
