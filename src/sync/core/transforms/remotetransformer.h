#pragma once

#include "foundation/error.h"
#include "sync/core/transforms/transform.h"

#include <QList>
#include <QMutex>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace Mftp {
class stub;
}

namespace transforms {

// Repairs names on the service: asks it to move each item whose name this
// computer cannot hold to its transformed path ("mv" for a file, "mvDir"
// for a folder). Renames wait in a queue that is sent every PushMs (and on
// push()); a name already taken is tried again under its next conflict
// name, an item reported missing up to three replies. The caller hears of
// every outcome through its done function, but for a clash, which is
// retried without a limit.
//
// One instance for the process (instance()), made on the sync thread by its
// first user; its request stub, its timer and the replies live there. The
// mutex guards the queue.
class remotetransformer : public QObject, public std::enable_shared_from_this<remotetransformer>
{
    Q_OBJECT

public:
    static constexpr int PushMs = 30000;
    // Replies reporting the item missing before the rename is given up.
    static constexpr int MaxMissingAttempts = 3;

    using Done = std::function<void(Error)>;

    // One queued rename.
    struct todo
    {
        transform_ptr transform;
        Done done;
        int attempts = 0; // replies received for this transform's move so far
    };

    // The process's remote transformer, made on the first call and never
    // destroyed.
    static std::shared_ptr<remotetransformer> instance();

    // Makes its request stub on the calling thread, which must be this
    // object's and run an event loop.
    explicit remotetransformer(QObject *parent = nullptr);
    ~remotetransformer() override;

    // Queues the rename of tr's path to its transformed path. A refused
    // transform, or one whose transformed path is no rename within the
    // path's folders (is_safe_rename), is never sent: done hears an error
    // at once. Dropped
    // (done never called) when the path lies under one already queued; as
    // the parent folder of a queued one it takes that one's place.
    void add(const transform_ptr &tr, Done done, int attempts = 0);
    // The renames waiting for the next push.
    int queued() const;

    // Tests shorten the push period; set before the first add.
    void setPushInterval(int ms) { m_pushMs = ms; }

public slots:
    // Sends every queued rename and empties the queue; runs on this
    // object's thread whatever thread calls it.
    void push();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void handleReply(const std::shared_ptr<todo> &item, const Error &error);
    void startPushing();

    std::shared_ptr<Mftp::stub> m_stub;
    mutable QMutex m_mutex; // guards m_queue
    QList<std::shared_ptr<todo>> m_queue;
    std::atomic<bool> m_timerStarted{false};
    int m_timer = -1; // this object's thread only
    int m_pushMs = PushMs;
};

// True when `to` is `from` with names renamed in place: as many "/"-sections,
// none empty, "." or "..", the first one kept.
bool is_safe_rename(const QString &from, const QString &to);

// add of the process's remote transformer.
void add_remote_transform(const transform_ptr &tr, remotetransformer::Done done);

} // namespace transforms
