// The update gate and the first start-up: the components wait for the
// updater's first report (with the first-run set-up or the re-login of an
// account of the older sign-in) and for the stored token's load result; the
// later of the two runs the first start-up. All on the GUI thread.
#include "app/clientupdater.h"
#include "app/mivraworld.h"
#include "app/patch.h"
#include "app/updatereadydialog.h"
#include "auth/login.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/tray/systemtray.h"
#include "gui/windowmanager.h"
#include "managers/backupmanager.h"
#include "mftp/clientidentity.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/gettask.h"
#include "mftp/request/launch.h"
#include "upload/mupl.h"

#include <QCoreApplication>

namespace {

const Log::LoggerRef mivraWorldGateLog("MW");

#define MW_TRACE_SIGNATURE() MLOG_TRACE(mivraWorldGateLog, QString::fromLatin1(Q_FUNC_INFO))

void hide_tray_icon()
{
    if (MWSystemTray *tray = tray_icon())
        tray->setVisible(false);
}

} // namespace

void MivraWorld::application_update_check_completed(bool newversion, ClientVersion version)
{
    MW_TRACE_SIGNATURE();
    if (update_check_handled)
        return;
    // A report that arrives while the program ends starts no set-up.
    if (shutdown_running()) {
        MLOG_INFO(mivraWorldGateLog, QStringLiteral("update report ignored: shutting down"));
        return;
    }
    update_check_handled = true;
    if (m_updater) {
        disconnect(m_updater.get(),
                   &ClientUpdater::updateAvailiable,
                   this,
                   &MivraWorld::application_update_check_completed);
        connect(m_updater.get(),
                &ClientUpdater::updateAvailiable,
                this,
                &MivraWorld::UpdateAvailiable);
    }

    MWSettings *settings = MWSettings::instance();
    if (newversion && settings->updatesAllowed()) {
        if (version.forced) {
            MLOG_INFO(mivraWorldGateLog,
                      QStringLiteral("forcing update as per update configuration"));
            if (m_updater)
                m_updater->update();
            return;
        }
        MLOG_INFO(mivraWorldGateLog,
                  QStringLiteral("%1 %2 version was availliable. presenting update option")
                      .arg(QString::fromLatin1(Q_FUNC_INFO), version.toString()));
        m_prompts->offerUpdate(version, [this](bool install) {
            if (install) {
                install_offered_update();
                return;
            }
            update_deferred = true;
            open_startup_gate();
        });
        return;
    }

    MLOG_INFO(mivraWorldGateLog, QStringLiteral("no new version availiable. starting application"));
    if (!settings->isSetupCompleted()) {
        start_setup([this](Error error) {
            if (error.type() != Error::NoError) {
                // A set-up that failed ends the program with a failure, one
                // the user cancelled with a status of its own, so that a
                // script tells them apart (a shut-down that ended the set-up
                // keeps its status).
                if (error.type() != Error::Cancelled)
                    m_exitCode = 1;
                else if (!shutdown_running())
                    m_exitCode = SignInCancelledStatus;
                // Threads run: only the orderly shut-down may end the program
                // (unless it is what ended the set-up).
                if (!shutdown_running())
                    start_shutdown();
                return;
            }
            token_valid = true;
            open_startup_gate();
        });
    } else if (!settings->passwd().isEmpty()) {
        MLOG_WARN(mivraWorldGateLog, QStringLiteral("pre mauth client detected. needs reauth"));
        const Error started =
            login::instance()->start(WhiteLabel::instance()->brandCode(), [this](Error error) {
                if (error.type() != Error::NoError) {
                    if (!shutdown_running())
                        start_shutdown();
                    return;
                }
                MLOG_DEBUG(mivraWorldGateLog,
                           QStringLiteral("successfully authenticated after pre mauth client"));
                MWSettings::instance()->clearPasswd();
                open_startup_gate();
            });
        if (started.type() != Error::NoError)
            MLOG_WARN(mivraWorldGateLog,
                      QStringLiteral("Re-login not started: %1").arg(started.toString()));
    } else {
        open_startup_gate();
    }
}

void MivraWorld::UpdateAvailiable(bool newversion, ClientVersion version)
{
    if (!newversion || !MWSettings::instance()->updatesAllowed())
        return;
    if (version.forced) {
        MLOG_INFO(mivraWorldGateLog, QStringLiteral("Forcing update as requested"));
        if (m_updater)
            m_updater->update();
        return;
    }
    if (m_windowManager)
        m_windowManager->updateAboutWindow(version.major,
                                           version.minor,
                                           version.hotfix,
                                           version.build,
                                           version.forced);
    // An offer comes back at the earliest 361 s after the last offer window
    // was opened or closed.
    if (update_deferred && now() - update_dialog_time < 361)
        return;
    if (update_dialog_visible) {
        MLOG_TRACE(mivraWorldGateLog, QStringLiteral("Already visible"));
        return;
    }
    if (m_updater)
        m_updater->stopChecking();
    MLOG_TRACE(mivraWorldGateLog,
               QStringLiteral("New version on interval. %1").arg(version.toString()));
    m_prompts->offerUpdate(version, [this](bool install) {
        if (install) {
            install_offered_update();
            return;
        }
        update_deferred = true;
        MLOG_TRACE(mivraWorldGateLog, QStringLiteral("Defering update... "));
    });
}

void MivraWorld::start_setup(std::function<void(Error)> callback)
{
    MWSettings::instance()->clearTokens();
    MLOG_TRACE(mivraWorldGateLog, QStringLiteral("starting setup"));
    const auto wrapper = [this, callback](Error error) {
        if (error.type() == Error::Cancelled) {
            MLOG_DEBUG(mivraWorldGateLog, QStringLiteral("setup was cancelled"));
        } else if (error.type() == Error::Incomplete) {
            // The helper told the user why; the program ends with a failure.
            MLOG_ERROR(mivraWorldGateLog,
                       QStringLiteral("setup did not complete: %1").arg(error.toString()));
        } else if (error.type() != Error::NoError) {
            MLOG_ERROR(mivraWorldGateLog,
                       QStringLiteral("unhandled error from setup wizard: %1")
                           .arg(error.toString()));
            m_prompts
                ->setupFailed(tr("%1 application error").arg(WhiteLabel::instance()->productName()),
                              error.toString());
        } else {
            MLOG_TRACE(mivraWorldGateLog, QStringLiteral("setup completed"));
            MWSettings *settings = MWSettings::instance();
            // The development edition is started from a build folder: it
            // starts with the session only when the user ticks the box.
            if (!WhiteLabel::isDevelopmentEdition())
                settings->setRunAtStartUp(true);
            settings->setupCompleted();
            // The set-up named the device after the upload engine was
            // configured: its requests carry the name from now on.
            mupl::update_config(
                {settings->devName(), QString::fromLatin1(ClientIdentity::user_agent())});
        }
        callback(error);
    };
    const Error started =
        login::instance()->start_initial_setup(WhiteLabel::instance()->brandCode(), wrapper);
    if (started.type() != Error::NoError)
        wrapper(started);
}

void MivraWorld::open_startup_gate()
{
    startup_gate_open = true;
    if (token_loaded)
        application_first_startup();
}

void MivraWorld::application_first_startup()
{
    MW_TRACE_SIGNATURE();
    if (shutdown_running())
        return;
    m_patch = std::make_shared<Patch>();
    Patch *patch = m_patch.get();
    connect(
        patch,
        &Patch::finished,
        patch,
        [this](Error error) {
            if (error.type() != Error::NoError)
                MLOG_WARN(mivraWorldGateLog,
                          QStringLiteral("Patch failed: %1").arg(error.toString()));
            if (token_valid) {
                if (!m_linksManager)
                    m_linksManager = std::make_unique<MNetworkAccessManager>();
                // Owned by the application object as well: one still running
                // when it goes is deleted with it.
                auto *task = Mftp::launch<Mftp::GetTask>(MWSettings::instance()->uname(),
                                                         m_linksManager.get(),
                                                         this);
                connect(
                    task,
                    &Mftp::NetworkRequest::finished,
                    task,
                    [this, task](int) {
                        startup_user_reply(task);
                        task->deleteLater();
                    },
                    Qt::DirectConnection);
                return;
            }
            MLOG_TRACE(mivraWorldGateLog, QStringLiteral("Started with token fail"));
            start_mnote();
            application_start_loop(Error(Error::AuthenticationError, QString()));
            handle_auth_error();
        },
        Qt::DirectConnection);
    patch->start();
}

void MivraWorld::install_offered_update()
{
    // The tray goes first: the installation ends this program.
    hide_tray_icon();
    if (m_updater)
        m_updater->update();
}

// Gone before the next source of a unity batch, which traces to its own logger.
#undef MW_TRACE_SIGNATURE
