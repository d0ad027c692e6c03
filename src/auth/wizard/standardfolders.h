#pragma once

#include <QString>
#include <QStringList>

// The standard folders a first-run set-up may name instead of a path: the
// unattended set-up's "default-folders" entries and the development set-up
// helper's folder choice. Names are matched with their letter case.
// Any thread.
namespace standardfolders {

// The accepted names, in order: "documents", "pictures", "desktop".
QStringList names();
// The names as one text for a message: "documents, pictures, desktop".
QString namesText();
bool isName(const QString &name);
// The user's local folder of a standard name with "/" separators; empty for
// a name outside the table or when the system names no such folder.
QString path(const QString &name);

} // namespace standardfolders
