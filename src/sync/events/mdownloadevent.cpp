#include "sync/events/mdownloadevent.h"

namespace MSync {

MDownloadEvent::MDownloadEvent(QObject *parent)
    : MAbstractEvent(QStringLiteral("MDownloadEvent"), parent)
{}

bool MDownloadEvent::start()
{
    return startAndCompleteLater();
}

bool MDownloadEvent::abortEvent()
{
    setAborted();
    return false;
}

QString MDownloadEvent::text() const
{
    return QStringLiteral("Incomplete");
}

bool MDownloadEvent::cancelUnder(const QString &)
{
    return false;
}

} // namespace MSync
