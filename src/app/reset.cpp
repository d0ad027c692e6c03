#include "app/reset.h"

#include "auth/mauth.h"
#include "auth/store.h"
#include "foundation/appdata.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/privatedir.h"
#include "foundation/platform/shellutil.h"
#include "foundation/settings/mwsettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

const Log::LoggerRef resetLog("MW");

// A development build run by the tests must not end the test that calls
// it: "off" leaves the written script unstarted.
bool scriptDisabled()
{
#if defined(MIVRA_DEV_EDITION) && MIVRA_DEV_EDITION
    return qEnvironmentVariable("MIVRA_DEV_RESET_SCRIPT") == QLatin1String("off");
#else
    return false;
#endif
}

} // namespace

// Outside any namespace, as Qt's resource initialisation requires.
static void initResetResource()
{
    Q_INIT_RESOURCE(reset);
}

void resetMivraEvent::doReset(std::function<void()> afterSignOut)
{
    if (!afterSignOut)
        afterSignOut = run_reset_script;
    shellutil::clear_sync_shell_folder();
    std::shared_ptr<mauth::store> store = mauth::get_store();
    // The callback holds the handle until the manager reports the sign-out.
    store->logout([store, afterSignOut] {
        qDebug() << "resetMivraEvent::doReset signed out" << store.get();
        afterSignOut();
    });
}

void run_reset_script()
{
    MLOG_WARN(resetLog, QStringLiteral("Application reset requested"));
    // The script is run by its path: only in a folder that nobody else can
    // write to or swap a link into.
    const QString folder = temp_dir();
    if (!PrivateDir::ensure(folder)) {
        qDebug() << "MReset - create tmp path failed" << QDir(folder).absolutePath();
        return;
    }
    qDebug() << "MReset - tmp path OK";

    initResetResource();
    QFile resource(QStringLiteral(":/reset/mivra-reset.sh"));
    if (!resource.open(QIODevice::ReadOnly)) {
        qDebug() << "MReset - Unable to read the reset script";
        return;
    }
    const QByteArray text = resource.readAll();
    const QString scriptPath = folder + QStringLiteral("/unlink.sh");
    if (path_exists(scriptPath)) {
        qDebug() << "MReset - Removed existing unlink file";
        remove_path(scriptPath, true);
    }
    // Written fresh: never into a file someone else left there.
    QFile script(scriptPath);
    if (!script.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qDebug() << "MReset - Error opening script file for writing. aborting";
        return;
    }
    const qint64 written = script.write(text);
    if (written != text.size() || !script.flush()) {
        qDebug() << "MReset - Error writing to script file" << written << text.size();
        script.close();
        remove_path(scriptPath, true);
        return;
    }
    qDebug() << "MReset - Wrote script file file" << written << text.size();
    script.close();

    // The values travel as arguments, never inside the script's text.
    QStringList arguments = {QStringLiteral("/bin/sh"),
                             scriptPath,
                             QString::number(QCoreApplication::applicationPid()),
                             app_data_dir(),
                             MWSettings::instance()->storeFileName(),
                             QCoreApplication::applicationFilePath()};
#if defined(MIVRA_DEV_EDITION) && MIVRA_DEV_EDITION
    // Under tools/run the service lives only as long as tools/run's own run
    // of the program: tools/run starts the program again, never the script.
    const QString handoff = qEnvironmentVariable("MIVRA_DEV_RESET_HANDOFF");
    if (!handoff.isEmpty())
        arguments << handoff;
#endif
    if (scriptDisabled()) {
        MLOG_WARN(resetLog, QStringLiteral("Reset script not started (development run)"));
        return;
    }
    QString program = QStandardPaths::findExecutable(QStringLiteral("setsid"));
    if (program.isEmpty())
        program = arguments.takeFirst();
    if (!QProcess::startDetached(program, arguments, folder))
        qDebug() << "MReset - Unable to start the reset script";
}
