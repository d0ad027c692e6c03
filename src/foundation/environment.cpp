#include "foundation/environment.h"

#include <QByteArray>

QString get_env(const QString &name)
{
    // qgetenv copies the value under Qt's environment lock.
    return QString::fromUtf8(qgetenv(name.toUtf8().constData()));
}
