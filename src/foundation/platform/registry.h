#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

// The per-user registry of the Windows design, kept as native-format
// QSettings files under $XDG_CONFIG_HOME. A key path
//   HKEY_CURRENT_USER\Software\<A>\<B>\<C>\...
// is the file <A>/<B>.conf with the groups C/..., and
//   HKEY_CURRENT_USER\Software\<A>
// alone is the file <A>.conf, the same files QSettings uses for the
// organisation <A> and the application <B>. Components are separated by "\"
// (or "/"); the hive and "Software" are matched without regard to case, as
// the registry does. A value name may not contain a separator; the empty name
// is the key's default value, stored as "Default".
//
// Stateless functions, callable from any thread; each call opens its own
// QSettings object, so concurrent writers of one file are serialised by
// QSettings' file lock.
namespace Registry {

// "HKEY_CURRENT_USER\Software\" followed by subPath.
QString softwareKey(const QString &subPath);
// HKEY_CURRENT_USER\Software\<organisation>\<application> and
// HKEY_CURRENT_USER\Software\<organisation> of the application object
// (WhiteLabel::currentOrganizationName, currentApplicationName).
QString applicationKey();
QString organizationKey();

// A settings object positioned inside the key, or null for a path outside
// HKEY_CURRENT_USER\Software or with an empty, "." or ".." component.
std::unique_ptr<QSettings> open(const QString &keyPath);
// The file that holds the key; empty for an invalid path.
QString filePath(const QString &keyPath);

QVariant value(const QString &keyPath, const QString &name, const QVariant &defaultValue = {});
bool contains(const QString &keyPath, const QString &name);
// Writes the value and flushes it; false for an invalid path or name, or
// when the file cannot be written.
bool setValue(const QString &keyPath, const QString &name, const QVariant &value);
// Removes one value; removing an absent value succeeds.
bool removeValue(const QString &keyPath, const QString &name);
// Removes the key with all its values and subkeys.
bool removeKey(const QString &keyPath);

} // namespace Registry
