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

const Log::LoggerRef logger("shell");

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
    return QDir::cleanPath(QDir::fromNativeSeparators(folder));
}

QString fullKey(const QString &root, const QString &keyPath)
{
    return root + QLatin1Char('\\') + keyPath;
}

// A key exists while it holds a value or a subkey.
bool keyExists(const QString &key, bool *hasSubkeys = nullptr)
{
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

QString braced(const QUuid &id)
{
    return id.toString(QUuid::WithBraces).toUpper();
}

const QString kClassesKey = QStringLiteral("Software\\Classes\\CLSID\\");
const QString kNameSpaceKey =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace\\");
const QString kNewStartPanelKey = QStringLiteral(
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel");

} // namespace

bool set_reg_key(const QString &root,
                 const QString &keyPath,
                 const QString &valueName,
                 const QString &data)
{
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
    return writeValue(Q_FUNC_INFO, root, keyPath, valueName, data);
}

bool delete_reg_key(const QString &root, const QString &keyPath)
{
    const QString key = fullKey(root, keyPath);
    bool hasSubkeys = false;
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
    const QString clsid = kClassesKey + braced(id);
    const QString root = kCurrentUser;
    const bool written =
        set_reg_key(root, clsid, QString(), displayName)
        && set_reg_key(root, clsid + QStringLiteral("\\DefaultIcon"), QString(), iconPath)
        && set_reg_key(root, clsid, QStringLiteral("System.IsPinnedToNameSpaceTree"), 1u)
        && set_reg_key(root, clsid, QStringLiteral("SortOrderIndex"), 0x41u)
        && set_reg_key_expand_sz(root,
                                 clsid + QStringLiteral("\\InProcServer32"),
                                 QString(),
                                 QStringLiteral("%SYSTEMROOT%\\system32\\shell32.dll"))
        && set_reg_key(root,
                       clsid + QStringLiteral("\\Instance"),
                       QStringLiteral("CLSID"),
                       QStringLiteral("{0E5AAE11-A475-4c5b-AB00-C66DE400274E}"))
        && set_reg_key(root,
                       clsid + QStringLiteral("\\Instance\\InitPropertyBag"),
                       QStringLiteral("Attributes"),
                       0x11u)
        && set_reg_key(root,
                       clsid + QStringLiteral("\\Instance\\InitPropertyBag"),
                       QStringLiteral("Target"),
                       syncFolder)
        && set_reg_key(root,
                       clsid + QStringLiteral("\\Instance\\InitPropertyBag"),
                       QStringLiteral("TargetFolderPath"),
                       syncFolder)
        && set_reg_key(root,
                       clsid + QStringLiteral("\\ShellFolder"),
                       QStringLiteral("FolderValueFlags"),
                       0x28u)
        && set_reg_key(root,
                       clsid + QStringLiteral("\\ShellFolder"),
                       QStringLiteral("Attributes"),
                       0xF080004Du)
        && set_reg_key(root, kNameSpaceKey + braced(id), QString(), displayName)
        && set_reg_key(root, kNewStartPanelKey, braced(id), 1u);
    if (written)
        MLOG_DEBUG(logger,
                   QStringLiteral("Sync folder %1 recorded as file-manager item %2; there is no "
                                  "navigation pane here")
                       .arg(syncFolder, braced(id)));
    return written;
}

bool clear_windows_shell_folder(const QUuid &id)
{
    const QString root = kCurrentUser;
    if (!delete_reg_key(root, kNameSpaceKey + braced(id)))
        return false;
    if (!delete_reg_value(root, kNewStartPanelKey, braced(id)))
        return false;
    const bool removed = delete_reg_tree(root, kClassesKey + braced(id));
    if (removed)
        MLOG_DEBUG(logger, QStringLiteral("File-manager item %1 removed").arg(braced(id)));
    return removed;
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
    MLOG_DEBUG(logger,
               QStringLiteral("Folder icon of %1 recorded as %2; folders have no custom icons here")
                   .arg(folder, iconPath));
    return true;
}

QString format_error(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace shellutil
