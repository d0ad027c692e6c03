#include "managers/backupwrapper.h"

backupwrapper::backupwrapper(BackupManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{}

void backupwrapper::start(std::function<void(Error)> done)
{
    if (is_running()) {
        done(Error(Error::AlreadyStarted, QStringLiteral("Backup was already started")));
        return;
    }
    m_running = true;
    QMetaObject::invokeMethod(
        this,
        [done = std::move(done)] { done(Error()); },
        Qt::QueuedConnection);
}

void backupwrapper::stop(std::function<void(Error)> done)
{
    if (!is_running()) {
        done(Error(Error::InvalidState, QString()));
        return;
    }
    m_stopping = true;
    QMetaObject::invokeMethod(
        this,
        [this, done = std::move(done)] {
            m_running = false;
            m_stopping = false;
            done(Error());
        },
        Qt::QueuedConnection);
}

void backupwrapper::set_sync_root(const QString &) {}
