#pragma once

// What the transfer model tests share: stand-ins for the download and job
// managers as the models meet them (objects on a thread of their own whose
// signals carry the managers' signatures, connected to a model by signature
// text and queued, as BackupManager connects the real ones), the way to emit
// from another thread and wait for the delivery, and the overall progress a
// transfer model pushes.

#include "download/downloadmodelitem.h"
#include "foundation/count.h"
#include "managers/messages/downloadjobdescription.h"

#include <QMutex>
#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <functional>

// The download manager's signals to the download model.
class DownloadManagerFeed : public QObject
{
    Q_OBJECT

signals:
    void added(DownloadModelItem::Data item);
    void update(DownloadModelItem::Data item);
    void progress(int id, qint64 transferred, qint64 size);
    void removed(int id);
    void progress(Count done, Count total);
};

// The job manager's signals to the queue model, and the slot its abort
// request reaches.
class JobManagerFeed : public QObject
{
    Q_OBJECT

public:
    QList<int> aborted() const
    {
        QMutexLocker lock(&m_mutex);
        return m_aborted;
    }

public slots:
    void abortDownloadJob(int id)
    {
        QMutexLocker lock(&m_mutex);
        m_aborted.append(id);
    }

signals:
    void started_download_queue(int id, DownloadJobDescription job, CountPair counts);
    void updated_download_queue(int id, CountPair counts);
    void completed_download_queue(int id);

private:
    mutable QMutex m_mutex; // guards m_aborted
    QList<int> m_aborted;
};

// Runs emitter on the thread of `there` and returns once this thread has
// received everything it emitted (queued signals arrive in order).
inline bool runThere(QObject *there, const std::function<void()> &emitter)
{
    bool delivered = false;
    QObject here;
    QMetaObject::invokeMethod(
        there,
        [&] {
            emitter();
            // Queued after the signals, so it arrives after them.
            QMetaObject::invokeMethod(
                &here,
                [&delivered] { delivered = true; },
                Qt::QueuedConnection);
        },
        Qt::BlockingQueuedConnection);
    return QTest::qWaitFor([&delivered] { return delivered; }, 10000);
}

// One overall progress push of a transfer model.
struct Push
{
    Count completed;
    Count total;
    qint64 bps = 0;
};

inline Push pushAt(const QSignalSpy &spy, int at)
{
    const QList<QVariant> arguments = spy.at(at);
    return {arguments.at(0).value<Count>(),
            arguments.at(1).value<Count>(),
            arguments.at(2).toLongLong()};
}

// A feed on its own thread: run() emits there and returns once this thread
// has received everything emitted.
template<typename Feed>
class ThreadFeed
{
public:
    ThreadFeed()
    {
        m_thread.setObjectName(QStringLiteral("feed"));
        m_feed.moveToThread(&m_thread);
        m_thread.start();
    }
    ~ThreadFeed()
    {
        m_thread.quit();
        m_thread.wait();
    }

    Feed *feed() { return &m_feed; }

    bool run(const std::function<void(Feed &)> &emitter)
    {
        return runThere(&m_feed, [&] { emitter(m_feed); });
    }

private:
    QThread m_thread;
    Feed m_feed;
};

// Several emitters run one after the other in one go.
template<typename Feed>
std::function<void(Feed &)> inOrder(const QList<std::function<void(Feed &)>> &emitters)
{
    return [emitters](Feed &feed) {
        for (const auto &emitter : emitters)
            emitter(feed);
    };
}
