/*
 * Keeps a mutex-guarded list of transforms to be tried again, and a per-path record of the names
 * reported as kept out. New transforms are checked against the filed ones by path, and the first
 * one filed starts a repeating timer. Each tick, like a retry request, applies the whole list and
 * drops what succeeds. Changes to the list are made under the mutex and announced by signal after
 * it is released, so a directly connected listener can call back in.
 */
#include "sync/core/transforms/transformindex.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"

#include <QMetaMethod>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>

namespace transforms {

namespace {

const Log::LoggerRef transformIndexLog("TI");

// The order of the tests decides the code. With /a/x to become /a/y, the path /a holds both names
// and gets ParentOfTransformed, since the transformed side is tested first; ParentOfPath is left
// for a folder that holds just the original path.
int relationOf(const transform &tr, const QString &path)
{
    if (path == tr.transformed())
        return EqualsTransformed;
    if (path == tr.path())
        return EqualsPath;
    if (is_path_inside(tr.transformed(), path))
        return UnderTransformed;
    if (is_path_inside(tr.path(), path))
        return UnderPath;
    if (is_path_inside(path, tr.transformed()))
        return ParentOfTransformed;
    if (is_path_inside(path, tr.path()))
        return ParentOfPath;
    return NoRelation;
}

bool hasSlot(const QObject *object, const char *signature)
{
    return object->metaObject()->indexOfSlot(
               QMetaObject::normalizedSignature(signature).constData())
           >= 0;
}

} // namespace

// List order decides, not closeness: a loose relation to an earlier transform hides an exact match
// with a later one.
Match find_relation(const QList<transform_ptr> &list, const QString &path)
{
    for (const transform_ptr &tr : list) {
        const int code = relationOf(*tr, path);
        if (code != NoRelation)
            return {code, tr};
    }
    return {NoRelation, empty_transform()};
}

std::shared_ptr<index> index::instance()
{
    // Never destroyed: it lives in the sync thread, which may be gone when
    // the process's statics are torn down.
    static const std::shared_ptr<index> one(new index, [](index *) {});
    return one;
}

index::index(QObject *parent)
    : QObject(parent)
{
    // Queued delivery copies the signal's arguments, so Qt must know their types before attach
    // connects a model.
    register_meta_types();
}

Match index::find(const QString &path) const
{
    QMutexLocker locker(&m_mutex);
    return find_relation(m_transforms, path);
}

bool index::report(const QString &path, const QString &text)
{
    {
        QMutexLocker locker(&m_mutex);
        // Creates an empty list for a path not seen before; a second, different text for the same
        // path is told and counted as well.
        QStringList &texts = m_reports[path];
        if (texts.contains(text))
            return false;
        texts.append(text);
        ++m_reportCount;
    }
    MLOG_WARN(transformIndexLog, QStringLiteral("Not synchronised: %1: %2").arg(path, text));
    emit keptOut(std::make_shared<blockerror>(0, -next_id(), path, 0, text));
    return true;
}

void index::forgetReports(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    for (auto it = m_reports.begin(); it != m_reports.end();) {
        if (it.key() == path || is_path_inside(path, it.key())) {
            // Subtracted before the erase, which invalidates the iterator; a path with two texts
            // lowers the count by 2.
            m_reportCount -= it->size();
            it = m_reports.erase(it);
        } else {
            ++it;
        }
    }
}

int index::reported() const
{
    QMutexLocker locker(&m_mutex);
    return m_reportCount;
}

bool index::wasReported(const QString &path, const QString &start) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_reports.constFind(path);
    return found != m_reports.cend()
           && std::any_of(found->cbegin(), found->cend(), [&start](const QString &text) {
                  return text.startsWith(start);
              });
}

void index::add(const transform_ptr &tr)
{
    if (!tr || tr->kind() == NoAction || tr->isRefused())
        return;
    QList<transform_ptr> replaced;
    {
        QMutexLocker locker(&m_mutex);
        // Only the first related transform picks the case. With /a/b to become /c/b filed, a new
        // transform of /a gets ParentOfPath: /a/b leaves the list and /a is filed.
        switch (find_relation(m_transforms, tr->path()).first) {
        case UnderPath:
        case ParentOfTransformed:
        case EqualsPath:
            return;
        case ParentOfPath:
            // Goes through the whole list, as the match names one child and others may lie under
            // the same folder.
            for (auto it = m_transforms.begin(); it != m_transforms.end();) {
                if (is_path_inside(tr->path(), (*it)->path())) {
                    replaced.append(*it);
                    it = m_transforms.erase(it);
                } else {
                    ++it;
                }
            }
            break;
        default:
            break;
        }
        m_transforms.append(tr);
    }
    startRetrying();
    for (const transform_ptr &child : replaced)
        emit removed(child);
    // A folder filed over its children is announced too: it is what the
    // window must show (and what its removal will take away).
    emit added(tr);
}

int index::removeUnder(const QString &path)
{
    QList<transform_ptr> dropped;
    {
        QMutexLocker locker(&m_mutex);
        for (auto it = m_transforms.begin(); it != m_transforms.end();) {
            if (is_path_inside(path, (*it)->path())) {
                dropped.append(*it);
                it = m_transforms.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const transform_ptr &tr : dropped)
        emit removed(tr);
    return dropped.size();
}

bool index::remove(const transform_ptr &tr)
{
    {
        QMutexLocker locker(&m_mutex);
        if (!m_transforms.removeOne(tr))
            return false;
    }
    emit removed(tr);
    return true;
}

int index::renamePrefix(const QString &oldPrefix, const QString &newPrefix)
{
    // Under the mutex: a resolution applies (and changes) the same
    // transforms.
    QMutexLocker locker(&m_mutex);
    int changed = 0;
    // qAsConst keeps the loop from detaching a list that shares its data with a copy handed out by
    // filed().
    for (const transform_ptr &tr : qAsConst(m_transforms))
        changed += tr->renamePrefix(oldPrefix, newPrefix);
    return changed;
}

QList<transform_ptr> index::filed() const
{
    QMutexLocker locker(&m_mutex);
    return m_transforms;
}

bool index::attach(QObject *model)
{
    const char *addedSlot = "added(transforms::transform_ptr)";
    const char *removedSlot = "removed(transforms::transform_ptr)";
    // Both slots are checked before either is connected, so a model is never left hearing one
    // signal alone. Attaching the same model twice would deliver each signal twice.
    if (!model || !hasSlot(model, addedSlot) || !hasSlot(model, removedSlot)) {
        MLOG_WARN(transformIndexLog, QStringLiteral("The model has no slots for transforms"));
        return false;
    }
    connect(this,
            SIGNAL(added(transforms::transform_ptr)),
            model,
            SLOT(added(transforms::transform_ptr)),
            Qt::QueuedConnection);
    connect(this,
            SIGNAL(removed(transforms::transform_ptr)),
            model,
            SLOT(removed(transforms::transform_ptr)),
            Qt::QueuedConnection);
    return true;
}

void index::retry(transforms::transform_ptr tr)
{
    if (QThread::currentThread() != thread()) {
        // The queued call enters retry again on the object's own thread, where the test above lets
        // it through to resolve.
        QMetaObject::invokeMethod(
            this,
            [this, tr] { retry(tr); },
            Qt::QueuedConnection);
        return;
    }
    resolve();
}

void index::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer)
        resolve();
    else
        QObject::timerEvent(event);
}

// The mutex is held while every transform is applied, so other threads' calls wait for the whole
// pass, and apply must not call back into this index.
void index::resolve()
{
    QList<transform_ptr> resolved;
    {
        QMutexLocker locker(&m_mutex);
        if (m_transforms.isEmpty())
            return;
        const int before = m_transforms.size();
        for (auto it = m_transforms.begin(); it != m_transforms.end();) {
            if (apply(*it)->code == 0) {
                resolved.append(*it);
                it = m_transforms.erase(it);
            } else {
                ++it;
            }
        }
        MLOG_TRACE(transformIndexLog,
                   QStringLiteral("Resolved : %1 / %2 transforms")
                       .arg(resolved.size())
                       .arg(before));
    }
    for (const transform_ptr &tr : qAsConst(resolved)) {
        // Callbacks run unlocked and before removed is emitted, so they may file or drop
        // transforms; an empty one is logged and the rest still run.
        for (const transform::Callback &callback : tr->callbacks()) {
            if (callback)
                callback();
            else
                MLOG_ERROR(transformIndexLog,
                           QStringLiteral("Empty callback of %1").arg(tr->description()));
        }
        emit removed(tr);
    }
}

void index::startRetrying()
{
    // The exchange returns the old value, so of several threads adding at once just one starts the
    // timer. The flag is set before the timer exists, and the period is read when the call below
    // runs.
    if (m_timerStarted.exchange(true))
        return;
    // Qt starts a timer only in its object's thread.
    QMetaObject::invokeMethod(
        this,
        [this] { m_timer = startTimer(m_retryMs, Qt::CoarseTimer); },
        Qt::AutoConnection);
}

} // namespace transforms
