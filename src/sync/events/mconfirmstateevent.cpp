#include "sync/events/mconfirmstateevent.h"

#include "sync/core/msynccontext.h"
#include "sync/core/syncsetup.h"

namespace MSync {

MConfirmStateEvent::MConfirmStateEvent(const MUuid &uuid, QObject *parent)
    : MAbstractEvent(QStringLiteral("MConfirmStateEvent"), parent)
    , m_uuid(uuid)
{}

bool MConfirmStateEvent::start()
{
    return startAndCompleteLater();
}

bool MConfirmStateEvent::abortEvent()
{
    setAborted();
    return false;
}

QString MConfirmStateEvent::text() const
{
    const bool known = m_context && m_context->data;
    return QStringLiteral("CONF %1 >> %2")
        .arg(known ? m_context->data->local : QString(),
             known ? m_context->data->remote : QString());
}

bool MConfirmStateEvent::holdsDeletePath(const QString &) const
{
    return false;
}

bool MConfirmStateEvent::uploadCovers(const QString &) const
{
    return false;
}

} // namespace MSync
