#pragma once

#include <QByteArray>
#include <QJsonObject>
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

} // namespace TestSupport
