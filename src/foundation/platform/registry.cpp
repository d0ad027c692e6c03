/*
 * Maps registry key paths onto QSettings files and reads, writes and removes values there. locate
 * splits a path into organisation, application and group; open turns these into a QSettings object
 * placed inside the key. The functions that access a key open their own object per call and check
 * it for null, which stands for an invalid path. Those that change something call sync before they
 * look at the status.
 */
#include "foundation/platform/registry.h"

#include "foundation/whitelabel.h"

#include <QSettings>
#include <QStringList>

namespace Registry {

namespace {

struct KeyLocation
{
    bool valid = false;
    QString organization;
    QString application;
    QString group; // subkeys below the application, joined with "/"
};

KeyLocation locate(const QString &keyPath)
{
    // HKEY_CURRENT_USER\Software\A\B\C\D gives organization A, application B and group "C/D"; when
    // the path ends at A, application and group stay empty.
    QString normalized = keyPath;
    normalized.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QStringList parts = normalized.split(QLatin1Char('\\'), Qt::KeepEmptyParts);
    KeyLocation location;
    if (parts.size() < 3
        || parts.at(0).compare(QLatin1String("HKEY_CURRENT_USER"), Qt::CaseInsensitive) != 0
        || parts.at(1).compare(QLatin1String("Software"), Qt::CaseInsensitive) != 0)
        return location;
    // KeepEmptyParts leaves a doubled or trailing separator visible as an empty part, so a path
    // ending in "\" is refused. The first two of these parts name the file, where "." or ".."
    // could lead to another folder.
    for (int i = 2; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return location;
    }
    location.organization = parts.at(2);
    if (parts.size() > 3)
        location.application = parts.at(3);
    location.group = parts.mid(4).join(QLatin1Char('/'));
    location.valid = true;
    return location;
}

bool validName(const QString &name)
{
    // QSettings takes a slash in a key as a group separator, so such a name would land in a
    // subkey.
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QString storedName(const QString &name)
{
    // The empty name and a value literally named "Default" therefore share one entry.
    return name.isEmpty() ? QStringLiteral("Default") : name;
}

} // namespace

QString softwareKey(const QString &subPath)
{
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\") + subPath;
}

QString applicationKey()
{
    return softwareKey(WhiteLabel::currentOrganizationName() + QLatin1Char('\\')
                       + WhiteLabel::currentApplicationName());
}

QString organizationKey()
{
    return softwareKey(WhiteLabel::currentOrganizationName());
}

std::unique_ptr<QSettings> open(const QString &keyPath)
{
    const KeyLocation location = locate(keyPath);
    if (!location.valid)
        return nullptr;
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat,
                                                QSettings::UserScope,
                                                location.organization,
                                                location.application);
    // Names used on the object afterwards are relative to this group, which stays open for the
    // object's lifetime.
    if (!location.group.isEmpty())
        settings->beginGroup(location.group);
    return settings;
}

QString filePath(const QString &keyPath)
{
    const auto settings = open(keyPath);
    // Only the name is asked for; the file need not exist.
    return settings ? settings->fileName() : QString();
}

QVariant value(const QString &keyPath, const QString &name, const QVariant &defaultValue)
{
    const auto settings = open(keyPath);
    if (!settings || !validName(name))
        return defaultValue;
    return settings->value(storedName(name), defaultValue);
}

bool contains(const QString &keyPath, const QString &name)
{
    const auto settings = open(keyPath);
    return settings && validName(name) && settings->contains(storedName(name));
}

bool setValue(const QString &keyPath, const QString &name, const QVariant &value)
{
    const auto settings = open(keyPath);
    if (!settings || !validName(name))
        return false;
    settings->setValue(storedName(name), value);
    // setValue alone changes the settings in memory; without sync the status would not yet show a
    // failed write.
    settings->sync();
    return settings->status() == QSettings::NoError;
}

bool removeValue(const QString &keyPath, const QString &name)
{
    const auto settings = open(keyPath);
    if (!settings || !validName(name))
        return false;
    // remove does not report an absent entry, so the result tells only whether the settings could
    // be synced.
    settings->remove(storedName(name));
    settings->sync();
    return settings->status() == QSettings::NoError;
}

bool removeKey(const QString &keyPath)
{
    const auto settings = open(keyPath);
    if (!settings)
        return false;
    // Inside a group, remove("") removes the group; at a file's top it
    // removes every value of the file.
    settings->remove(QString());
    settings->sync();
    return settings->status() == QSettings::NoError;
}

} // namespace Registry
