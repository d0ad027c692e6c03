#include "auth/setupstorage.h"

#include "foundation/appdata.h"
#include "foundation/filesystem.h"
#include "foundation/platform/privatedir.h"
#include "foundation/settings/mwsettings.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>

namespace {

// Guards every access to the file copies and the mismatch counter.
QMutex &storageMutex()
{
    static QMutex *mutex = new QMutex;
    return *mutex;
}

// Reads of copies that disagree; under storageMutex().
int mismatchCount = 0;

bool setupFolder(const QString &dir)
{
    if (dir.isEmpty()) {
        qDebug("empty appdatadir: APPDIR not set?");
        return false;
    }
    // The folders hold the stored credentials: the user's alone (0700),
    // whatever the umask.
    if (!QDir(dir).exists()) {
        qDebug("setting up addatadir in %s", qUtf8Printable(dir));
        if (!PrivateDir::ensureOwn(dir)) {
            qDebug("unable to mkpath: %s => %s", qUtf8Printable(dir), std::strerror(errno));
            return false;
        }
    }
    const QString log = dir + QStringLiteral("/log");
    if (!PrivateDir::ensureOwn(log)) {
        qDebug("unable to create log dir: %s", std::strerror(errno));
        return false;
    }
    const QString db = dir + QStringLiteral("/db");
    if (!PrivateDir::ensureOwn(db)) {
        qDebug("unable to create db dir: %s", std::strerror(errno));
        return false;
    }
    return true;
}

QString valueFile(const QString &appDataDir, const QString &name)
{
    return appDataDir + QStringLiteral("/db/") + name;
}

} // namespace

QString autosetup_app_data_dir()
{
    return app_data_dir();
}

bool autosetup_setup_app_data_dir()
{
    return setupFolder(autosetup_app_data_dir());
}

bool autosetup_reset_app_data_dir()
{
    const QString dir = autosetup_app_data_dir();
    if (dir.isEmpty()) {
        qDebug("empty appdatadir: APPDIR not set?");
        return false;
    }
    if (!delete_tree(dir)) {
        qWarning("unable to remove appdatadir: %s => %s",
                 qUtf8Printable(dir),
                 std::strerror(errno));
        return false;
    }
    qDebug("reset appdatadir: %s", qUtf8Printable(dir));
    return setupFolder(dir);
}

QByteArray autosetup_read_value(const QString &appDataDir, const QString &name)
{
    MWSettings *settings = MWSettings::instance();
    const QByteArray settingsCopy = settings->token(name);
    if (!settings->isSetupCompleted() || appDataDir.isEmpty())
        return settingsCopy;
    QFile file(valueFile(appDataDir, name));
    if (!file.exists())
        return settingsCopy;

    QMutexLocker lock(&storageMutex());
    if (!file.open(QIODevice::ReadOnly))
        return settingsCopy;
    const QByteArray fileCopy = file.readAll();
    file.close();
    if (fileCopy == settingsCopy)
        return settingsCopy;
    ++mismatchCount;
    return mismatchCount % 2 == 0 ? fileCopy : settingsCopy;
}

void autosetup_write_value(const QString &appDataDir, const QString &name, const QByteArray &bytes)
{
    MWSettings::instance()->setToken(name, bytes);
    if (appDataDir.isEmpty())
        return;
    QMutexLocker lock(&storageMutex());
    const QString path = valueFile(appDataDir, name);
    // A stored credential: the file is the user's alone (0600).
    if (!PrivateDir::ensureFile(path))
        return; // the settings copy stands alone
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return; // the settings copy stands alone
    file.write(bytes);
    file.close();
}

QByteArray autosetup_read_value(const QString &name)
{
    return autosetup_read_value(autosetup_app_data_dir(), name);
}

void autosetup_write_value(const QString &name, const QByteArray &bytes)
{
    autosetup_write_value(autosetup_app_data_dir(), name, bytes);
}

std::shared_ptr<authstore> make_authstore()
{
    const QString dir = autosetup_app_data_dir();
    auto store = std::make_shared<authstore>();
    store->store = std::make_shared<const authstore::keystore>(
        mauth::mauth_crypto(),
        [dir](const QString &name) { return autosetup_read_value(dir, name); },
        [dir](const QString &name, const QByteArray &bytes) {
            autosetup_write_value(dir, name, bytes);
        });
    return store;
}
