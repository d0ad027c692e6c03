#pragma once

#include "backup/watcher/event.h"

#include <QObject>

#include <deque>

class Watch;

// Holds every event of one Watch until it is older than the wait (10000 ms
// by default) and then hands it on unchanged, in arrival order; nothing is
// merged. The scanner makes one per watched backup folder, on its worker
// thread, where it lives with its watch. Not owned by the watch; events still
// held when it is destroyed are dropped.
class FilesystemWatcherDelayer : public QObject
{
    Q_OBJECT

public:
    explicit FilesystemWatcherDelayer(Watch *source, int waitMsecs = 10000);
    ~FilesystemWatcherDelayer() override;

    int heldCount() const { return int(m_queue.size()); }

signals:
    void changed(const Event &event);

public slots:
    void changedInternal(const Event &event);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Held
    {
        qint64 receivedAt; // monotonic milliseconds
        Event event;
    };

    void startTimerForFront();

    // Arrival order is age order, so the front is always the next one due;
    // the one timer runs until the front's due time.
    std::deque<Held> m_queue;
    Watch *m_source;
    int m_timerId = -1;
    int m_waitMsecs;
};
