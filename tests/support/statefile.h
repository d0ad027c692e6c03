#pragma once

#include <QByteArray>
#include <QString>

namespace TestSupport {

// Writes bytes to a new file beside path (mode 0600, never through a link
// planted there) and renames it over path, so that a SIGKILL leaves the old
// content or the new one whole. The standalone service keeps its state so.
bool replaceFile(const QString &path, const QByteArray &bytes);

} // namespace TestSupport
