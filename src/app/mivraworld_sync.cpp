// Sync control in the application object: the set-up of the sync folder's
// engine at start-up.
#include "app/mivraworld.h"
#include "foundation/log/logger.h"
#include "foundation/whitelabel.h"
#include "mftp/clientidentity.h"
#include "sync/core/sync.h"

namespace {

const Log::LoggerRef logger("MW");

#define MW_TRACE_SIGNATURE() MLOG_TRACE(logger, QString::fromLatin1(Q_FUNC_INFO))

} // namespace

void MivraWorld::setup_sync()
{
    MW_TRACE_SIGNATURE();
    const QString fileApi = ClientIdentity::server_roots()
                                .first.value(QStringLiteral("default"))
                                .value(QStringLiteral("default"));
    m_sync = std::make_shared<MSync::Sync>(fileApi, fileApi, WhiteLabel::instance()->portalHost());
}
