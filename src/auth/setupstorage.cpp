#include "auth/setupstorage.h"

#include "foundation/appdata.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/fileops.h"
#include "foundation/platform/privatedir.h"
#include "foundation/settings/mwsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>

namespace {

// Guards every access to the value files; clearTokens takes it too.
QMutex &storageMutex()
{
    return MWSettings::tokenFileMutex();
}

const Log::LoggerRef setupStorageLog("MW");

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

enum class ReadResult { Read, Missing, Failed };

// Reads the regular file at path without following a link there.
ReadResult readPrivateFile(const QString &path, QByteArray *bytes)
{
    // A token or set-up value is a few kilobytes at most.
    const Platform::OsResult result = Platform::readPrivateFile(path, 1024 * 1024, bytes);
    if (result.ok())
        return ReadResult::Read;
    return result.error == ENOENT ? ReadResult::Missing : ReadResult::Failed;
}

// Replaces the file at path with bytes as one step: a private (0600)
// temporary file beside it is written, flushed and renamed over it, so that a
// failure at any point leaves the old file whole. The caller holds the mutex.
bool writePrivateFile(const QString &appDataDir, const QString &path, const QByteArray &bytes)
{
    const QString db = appDataDir + QStringLiteral("/db");
    if (!QFileInfo::exists(db) && !PrivateDir::ensureOwn(db)) {
        MLOG_WARN(setupStorageLog, QStringLiteral("unable to write to %1").arg(path));
        return false;
    }
    qint64 written = 0;
    const Platform::OsResult result = Platform::writePrivateFile(path, bytes, &written);
    if (!result.ok()) {
        MLOG_WARN(setupStorageLog,
                  QStringLiteral("wrote %1 not %2 to %3: %4")
                      .arg(written)
                      .arg(bytes.size())
                      .arg(path, result.text()));
        return false;
    }
    Platform::syncPath(db);
    return true;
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

// The settings are read and written outside the file mutex, except for the
// one look that decides a move (file mutex first, then the settings' own, the
// order clearTokens takes them in).
QByteArray autosetup_read_value(const QString &appDataDir, const QString &name)
{
    if (appDataDir.isEmpty())
        return QByteArray();
    MWSettings *settings = MWSettings::instance();
    const QString path = valueFile(appDataDir, name);
    QByteArray stored;
    ReadResult result;
    {
        QMutexLocker lock(&storageMutex());
        result = readPrivateFile(path, &stored);
    }
    if (result == ReadResult::Failed) {
        MLOG_WARN(setupStorageLog, QStringLiteral("unable to read %1").arg(path));
        return QByteArray();
    }
    const QByteArray older = settings->token(name);
    if (result == ReadResult::Read) {
        // The file is the one copy; a copy an older version also kept in the
        // settings is dropped.
        if (!older.isEmpty())
            settings->removeToken(name);
        return stored;
    }
    // Older installations kept the value in the settings alone: it moves
    // into the file once, and leaves the settings only when the file holds it.
    if (older.isEmpty())
        return QByteArray();
    bool moved = false;
    QByteArray value = older;
    {
        QMutexLocker lock(&storageMutex());
        // A write since the first look wins over the older value; a
        // clearTokens since then has removed it, and it stays removed.
        if (readPrivateFile(path, &stored) == ReadResult::Read)
            return stored;
        value = settings->token(name);
        if (value.isEmpty())
            return QByteArray();
        moved = writePrivateFile(appDataDir, path, value);
    }
    if (moved) {
        settings->removeToken(name);
        MLOG_TRACE(setupStorageLog, QStringLiteral("moved %1 into its file").arg(name));
    }
    return value;
}

void autosetup_write_value(const QString &appDataDir, const QString &name, const QByteArray &bytes)
{
    if (appDataDir.isEmpty()) {
        MLOG_WARN(setupStorageLog, QStringLiteral("unable to write %1: no data folder").arg(name));
        return;
    }
    bool written = false;
    {
        QMutexLocker lock(&storageMutex());
        written = writePrivateFile(appDataDir, valueFile(appDataDir, name), bytes);
    }
    if (!written)
        return;
    MLOG_TRACE(setupStorageLog, QStringLiteral("wrote %1").arg(bytes.size()));
    MWSettings *settings = MWSettings::instance();
    if (!settings->token(name).isEmpty())
        settings->removeToken(name);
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
