#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace TestSupport {

// Writes bytes to a new file beside path (mode 0600, never through a link
// planted there) and renames it over path, so that a SIGKILL leaves the old
// content or the new one whole. The standalone service keeps its state so.
bool replaceFile(const QString &path, const QByteArray &bytes);

// Reads the JSON object kept at path: an empty object when there is no file
// yet; false, with the reason, when it cannot be read or parsed (a state
// that cannot be read is never taken for an empty one).
bool readStateFile(const QString &path, QJsonObject *state, QString *error);

// Appends bytes to the file at path (which must exist; never through a
// link); false when not all of them were written.
bool appendToFile(const QString &path, const QByteArray &bytes);

// Reads the JSON objects kept one a line at path (none when there is no file
// yet). A last line without its line break that does not parse was cut
// short by an end in the middle of its write and is left out; any other
// line that does not parse makes it false, with the reason.
bool readJournal(const QString &path, QList<QJsonObject> *lines, QString *error);

} // namespace TestSupport
