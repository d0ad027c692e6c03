// The conversion of a legacy token (one without an id token) into an OpenID
// Connect token: provider configuration, user information, then the
// exchange; failures before the exchange are retried while the legacy token
// keeps serving.
#include "auth/manager.h"
#include "auth/networkthread.h"
#include "foundation/log/logger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

namespace mauth {

namespace {

const Log::LoggerRef managerPatchLog("MAUTHM");

const char StoredTokenKey[] = "mauth.token";
const char RegistrationKey[] = "mauth.registration";

} // namespace

void manager::start_patch()
{
    if (!m_network)
        return;
    MLOG_TRACE(managerPatchLog,
               QStringLiteral("Starting mauth => openidc path for [%1]").arg(username()));
    const std::shared_ptr<token> legacy = current();
    if (legacy->expired()) {
        MLOG_TRACE(managerPatchLog, QStringLiteral("mauth token expired. refresh then patch"));
        const QByteArray stored = m_read ? m_read(QLatin1String(RegistrationKey)) : QByteArray();
        m_network->refresh_token(legacy,
                                 std::make_shared<mauth::registration>(
                                     QJsonDocument::fromJson(stored).object()));
        return;
    }
    MLOG_TRACE(managerPatchLog, QStringLiteral("mauth token not expired. Performing patch"));
    patchWithConfig(false);
}

void manager::startPatchRetry()
{
    stopPatchRetry();
    m_patchRetryTimer = startTimer(m_patchRetryInterval, Qt::CoarseTimer);
}

void manager::stopPatchRetry()
{
    if (m_patchRetryTimer == -1)
        return;
    killTimer(m_patchRetryTimer);
    m_patchRetryTimer = -1;
}

bool manager::patchCompletion(const std::shared_ptr<token> &delivered,
                              const std::shared_ptr<error> &result)
{
    if (!result->ok()) {
        MLOG_WARN(managerPatchLog,
                  QStringLiteral("patch failed [%1] retrying in 30s").arg(result->text()));
        startPatchRetry();
        return true;
    }
    if (delivered->is_openid())
        return false; // the converted token: the normal completion stores it

    // The refreshed legacy token. It becomes current and serves the callers
    // that waited while it had expired; the conversion then goes on as for
    // a token that had not expired (provider configuration first).
    auto refreshed = std::make_shared<token>(*delivered);
    refreshed->username = username();
    if (m_write)
        m_write(QLatin1String(StoredTokenKey), refreshed->to_json());
    MLOG_DEBUG(managerPatchLog, QStringLiteral("performing patch now"));
    makeCurrent(refreshed);
    emit token_created(refreshed, std::make_shared<error>());
    patchWithConfig(true);
    return true;
}

void manager::patchWithConfig(bool refreshedFirst)
{
    m_network->load_config(
        m_config.customer_group,
        [this, refreshedFirst](std::shared_ptr<openidcconfig> cfg, bool ok) {
            if (!ok || !cfg) {
                MLOG_WARN(managerPatchLog,
                          QStringLiteral("Unable to load config for mauth => openidc path"));
                startPatchRetry();
                return;
            }
            MLOG_TRACE(managerPatchLog,
                       QStringLiteral("openidcfg received. creating intermediate token"));
            // The provider table shares its entries: the token keeps a copy.
            auto config = std::make_shared<openidcconfig>(*cfg);
            std::shared_ptr<token> updated;
            {
                QMutexLocker locker(&m_stateLock);
                updated = std::make_shared<token>(*m_current);
                updated->openidcfg = config;
                updated->identityobj = config->ptr;
                m_current = updated;
            }
            m_network->get_user_info_for_patch(updated,
                                               [this, refreshedFirst](std::shared_ptr<token> given,
                                                                      QString brandCode,
                                                                      QString name,
                                                                      Error result) {
                                                   patchUserInfo(given,
                                                                 brandCode,
                                                                 name,
                                                                 result,
                                                                 refreshedFirst);
                                               });
        });
}

void manager::patchUserInfo(const std::shared_ptr<token> &given,
                            const QString &brandCode,
                            const QString &name,
                            const Error &result,
                            bool refreshedFirst)
{
    if (result.type() != Error::NoError) {
        MLOG_WARN(managerPatchLog,
                  QStringLiteral("patch failed [%1] retrying in 30s").arg(result.toString()));
        startPatchRetry();
        return;
    }
    m_patchPending = false;
    // No further attempt from here on: the exchange's outcome is final for
    // this run, and so is a refusal.
    stopPatchRetry();
    if (brandCode == m_config.customer_group) {
        auto named = std::make_shared<token>(given ? *given : token());
        named->username = name;
        m_network->patch_token(m_config.device_name, named);
        return;
    }
    const QString text = QStringLiteral("Customer group mismatch for client: client[%1] user[%2] "
                                        "Aborting")
                             .arg(m_config.customer_group, brandCode);
    if (refreshedFirst)
        MLOG_WARN(managerPatchLog, text);
    else
        MLOG_TRACE(managerPatchLog, text);
    emit customer_group_mismatch(m_config.customer_group, brandCode);
    if (m_refreshTimer != -1) {
        killTimer(m_refreshTimer);
        m_refreshTimer = -1;
    }
}

} // namespace mauth
