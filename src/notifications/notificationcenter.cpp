#include "notifications/notificationcenter.h"

#include <QMutexLocker>
#include <QTimerEvent>

namespace notifications {

notification::notification(int subkindValue, int kindValue, Count countValue, click_action onClick)
    : subkind(subkindValue)
    , count(countValue)
    , kind(kindValue)
    , action(std::move(onClick))
{}

notification::notification(int subkindValue,
                           const QString &userName,
                           const QString &folderName,
                           click_action onClick)
    : subkind(subkindValue)
    , user(userName)
    , folder(folderName)
    , kind(3)
    , action(std::move(onClick))
{}

std::shared_ptr<notificationcenter> notificationcenter::instance()
{
    // Created on first use, thread-safe, kept to the end of the process.
    static const std::shared_ptr<notificationcenter> centre(new notificationcenter);
    return centre;
}

void notificationcenter::setHandler(handler_func handler)
{
    QMutexLocker lock(&m_mutex);
    m_handler = std::move(handler);
    if (!m_timerId)
        m_timerId = startTimer(1000, Qt::CoarseTimer);
}

void notificationcenter::add(std::shared_ptr<notification> item)
{
    if (!item)
        return;
    QMutexLocker lock(&m_mutex);
    m_entries.append(std::move(item));
}

QVector<std::shared_ptr<notification>> notificationcenter::pending() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries;
}

void notificationcenter::deliver()
{
    QVector<std::shared_ptr<notification>> entries;
    handler_func handler;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_handler)
            return;
        entries.swap(m_entries);
        handler = m_handler;
    }
    // Outside the lock: the handler may post again.
    for (const std::shared_ptr<notification> &item : entries)
        handler(item);
}

void notificationcenter::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        deliver();
    else
        QObject::timerEvent(event);
}

void post(std::shared_ptr<notification> item)
{
    notificationcenter::instance()->add(std::move(item));
}

} // namespace notifications
