// The download model under a large restore: 100,000 rows in Downloading,
// each row's running byte count reported ten times a second (as the download
// manager reports it) while the model's 250 ms rate timer and 100 ms
// progress timer run, for 30 s. Measured: the GUI thread's CPU seconds per
// second and the resident bytes each row adds. The reference is a plain
// QStandardItemModel with the same six columns, given the same updates
// (progress and completed bytes, each item's dataChanged) and its own
// 250 ms tick setting every row's speed from the bytes since the last tick.
// ratio = reference CPU over ours.
//   bench_download_model [seconds]   both sides (default 30 s)
//   bench_download_model --side ours|reference seconds   one side, for the above
#include "gui/models/downloadmodel.h"
#include "modelbench.h"
#include "support/procstatus.h"

#include <vector>

namespace {

constexpr int Rows = 100000;
constexpr qint64 FileSize = 1000LL * 1000 * 1000;
constexpr qint64 Step = 65536; // bytes per row and update

QString pathOf(int id)
{
    return QStringLiteral("/home/user/Restore/projects/folder%1/report-%2.ods")
        .arg(id / 50)
        .arg(id);
}

ModelBench::Figures runOurs(int seconds)
{
    // Called on this thread, the slots do the model's work without the
    // queue's.
    const qint64 baseline = MivraBench::statusBytes("VmRSS");
    DownloadModel model;
    for (int id = 1; id <= Rows; ++id) {
        DownloadModelItem::Data data;
        data.id = id;
        data.remotePath = pathOf(id);
        data.name = data.remotePath.mid(data.remotePath.lastIndexOf(QLatin1Char('/')) + 1);
        data.size = FileSize;
        data.state = DownloadModel::Downloading;
        model.addDownload(data);
    }
    const qint64 filled = MivraBench::statusBytes("VmRSS");
    qint64 pushes = 0;
    QObject::connect(&model, &DownloadModel::downloadProgress, [&pushes] { ++pushes; });
    std::vector<qint64> received(Rows + 1, 0);
    ModelBench::Figures figures = ModelBench::drive(seconds, Rows, [&] {
        for (int id = 1; id <= Rows; ++id) {
            received[id] += Step;
            model.addProgress(id, received[id], FileSize);
        }
    });
    figures.bytesPerRow = (filled - baseline) / Rows;
    // Both timers ran: pushes at the progress and the rate steps.
    if (model.rowCount() != Rows || pushes < seconds * 10)
        return {};
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return ModelBench::main("download_model", Rows, runOurs, [](int seconds) {
        return ModelBench::standardModel(seconds,
                                         Rows,
                                         QStringLiteral("Downloading..."),
                                         FileSize,
                                         Step,
                                         pathOf);
    });
}
