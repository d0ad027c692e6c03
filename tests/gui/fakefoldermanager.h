#pragma once

#include "backup/mountpoint/mexcluder.h"
#include "backup/mountpoint/mscheduler.h"
#include "foundation/error.h"
#include "managers/messages/mountpoint.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>
#include <QThread>

// The backup-folder manager as the backup folder model sees it, on a thread
// of its own: it records every request it receives as a short text, and
// sends the manager's reports, which reach the model queued.
class FakeFolderManager : public QObject
{
    Q_OBJECT

public:
    FakeFolderManager()
    {
        m_thread.setObjectName(QStringLiteral("backup"));
        m_thread.start();
        moveToThread(&m_thread);
    }
    ~FakeFolderManager() override
    {
        m_thread.quit();
        m_thread.wait();
    }

    // What arrived so far: "add <path> <name>", "del <path>", "scan <path>",
    // "suspend <path>", "setSchedules <n> <first start day>",
    // "addExcludes <id> <paths> <immediate>", "removeExcludes <id> <paths>".
    QStringList received() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }

    // Emits from the manager's thread what report emits there, and delivers
    // the queued calls it made to objects of the calling thread.
    template<typename Report>
    void send(Report report)
    {
        QMetaObject::invokeMethod(
            this,
            [this, report] { report(this); },
            Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
    }

public slots:
    void add(QString path, QString name) { record(QStringLiteral("add %1 %2").arg(path, name)); }
    void del(Mountpoint m) { record(QStringLiteral("del ") + m.path); }
    void scan(Mountpoint m) { record(QStringLiteral("scan ") + m.path); }
    void suspend(Mountpoint m) { record(QStringLiteral("suspend ") + m.path); }
    void setSchedules(QList<MScheduler::MSchedulerPeriod> schedule)
    {
        record(QStringLiteral("setSchedules %1 %2")
                   .arg(schedule.size())
                   .arg(schedule.isEmpty() ? 0 : schedule.first().startDay));
    }
    void listSchedules(int) {}
    void addExcludes(int mountpointId, QStringList paths, bool immediate)
    {
        record(QStringLiteral("addExcludes %1 %2 %3")
                   .arg(mountpointId)
                   .arg(paths.join(','))
                   .arg(immediate));
    }
    void removeExcludes(int mountpointId, QStringList paths)
    {
        record(QStringLiteral("removeExcludes %1 %2").arg(mountpointId).arg(paths.join(',')));
    }

signals:
    void schedules(QList<MScheduler::MSchedulerPeriod> intervals, Error error);
    void excludes(MExcluder::MExcludes excludeList, Error error);
    void list(QList<Mountpoint> mpl);
    void added(Mountpoint mp, Error err);
    void deleted(Mountpoint mp, Error err);
    void error(Mountpoint mp, Error err);
    void updated(Mountpoint mp);
    void addedExcludes(int id, QStringList paths, bool immediate);
    void removedExcludes(int id, QStringList paths, bool immediate);

private:
    void record(const QString &text)
    {
        QMutexLocker lock(&m_mutex);
        m_received << text;
    }

    QThread m_thread;
    mutable QMutex m_mutex; // guards m_received
    QStringList m_received;
};
