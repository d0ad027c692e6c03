/*
 * Packs a note's texts into JSON and passes that to the error hub under the caller's key; an empty
 * additional text leaves its key out altogether.
 */
#include "sync/events/syncdiagnostic.h"

#include "errors/errorhub.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace MSync {

QByteArray SyncDiagnostic::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("message"), message);
    if (!additional.isEmpty())
        object.insert(QStringLiteral("additional"), additional);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

void SyncDiagnostic::report(const QString &key) const
{
    Errorhub::instance()->report_event(key, toJson());
}

} // namespace MSync
