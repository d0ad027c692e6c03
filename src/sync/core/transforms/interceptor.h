#pragma once

#include "sync/core/transforms/transformindex.h"

#include <QDebug>
#include <QMutex>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace transforms {

// The transform matching of the local intake: looks at each local change
// event before the intake does, renames on disk the names the service
// cannot hold, files in the index the renames that fail, and swallows the
// events the transforms account for. What the intake should see instead (a
// deleted event for a name that went, an added event for the repaired name,
// a folder-needs-attention event once a filed transform succeeded) waits in
// the release list until the next local event (takeReleased).
//
// T is the event type, read and made through the five functions given; the
// sync engine's is std::shared_ptr<Event> (eventinterceptor.h). Made by the
// sync manager at its start and held by a shared pointer; it lives on the
// sync thread, except for the callbacks it leaves on filed transforms, which
// run where the index resolves them and touch only the async list (guarded
// by the mutex) of an interceptor still alive.
template<typename T>
class interceptor : public std::enable_shared_from_this<interceptor<T>>
{
public:
    using PathsFunction = std::function<QPair<QString, QString>(const T &)>;
    using DeletedFunction = std::function<T(const T &)>;
    using AddedFunction = std::function<T(const T &, const QString &)>;
    using TypeFunction = std::function<int(const T &)>;
    using AttentionFunction = std::function<T(const QString &)>;
    using RenameHandler = std::function<void(const QString &, const QString &)>;

    interceptor(PathsFunction paths,
                DeletedFunction deleted,
                AddedFunction added,
                TypeFunction type,
                AttentionFunction attention,
                std::shared_ptr<index> transformIndex)
        : m_paths(std::move(paths))
        , m_deleted(std::move(deleted))
        , m_added(std::move(added))
        , m_type(std::move(type))
        , m_attention(std::move(attention))
        , m_index(std::move(transformIndex))
    {}

    // True when the event is swallowed: the intake drops it.
    bool intercept(const T &e)
    {
        const QPair<QString, QString> paths = m_paths(e);
        const int t = m_type(e);
        if (t == Moved)
            return interceptMove(e, paths.first, paths.second);
        return interceptOther(e, t, paths.first);
    }

    // The events to release, in order; the list is empty afterwards.
    std::vector<T> takeReleased()
    {
        {
            QMutexLocker locker(&m_mutex);
            for (T &e : m_async)
                m_released.push_back(std::move(e));
            m_async.clear();
        }
        return std::exchange(m_released, {});
    }

    // Called with (from, to) of each rename done for a change, so that its
    // echo is recognised.
    void setRenameHandler(RenameHandler handler) { m_renameHandler = std::move(handler); }

    void releaseDeleted(const T &e) { m_released.push_back(m_deleted(e)); }
    void releaseAdded(const T &e, const QString &path)
    {
        qDebug().noquote() << QStringLiteral("Adding new upload %1").arg(path);
        m_released.push_back(m_added(e, path));
    }
    void addAsyncResolve(const T &e, const QString &path)
    {
        Q_UNUSED(e)
        qDebug().noquote() << QStringLiteral("Adding to async resolve : %1").arg(path);
        T attention = m_attention(path);
        QMutexLocker locker(&m_mutex);
        m_async.push_back(std::move(attention));
    }

private:
    static void log(const QString &line) { qDebug().noquote() << line; }

    void reportRefused(const QString &path) { m_index->report(path, refused_text()); }

    // The transform's added event, unless it is the empty one (no name to add).
    void releaseAddedFor(const T &e, const transform_ptr &tr)
    {
        if (tr->kind() != NoAction)
            releaseAdded(e, tr->transformed());
    }

    // When the index resolves tr later, the next local event releases a
    // folder-needs-attention event for its repaired path. Neither the
    // interceptor (which may be gone by then) nor tr (whose own callback
    // this is) is kept alive by it.
    void resolveLater(const T &e, const transform_ptr &tr, const QString &line)
    {
        std::weak_ptr<interceptor> self = this->weak_from_this();
        std::weak_ptr<transform> weakTr = tr;
        tr->addCallback([self, weakTr, e, line] {
            const auto me = self.lock();
            const auto resolved = weakTr.lock();
            if (!me || !resolved)
                return;
            if (!line.isEmpty())
                log(line);
            me->addAsyncResolve(e, resolved->transformed());
        });
        m_index->add(tr);
    }

    bool interceptMove(const T &e, const QString &p, const QString &q)
    {
        const transform_ptr ts = make_transform(p);
        const transform_ptr td = make_transform(q);
        if (ts->isRefused() && td->kind() == NoAction) {
            // A name kept out got one that syncs: it is new to the engine.
            releaseAdded(e, q);
            return true;
        }
        if (td->isRefused()) {
            if (ts->kind() == NoAction)
                releaseDeleted(e);
            reportRefused(q);
            return true;
        }
        if (ts->kind() != NoAction) {
            log(QStringLiteral("from blocked"));
            if (td->kind() != NoAction) {
                log(QStringLiteral("to blocked"));
                m_index->add(td);
            } else {
                log(QStringLiteral("to not blocked. this is probably fixing itself?"));
            }
            return true;
        }
        if (td->kind() != NoAction) {
            releaseDeleted(e);
            if (apply(td)->code != 0) {
                log(QStringLiteral("not able to perform transform. adding to index"));
                resolveLater(e, td, QStringLiteral("doing after : %1 >> %2").arg(p, q));
            } else {
                releaseAdded(e, td->transformed());
                log(QStringLiteral("to transformed. all good"));
            }
            return true;
        }
        log(QStringLiteral("no transform. checking for matches"));
        const Match source = m_index->find(p);
        const Match destination = m_index->find(q);
        if (source.first != NoRelation) {
            log(QStringLiteral("source match"));
            if (destination.first != NoRelation) {
                log(QStringLiteral("source & destination match. ignoring"));
                return false;
            }
            log(QStringLiteral("no destination match"));
            switch (source.first) {
            case UnderPath:
                // The destination needs no transform: nothing to add for it.
                releaseAddedFor(e, td);
                releaseDeleted(e);
                return true;
            case UnderTransformed:
                releaseDeleted(e);
                return false;
            default:
                log(QStringLiteral("Moving transform %1 >> %2").arg(p, q));
                m_index->renamePrefix(p, q);
                // The item of a filed transform moved to a name that needs
                // none: its transform could never succeed.
                if (source.first == EqualsPath)
                    m_index->remove(source.second);
                return false;
            }
        }
        if (destination.first != NoRelation) {
            log(QStringLiteral("destination match"));
            log(QStringLiteral("no source match"));
            switch (destination.first) {
            case ParentOfPath:
            case ParentOfTransformed:
                m_index->renamePrefix(p, q);
                return false;
            case UnderPath:
                releaseDeleted(e);
                return true;
            default:
                return false;
            }
        }
        log(QStringLiteral("no match. all good"));
        return false;
    }

    bool interceptOther(const T &e, int t, const QString &p)
    {
        const Match match = m_index->find(p);
        const transform_ptr tr = make_transform(p);
        const transform_ptr &x = match.second;
        if (match.first != NoRelation) {
            log(QStringLiteral("query match"));
            switch (match.first) {
            case ParentOfPath:
                if (t == Deleted) {
                    log(QStringLiteral("delete of parent: %1").arg(p));
                    m_index->removeUnder(p);
                }
                return false;
            case UnderPath:
            case UnderTransformed:
                log(QStringLiteral("ignoring due to parent : %1 >> %2")
                        .arg(tr->description(), x->description()));
                return true;
            case ParentOfTransformed:
            case EqualsPath:
                if (t == Deleted) {
                    // The deleted item is the event's own path; a transform
                    // of that very item goes with it (it could never succeed).
                    int cleared = m_index->removeUnder(p);
                    if (match.first == EqualsPath && m_index->remove(x))
                        ++cleared;
                    log(QStringLiteral("cleared %1 transforms based on delete of source %2")
                            .arg(cleared)
                            .arg(p));
                    return false;
                }
                if (t == Changed) {
                    log(match.first == ParentOfTransformed
                            ? QStringLiteral("Invalid Event::Added for parent [%1] of existing "
                                             "transform destination [%2]")
                                  .arg(p, x->transformed())
                            : QStringLiteral("Invalid Event::Added for parent [%1] of existing "
                                             "transform source [%2]")
                                  .arg(p, x->path()));
                    return true;
                }
                return false;
            default:
                return false;
            }
        }
        if (tr->kind() == NoAction)
            return false;
        if (tr->isRefused()) {
            if (t != Deleted)
                reportRefused(p);
            return true;
        }
        log(QStringLiteral("transform needed"));
        // The fixes leave the transform as they are done: kept for the
        // rename handler.
        const QList<fix_ptr> renames = tr->fixes();
        if (apply(tr)->code != 0) {
            log(QStringLiteral("not able to perform transform. adding to async-do"));
            resolveLater(e, tr, QString());
            return true;
        }
        log(QStringLiteral("performed transform"));
        releaseAdded(e, tr->transformed());
        if (m_renameHandler) {
            for (const fix_ptr &step : renames)
                m_renameHandler(step->from, step->to);
        }
        return true;
    }

    PathsFunction m_paths;
    DeletedFunction m_deleted;
    AddedFunction m_added;
    TypeFunction m_type;
    AttentionFunction m_attention;
    RenameHandler m_renameHandler;
    std::shared_ptr<index> m_index;
    QMutex m_mutex; // guards m_async
    std::vector<T> m_async;
    std::vector<T> m_released; // the sync thread's only
};

} // namespace transforms
