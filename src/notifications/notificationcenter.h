#pragma once

#include "foundation/count.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

namespace notifications {

// One piece of finished work the user should hear about (files uploaded by
// the backup, sync changes, shared-folder events). Always held through
// std::shared_ptr; the click action is carried, never called here.
struct notification
{
    using click_action = std::function<void(std::shared_ptr<notification>)>;

    // A file notice: kind 0 to 2 (2: files uploaded by the backup).
    notification(int subkind, int kind, Count count, click_action action);
    // A shared-folder event (kind 3) about user and folder.
    notification(int subkind, const QString &user, const QString &folder, click_action action);

    int subkind = 0;
    QString user;
    QString folder;
    Count count;
    int kind = 0;
    click_action action;
};

using handler_func = std::function<void(std::shared_ptr<notification>)>;

// The process-wide notification centre: producers on any thread post to it,
// and it hands what waits to one handler on the GUI thread, on a 1000 ms
// timer that setHandler starts. So far it hands every notification on as it
// was posted; the merging of close notifications comes with the tray.
class notificationcenter : public QObject
{
    Q_OBJECT

public:
    static std::shared_ptr<notificationcenter> instance();

    // Replaces the handler and starts the timer; GUI thread.
    void setHandler(handler_func handler);
    // Appends a notification; any thread.
    void add(std::shared_ptr<notification> item);
    // Copies of what waits to be handed on.
    QVector<std::shared_ptr<notification>> pending() const;
    // Hands everything that waits to the handler now; GUI thread.
    void deliver();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    mutable QMutex m_mutex; // guards m_entries and m_handler
    QVector<std::shared_ptr<notification>> m_entries;
    handler_func m_handler;
    int m_timerId = 0;
};

// Hands the notification to the process-wide centre; any thread.
void post(std::shared_ptr<notification> item);

} // namespace notifications
