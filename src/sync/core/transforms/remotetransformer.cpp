/*
 * Sends queued renames to the service in batches and acts on each answer. The add method vets a
 * transform and queues it under the mutex, and the first one queued starts a repeating timer. Each
 * tick runs push, which takes the whole queue and posts one request per rename. A reply either
 * ends the rename or puts it back through add, so a retry is vetted again and waits for a later
 * push. Posting and the timer stay on the object's own thread.
 */
#include "sync/core/transforms/remotetransformer.h"

#include "foundation/conflictnames.h"
#include "foundation/log/logger.h"
#include "mftp/stub.h"
#include "sync/core/filters/namerules.h"
#include "sync/core/transforms/transformindex.h"

#include <QThread>
#include <QTimerEvent>

namespace transforms {

namespace {

const Log::LoggerRef remoteTransformerLog("REMT");

} // namespace

std::shared_ptr<remotetransformer> remotetransformer::instance()
{
    // Never destroyed: it lives in the sync thread, which may be gone when
    // the process's statics are torn down.
    static const std::shared_ptr<remotetransformer> one(new remotetransformer,
                                                        [](remotetransformer *) {});
    return one;
}

remotetransformer::remotetransformer(QObject *parent)
    : QObject(parent)
    , m_stub(Mftp::make_stub())
{
    register_meta_types();
}

remotetransformer::~remotetransformer() = default;

// Both paths are split on "/", so for "/docs/a /b" the sections are "", "docs", "a " and "b", and
// section 1 is the one that must not change.
bool is_safe_rename(const QString &from, const QString &to)
{
    // A rename within the folders the path names: as many names, each one
    // usable, and the first (the user's section) the same.
    if (to.isEmpty() || from.count(QLatin1Char('/')) != to.count(QLatin1Char('/'))
        || MSync::has_unusable_name(to) || MSync::has_unusable_name(from))
        return false;
    const QStringList before = from.split(QLatin1Char('/'));
    const QStringList after = to.split(QLatin1Char('/'));
    // Equal slash counts were checked above, so after has a section 1 whenever before has one. A
    // path without any "/" has no such section to compare.
    return before.size() < 2 || before.at(1) == after.at(1);
}

void remotetransformer::add(const transform_ptr &tr, Done done, int attempts)
{
    // Nothing to rename: done is not called in this case.
    if (!tr || tr->kind() == NoAction)
        return;
    if (tr->isRefused() || !is_safe_rename(tr->path(), tr->transformed())) {
        MLOG_WARN(remoteTransformerLog,
                  QStringLiteral("Refusing the repair of %1: its repaired name is not one a "
                                 "folder can hold")
                      .arg(tr->path()));
        // Runs on the caller's thread before add returns, and before the mutex is taken, so done
        // may itself call add.
        if (done)
            done(Error(Error::InvalidRequest, QStringLiteral("Refused repair")));
        return;
    }
    {
        // The relation test and the append share one lock, so two threads cannot each queue a path
        // without seeing the other's.
        QMutexLocker locker(&m_mutex);
        QList<transform_ptr> queuedTransforms;
        for (const auto &item : qAsConst(m_queue))
            queuedTransforms.append(item->transform);
        const Match match = find_relation(queuedTransforms, tr->path());
        if (match.first == UnderPath)
            return;
        if (match.first == ParentOfPath) {
            m_queue.erase(std::remove_if(m_queue.begin(),
                                         m_queue.end(),
                                         [&match](const std::shared_ptr<todo> &item) {
                                             return item->transform == match.second;
                                         }),
                          m_queue.end());
        }
        MLOG_TRACE(remoteTransformerLog,
                   QStringLiteral("Added remote transform : %1").arg(tr->description()));
        m_queue.append(std::make_shared<todo>(todo{tr, std::move(done), attempts}));
    }
    startPushing();
}

int remotetransformer::queued() const
{
    QMutexLocker locker(&m_mutex);
    return m_queue.size();
}

void remotetransformer::push()
{
    // The stub is used on this object's thread only, so a call from elsewhere is posted there and
    // returns before anything is sent.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &remotetransformer::push, Qt::QueuedConnection);
        return;
    }
    QList<std::shared_ptr<todo>> sending;
    {
        QMutexLocker locker(&m_mutex);
        // Taking the queue in one swap lets the posts run without the mutex, which is not
        // recursive and which add locks again for a retry. Renames added from here on wait for the
        // next push.
        sending.swap(m_queue);
    }
    const std::weak_ptr<remotetransformer> self = weak_from_this();
    for (const std::shared_ptr<todo> &item : qAsConst(sending)) {
        const transform_ptr &tr = item->transform;
        const QString action = tr->isDir() ? QStringLiteral("mvDir") : QStringLiteral("mv");
        // The reply handler holds the rename until its answer.
        m_stub->post_and_process(tr->path(),
                                 [self, item](const QByteArray &, const Error &error) {
                                     if (const auto me = self.lock())
                                         me->handleReply(item, error);
                                 },
                                 {{action, tr->transformed()}});
    }
}

void remotetransformer::handleReply(const std::shared_ptr<todo> &item, const Error &error)
{
    // Counts this reply before the tests below, so the first answer is judged with attempts at 1.
    ++item->attempts;
    const transform_ptr &tr = item->transform;
    if (error.type() == Error::NoError) {
        MLOG_DEBUG(remoteTransformerLog,
                   QStringLiteral("Resolved remote path fail: %1").arg(tr->description()));
        if (item->done)
            item->done(error);
        return;
    }
    MLOG_DEBUG(remoteTransformerLog,
               QStringLiteral("Failed to resolve remote path fail: %1").arg(tr->description()));
    const QString text = error.toString();
    if (text.contains(QLatin1String("Constraint violation"))) {
        // The target name is taken: the next conflict name, sent again.
        tr->setTransformed(conflicted_path(tr->transformed()));
        MLOG_DEBUG(remoteTransformerLog, QStringLiteral("Attempting conflict name resolution"));
        // The count is left out and so restarts at 0: a clash does not use up the tries allowed
        // for a missing item. done stays silent here and travels on with the new entry.
        add(tr, item->done);
        return;
    }
    if (text.contains(QLatin1String("Does not exist"))) {
        // With a maximum of 3, replies 1 and 2 queue the rename again with the count carried over,
        // and reply 3 gives up. Control then reaches the end of the method in both cases, so done
        // hears the error of each such reply, even while a retry is waiting.
        if (item->attempts >= MaxMissingAttempts)
            MLOG_WARN(remoteTransformerLog,
                      QStringLiteral("Giving up transform after %1 attempts : %2")
                          .arg(item->attempts)
                          .arg(tr->description()));
        else
            add(tr, item->done, item->attempts);
    } else {
        MLOG_DEBUG(remoteTransformerLog,
                   QStringLiteral("Unhandled error for transform : %1 : %2")
                       .arg(text, tr->description()));
    }
    if (item->done)
        item->done(error);
}

void remotetransformer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer)
        push();
    else
        QObject::timerEvent(event);
}

void remotetransformer::startPushing()
{
    // The exchange lets one caller through, however many threads add at once, so a single timer is
    // started.
    if (m_timerStarted.exchange(true))
        return;
    // A timer must be started on its object's thread: the call is direct when already there and
    // queued otherwise. The period is read when the lambda runs.
    QMetaObject::invokeMethod(
        this,
        [this] { m_timer = startTimer(m_pushMs, Qt::CoarseTimer); },
        Qt::AutoConnection);
}

void add_remote_transform(const transform_ptr &tr, remotetransformer::Done done)
{
    remotetransformer::instance()->add(tr, std::move(done));
}

} // namespace transforms
