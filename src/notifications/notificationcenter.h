#pragma once

#include "foundation/count.h"
#include "notifications/timedentry.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

namespace notifications {

// One piece of finished work the user should hear about (files uploaded by
// the backup, sync changes, shared-folder events). Always held through
// std::shared_ptr; the click action is carried, never called here.
//
// Kinds: 0 sync folder changed (subkind 0 downloaded, 1 deleted), 1 files
// uploaded from the sync folder, 2 files uploaded by the backup, 3 a
// shared-folder event (subkinds 2 to 8).
struct notification
{
    using click_action = std::function<void(std::shared_ptr<notification>)>;

    // A file notice: kind 0 to 2 (2: files uploaded by the backup).
    notification(int subkind, int kind, Count count, click_action action);
    // A shared-folder event (kind 3) about user and folder.
    notification(int subkind, const QString &user, const QString &folder, click_action action);

    // Whether other stands for the same news, so that the two merge into one:
    // file notices of one kind and subkind; shared-folder events only of one
    // subkind, folder and user, so that news of another folder is never lost.
    bool isLike(const notification &other) const;

    int subkind = 0;
    QString user;
    QString folder;
    Count count;
    int kind = 0;
    click_action action;
};

using handler_func = std::function<void(std::shared_ptr<notification>)>;
// Milliseconds since 1970-01-01 UTC.
using clock_func = std::function<qint64()>;

// The process-wide notification centre. Producers on any thread post to it;
// like notifications merge into one whose count is their sum, timed from the
// newest post, and one is handed to the handler once no like notification
// came for 2000 ms (QuietMs), on the 1000 ms timer that setHandler starts.
//
// Made during static initialisation on the main thread, which becomes the GUI
// thread; its timer and handler run there. Until setHandler, notifications
// only wait. When the application object ends, the timer is stopped and the
// handler dropped, so nothing of it touches Qt afterwards.
class notificationcenter : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 QuietMs = 2000;
    static constexpr int TickMs = 1000;

    static std::shared_ptr<notificationcenter> instance();

    // Replaces the handler and starts the timer; GUI thread.
    void setHandler(handler_func handler);
    // Stops the timer and drops the handler: notifications wait again. Called
    // when the application object ends; GUI thread.
    void stop();
    // The clock that times the entries; the system clock unless a test sets
    // another. Any thread.
    void setClock(clock_func clock);

    // Merges the notification with the like ones waiting and appends it,
    // timed now; any thread. The notification's count becomes the sum.
    void add(std::shared_ptr<notification> item);
    // Copies of what waits to be handed on, in posting order.
    QVector<std::shared_ptr<notification>> pending() const;
    // Hands on everything that has been quiet for QuietMs, in posting order;
    // what the timer does. Nothing without a handler. GUI thread.
    void deliverDue();
    // Hands everything that waits to the handler now, however recent; GUI
    // thread.
    void deliver();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    notificationcenter() = default;

    // A waiting notification with the time of its newest post.
    using Entry = timedentry<notification>;

    // Takes the due entries (all of them with everything) out under the lock
    // and hands them to the handler after releasing it, so that a handler
    // that posts cannot deadlock; nothing without a handler.
    void handOn(bool everything);
    qint64 nowLocked() const;

    mutable QMutex m_mutex;       // guards m_entries, m_handler and m_clock
    std::vector<Entry> m_entries; // in posting order
    handler_func m_handler;
    clock_func m_clock;
    int m_timerId = 0; // GUI thread only
};

// Hands the notification to the process-wide centre; any thread.
void post(std::shared_ptr<notification> item);

} // namespace notifications
