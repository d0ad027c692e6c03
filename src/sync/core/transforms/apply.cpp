// Carrying a local transform out on disk, one fix after the other.
#include "foundation/conflictnames.h"
#include "foundation/filesystem.h"
#include "foundation/platform/beneathwrite.h"
#include "sync/core/transforms/transform.h"

#include <QStringList>

namespace transforms {

namespace {

transform_error_ptr failure(const fix &step)
{
    auto error = std::make_shared<transform_error>();
    error->code = 1;
    error->failed = step;
    return error;
}

// The fix's item went to a conflict name: the fix and the transformed path
// name the item where it is now, so that what follows (the added event of
// the intake, the index's matching) points at it and not at the item that
// held the name before.
void followConflictName(transform &tr, fix &step, const QString &used)
{
    const int depth = step.to.count(QLatin1Char('/'));
    step.to = used;
    QStringList names = tr.transformed().split(QLatin1Char('/'));
    if (depth < names.size()) {
        names[depth] = used.mid(used.lastIndexOf(QLatin1Char('/')) + 1);
        tr.setTransformed(names.join(QLatin1Char('/')));
    }
}

} // namespace

transform_error_ptr apply(const transform_ptr &tr)
{
    if (tr->isRefused())
        return failure(fix{tr->path(), QString()});
    // Each rename from the folders of its paths opened below the sync
    // root, never through a link on the way.
    const QString top = root();
    const auto renamed = [&top](const QString &from, const QString &to) {
        return Platform::renameBeneath(top, from, to).ok();
    };
    const QList<fix_ptr> pending = tr->fixes();
    for (const fix_ptr &step : pending) {
        const QString from = short_path_name(step->from);
        const bool done = !path_exists(from) && path_exists(step->to);
        // The rename never replaces: a target that is there, or appears
        // meanwhile, fails the rename and is kept.
        if (!done && !renamed(from, step->to)) {
            if (!path_exists(step->to))
                return failure(*step);
            QString free = step->to;
            while (path_exists(free))
                free = conflicted_path(free);
            if (!renamed(step->from, free))
                return failure(*step);
            followConflictName(*tr, *step, free);
        }
        tr->fixes().removeOne(step);
    }
    return success();
}

} // namespace transforms
