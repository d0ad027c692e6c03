// The upload model under a large backup: 100,000 rows in Uploading, each
// row's bytes reported ten times a second through the process-wide upload
// observer (as the engine reports them) while the model's own 250 ms timer
// ticks its rates and pushes, for 30 s. Measured: the GUI thread's CPU
// seconds per second and the resident bytes each row adds. The reference is
// a plain QStandardItemModel with the same six columns, given the same
// updates (progress and completed bytes, each item's dataChanged) and its
// own 250 ms tick setting every row's speed from the bytes since the last
// tick. ratio = reference CPU over ours.
//   bench_upload_model [seconds]   both sides (default 30 s)
//   bench_upload_model --side ours|reference seconds   one side, for the above
#include "gui/models/uploadmodel.h"
#include "modelbench.h"
#include "support/procstatus.h"
#include "upload/mupl.h"
#include "upload/uploadobserver.h"

#include <memory>
#include <vector>

namespace {

constexpr int Rows = 100000;
constexpr qint64 FileSize = 1000LL * 1000 * 1000;
constexpr qint64 Step = 65536; // bytes per row and update

QString pathOf(int id)
{
    return QStringLiteral("/home/user/Documents/projects/folder%1/report-%2.ods")
        .arg(id / 50)
        .arg(id);
}

ModelBench::Figures runOurs(int seconds)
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
    ModelBench::Figures figures = ModelBench::drive(seconds, Rows, [&] {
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return ModelBench::main(
        "upload_model",
        Rows,
        runOurs,
        [](int seconds) {
            return ModelBench::standardModel(seconds,
                                             Rows,
                                             QStringLiteral("Uploading"),
                                             FileSize,
                                             Step,
                                             pathOf);
        },
        [] { mupl::shutdown(); });
}
