/*
 * Keeps two names in memory behind a mutex; a setter writes the settings first and takes the lock
 * only afterwards.
 */
#include "auth/clientstate.h"

#include "foundation/appdata.h"
#include "foundation/settings/mwsettings.h"

#include <QMutexLocker>

std::shared_ptr<clientstate> clientstate::instance()
{
    static const std::shared_ptr<clientstate> object = std::make_shared<clientstate>();
    return object;
}

QString clientstate::username() const
{
    QMutexLocker lock(&m_mutex);
    // An empty held name counts as not set. The settings are then read with m_mutex still held, so
    // that read must not lead back into this object: the mutex is not recursive.
    if (!m_username.isEmpty())
        return m_username;
    return MWSettings::instance()->uname();
}

void clientstate::setUsername(const QString &name)
{
    MWSettings::instance()->setUname(name);
    QMutexLocker lock(&m_mutex);
    m_username = name;
}

QString clientstate::deviceName() const
{
    QMutexLocker lock(&m_mutex);
    return m_deviceName;
}

void clientstate::setDeviceName(const QString &name)
{
    MWSettings::instance()->setDevName(name);
    QMutexLocker lock(&m_mutex);
    m_deviceName = name;
}

QString clientstate::databaseDirectory()
{
    return app_data_dir() + QStringLiteral("/db");
}
