// The synchronisation errors' model under a flood of blocks: 100,000 blocks
// added through added_block, one in ten at the path of a listed block (which
// it replaces), then every listed block removed in the order they came.
// Measured: the time of the whole run and the resident bytes each listed row
// adds. The reference is a QStandardItemModel with the same two columns,
// given the same rows: each block appended as a row, a block at a listed
// path removing that row first (found through a hash of its items, not a
// walk), and the rows removed in the same order. Each side runs in a process
// of its own, so that their memory figures do not mix; the time is the best
// of three runs. ratio = reference time over ours.
//   bench_sync_errors_model                        both sides
//   bench_sync_errors_model --side ours|reference  one side, for the above
#include "gui/models/transformmodel.h"
#include "support/procstatus.h"
#include "support/sideprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QStandardItemModel>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Blocks = 100000;

struct Figures
{
    double seconds = -1;
    qint64 bytesPerRow = 0;
};

// Block i's path: a new one, or for one block in ten the path of block
// i - 4, which is listed then.
QString pathOf(int i)
{
    if (i % 10 == 9)
        i -= 4;
    return QStringLiteral("/home/user/Sync/projects/folder%1/document %2.odt").arg(i / 100).arg(i);
}

QString shortText(int action)
{
    return QStringLiteral("Failed to uploaded file. (%1)").arg(action);
}

// The blocks' records, made before the clock starts, as they would arrive.
std::vector<transforms::blockerror_ptr> makeBlocks()
{
    std::vector<transforms::blockerror_ptr> blocks;
    blocks.reserve(Blocks);
    for (int i = 0; i < Blocks; ++i)
        blocks.push_back(std::make_shared<transforms::blockerror>(3,
                                                                  i + 1,
                                                                  pathOf(i),
                                                                  1700000000 + i,
                                                                  QString()));
    return blocks;
}

// The ids listed after the adds, in arrival order.
std::vector<int> listedIds()
{
    std::vector<int> ids;
    for (int i = 0; i < Blocks; ++i) {
        if (i % 10 != 5)
            ids.push_back(i + 1);
    }
    return ids;
}

// One side: the best time of three runs, and the bytes a listed row adds
// (measured on the first run, at its fullest).
template<typename Fill, typename Drain>
Figures measure(Fill fill, Drain drain)
{
    Figures figures;
    for (int run = 0; run < 3; ++run) {
        const std::vector<transforms::blockerror_ptr> blocks = makeBlocks();
        const qint64 before = MivraBench::statusBytes("VmRSS");
        QElapsedTimer clock;
        clock.start();
        const int rows = fill(blocks);
        const qint64 filled = clock.nsecsElapsed();
        const qint64 after = MivraBench::statusBytes("VmRSS");
        clock.restart();
        if (!drain())
            return Figures();
        const double seconds = double(filled + clock.nsecsElapsed()) / 1e9;
        if (run == 0)
            figures.bytesPerRow = (after - before) / qMax(rows, 1);
        figures.seconds = figures.seconds < 0 ? seconds : std::min(figures.seconds, seconds);
    }
    return figures;
}

Figures runOurs()
{
    auto model = std::make_unique<transformmodel>();
    model->setProductName(QStringLiteral("Mivra"));
    model->setBlockTexts(shortText, shortText);
    const std::vector<int> ids = listedIds();
    return measure(
        [&model](const std::vector<transforms::blockerror_ptr> &blocks) {
            for (const transforms::blockerror_ptr &block : blocks)
                model->added_block(block);
            return model->rowCount();
        },
        [&model, &ids] {
            for (int id : ids)
                model->removed_block(id);
            return model->rowCount() == 0;
        });
}

Figures runReference()
{
    QStandardItemModel model(0, 2);
    QHash<QString, QStandardItem *> byPath;
    QHash<int, QStandardItem *> byId;
    const std::vector<int> ids = listedIds();
    return measure(
        [&](const std::vector<transforms::blockerror_ptr> &blocks) {
            for (const transforms::blockerror_ptr &block : blocks) {
                const auto listed = byPath.find(block->text);
                if (listed != byPath.end()) {
                    byId.remove((*listed)->data(Qt::UserRole).toInt());
                    model.removeRow((*listed)->row());
                    byPath.erase(listed);
                }
                auto *brief = new QStandardItem(shortText(block->type));
                brief->setData(block->blockId, Qt::UserRole);
                auto *path = new QStandardItem(block->text);
                model.appendRow({brief, path});
                byPath.insert(block->text, brief);
                byId.insert(block->blockId, brief);
            }
            return model.rowCount();
        },
        [&] {
            for (int id : ids) {
                QStandardItem *item = byId.take(id);
                byPath.remove(model.item(item->row(), 1)->text());
                model.removeRow(item->row());
            }
            return model.rowCount() == 0;
        });
}

bool runSide(const QString &side, Figures *figures)
{
    const QList<QByteArray> fields =
        MivraBench::runSideProcess({QStringLiteral("--side"), side}, 2, 1800000);
    if (fields.isEmpty())
        return false;
    figures->seconds = fields.at(0).toDouble();
    figures->bytesPerRow = fields.at(1).toLongLong();
    return figures->seconds > 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--side")) {
        const Figures figures = args.at(2) == QLatin1String("ours") ? runOurs() : runReference();
        std::printf("%.4f %lld\n", figures.seconds, static_cast<long long>(figures.bytesPerRow));
        return figures.seconds > 0 ? 0 : 1;
    }
    Figures ours;
    Figures reference;
    if (!runSide(QStringLiteral("ours"), &ours)
        || !runSide(QStringLiteral("reference"), &reference)) {
        std::printf("sync_errors_model: ours=none reference=none ratio=none (a side failed)\n");
        return 1;
    }
    std::printf("sync_errors_model memory: ours=%lld B/row reference=%lld B/row ratio=%.2f\n",
                static_cast<long long>(ours.bytesPerRow),
                static_cast<long long>(reference.bytesPerRow),
                ours.bytesPerRow > 0 ? double(reference.bytesPerRow) / ours.bytesPerRow : 0.0);
    std::printf("sync_errors_model: ours=%.3fs reference=%.3fs ratio=%.2f\n",
                ours.seconds,
                reference.seconds,
                reference.seconds / ours.seconds);
    return 0;
}
