/*
 * Answers the Windows shell and registry requests of the program on a system without a navigation
 * pane or custom folder icons. The registry functions join root and key path, pass them to
 * Registry and log a failure under the name of the matching Windows call. File-manager items and
 * folder icons are kept in two in-memory tables, each behind its own mutex, and are gone when the
 * process ends.
 */
#include "foundation/platform/shellutil.h"

#include "foundation/log/logger.h"
#include "foundation/platform/registry.h"
#include "foundation/whitelabel.h"

#include <QDebug>
#include <QDir>
#include <QHash>
#include <QMutex>
#include <QSettings>

#include <cstring>

namespace shellutil {

const QString kCurrentUser = QStringLiteral("HKEY_CURRENT_USER");

namespace {

const Log::LoggerRef shellUtilLog("shell");

// Folder icons requested in this process: there is no desktop.ini here, so
// the record of the request is what answers whether a folder has its icon.
struct IconRecord
{
    QMutex mutex; // guards icons
    QHash<QString, QString> icons;
};

IconRecord &iconRecord()
{
    static IconRecord *record = new IconRecord; // outlives every thread that calls
    return *record;
}

QString iconKey(const QString &folder)
{
    // Different spellings of a folder must give one key: "/home/u/Sync/" and "/home/u/a/../Sync"
    // both become "/home/u/Sync". Links are not resolved.
    return QDir::cleanPath(QDir::fromNativeSeparators(folder));
}

QString fullKey(const QString &root, const QString &keyPath)
{
    // keyPath has to begin with "Software\", since Registry refuses a path with another second
    // component.
    return root + QLatin1Char('\\') + keyPath;
}

// A key exists while it holds a value or a subkey.
bool keyExists(const QString &key, bool *hasSubkeys = nullptr)
{
    // hasSubkeys is written only when the path is valid, so the caller must give it a start value.
    const std::unique_ptr<QSettings> settings = Registry::open(key);
    if (!settings)
        return false;
    const bool subkeys = !settings->childGroups().isEmpty();
    if (hasSubkeys)
        *hasSubkeys = subkeys;
    return subkeys || !settings->childKeys().isEmpty();
}

bool writeValue(const char *function,
                const QString &root,
                const QString &keyPath,
                const QString &valueName,
                const QVariant &data)
{
    const QString key = fullKey(root, keyPath);
    // An empty file path means an invalid key path. Asking first lets the log tell this from a
    // refused value name or a failed write, which both show up in setValue below.
    if (Registry::filePath(key).isEmpty()) {
        qDebug() << function << "RegCreateKeyEx" << key;
        return false;
    }
    if (!Registry::setValue(key, valueName, data)) {
        qDebug() << function << "RegSetValueEx" << root << keyPath << valueName << data;
        return false;
    }
    return true;
}

// The folder of each file-manager item recorded and not cleared since.
QMutex recordMutex; // guards recordedFolders()
// The reference leads to the shared table, so recordMutex must be held for as long as it is used,
// not only during the call.
QHash<QUuid, QString> &recordedFolders()
{
    static QHash<QUuid, QString> folders;
    return folders;
}

QString braced(const QUuid &id)
{
    // QUuid writes its hexadecimal digits in lower case.
    return id.toString(QUuid::WithBraces).toUpper();
}


} // namespace

bool set_reg_key(const QString &root,
                 const QString &keyPath,
                 const QString &valueName,
                 const QString &data)
{
    // Q_FUNC_INFO is taken here so that the log names this function and not the common helper.
    return writeValue(Q_FUNC_INFO, root, keyPath, valueName, data);
}

bool set_reg_key(const QString &root,
                 const QString &keyPath,
                 const QString &valueName,
                 quint32 data)
{
    return writeValue(Q_FUNC_INFO, root, keyPath, valueName, data);
}

bool set_reg_key_expand_sz(const QString &root,
                           const QString &keyPath,
                           const QString &valueName,
                           const QString &data)
{
    // Stored like a plain string: no mark for expansion is kept, and a reference such as %NAME%
    // stays in the text.
    return writeValue(Q_FUNC_INFO, root, keyPath, valueName, data);
}

bool delete_reg_key(const QString &root, const QString &keyPath)
{
    const QString key = fullKey(root, keyPath);
    bool hasSubkeys = false;
    // Registry::removeKey would take subkeys along, so they are ruled out first. The order
    // matters: keyExists fills hasSubkeys before it is tested.
    if (!keyExists(key, &hasSubkeys) || hasSubkeys || !Registry::removeKey(key)) {
        qDebug() << Q_FUNC_INFO << "RegDeleteKeyEx" << keyPath;
        return false;
    }
    return true;
}

bool delete_reg_tree(const QString &root, const QString &keyPath)
{
    const QString key = fullKey(root, keyPath);
    if (!keyExists(key) || !Registry::removeKey(key)) {
        qDebug() << Q_FUNC_INFO << "RegDeleteTreeW" << keyPath;
        return false;
    }
    return true;
}

bool delete_reg_value(const QString &root, const QString &keyPath, const QString &valueName)
{
    const QString key = fullKey(root, keyPath);
    if (!keyExists(key)) {
        qDebug() << Q_FUNC_INFO << "RegOpenKeyEx" << keyPath << valueName;
        return false;
    }
    // Registry::removeValue also succeeds for an absent value; the contains check is what makes
    // that a failure here.
    if (!Registry::contains(key, valueName) || !Registry::removeValue(key, valueName)) {
        qDebug() << Q_FUNC_INFO << "RegDeleteValueW" << keyPath << valueName;
        return false;
    }
    return true;
}

bool setup_windows_shell_folder(const QUuid &id,
                                const QString &iconPath,
                                const QString &syncFolder,
                                const QString &displayName)
{
    // There is no navigation pane here: the request is recorded in the log
    // only. Writing the item's keys would leave the program's and the sync
    // folder's paths in files outside the program's own, readable by others
    // under the umask, that nothing on this system reads.
    {
        QMutexLocker locker(&recordMutex);
        // A second request for the same id replaces its folder. The lock ends before the log line,
        // so logging does not hold up other threads.
        recordedFolders().insert(id, syncFolder);
    }
    MLOG_INFO(shellUtilLog,
              QStringLiteral("Sync folder %1 (%2, icon %3) recorded as file-manager item %4; "
                             "there is no navigation pane here")
                  .arg(syncFolder, displayName, iconPath, braced(id)));
    return true;
}

bool clear_windows_shell_folder(const QUuid &id)
{
    {
        QMutexLocker locker(&recordMutex);
        // Removing an id that was not recorded changes nothing, and the function still returns
        // true.
        recordedFolders().remove(id);
    }
    MLOG_INFO(shellUtilLog, QStringLiteral("File-manager item %1 removed").arg(braced(id)));
    return true;
}

QString recorded_shell_folder(const QUuid &id)
{
    QMutexLocker locker(&recordMutex);
    // The string is copied while the lock is held; an unknown id gives an empty one.
    return recordedFolders().value(id);
}

bool setup_sync_shell_folder(const QString &syncFolder, const Log::LoggerRef &caller)
{
    const WhiteLabel *edition = WhiteLabel::instance();
    const bool written = setup_windows_shell_folder(edition->shellFolderClsid(),
                                                    WhiteLabel::registryIconPath(),
                                                    syncFolder,
                                                    edition->syncFolderName());
    if (!written)
        MLOG_WARN(caller, QStringLiteral("Unable to add sync folder to quick access"));
    return written;
}

bool clear_sync_shell_folder()
{
    return clear_windows_shell_folder(WhiteLabel::instance()->shellFolderClsid());
}

bool has_no_folder_icon(const QString &folder, const QString &text)
{
    IconRecord &record = iconRecord();
    bool hasIcon;
    {
        QMutexLocker locker(&record.mutex);
        // True means that set_folder_icon recorded this folder in this process; nothing on disk is
        // looked at.
        hasIcon = record.icons.contains(iconKey(folder));
    }
    if (hasIcon) {
        qDebug() << "NONE NULL " << text;
        return true;
    }
    qDebug() << "EXISTS";
    return false;
}

bool set_folder_icon(const QString &folder, const QString &iconPath)
{
    IconRecord &record = iconRecord();
    {
        QMutexLocker locker(&record.mutex);
        record.icons.insert(iconKey(folder), iconPath);
    }
    MLOG_DEBUG(shellUtilLog,
               QStringLiteral("Folder icon of %1 recorded as %2; folders have no custom icons here")
                   .arg(folder, iconPath));
    return true;
}

QString format_error(int code)
{
    // strerror gives its text in the encoding of the locale, hence the conversion from local
    // 8-bit.
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace shellutil
