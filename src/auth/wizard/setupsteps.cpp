/*
 * Turns the wizard's JSON payloads into set-up work and reports each outcome as an Error. The
 * device step starts a network task and answers when that finishes, while the backup and sync
 * steps call functions installed beforehand through set_setup_hooks() and fail with InvalidState
 * when theirs is empty. The device step belongs before the backup step, which reads the device
 * name that the device step stores in clientstate. The sync step returns its result directly and
 * records the folder in the settings only once set-up and saving have both succeeded.
 */
#include "auth/wizard/setupsteps.h"

#include "auth/clientstate.h"
#include "foundation/log/logger.h"
#include "foundation/platform/shellutil.h"
#include "foundation/settings/mwsettings.h"
#include "mftp/request/launch.h"
#include "mftp/request/requestcore.h"
#include "mftp/serverpath.h"
#include "mftp/tasks/mountpointtasks.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

const Log::LoggerRef setupStepsLog("LOGIN");

SetupHooks &hooks()
{
    // A function-local static is built on first use, so hooks can be installed from other start-up
    // code whatever the order of static initialisation.
    static SetupHooks installed;
    return installed;
}

// Works on its by-value copy, so the caller's text stays as it was: "C:\Users\a" comes back as
// "C:/Users/a".
QString slashed(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

void set_setup_hooks(SetupHooks installed)
{
    // Replaces the whole set: a member left empty in the new value is empty afterwards, even if an
    // earlier call had filled it.
    hooks() = std::move(installed);
}

const SetupHooks &setup_hooks()
{
    return hooks();
}

QMultiHash<int, DefaultExclude> default_excludes()
{
    static const char *const variables[] = {"WINDIR",
                                            "ProgramFiles(x86)",
                                            "ProgramFiles",
                                            "ALLUSERSPROFILE",
                                            "APPDATA",
                                            "LOCALAPPDATA",
                                            "TEMP"};
    static const char *const patterns[] = {"*/iPhoto Library/Previews*",
                                           "*/iPhoto Library/Thumbnails*",
                                           "*.aplibrary/Previews*",
                                           "*.aplibrary/Thumbnails*",
                                           "*.photoslibrary/Previews*",
                                           "*.photoslibrary/Thumbnails*",
                                           "*.photolibrary/Previews*",
                                           "*.photolibrary/Thumbnails*",
                                           "*/iPhoto Library/iPod Photo Cache*",
                                           "*/iPhoto Library/Auto Import*",
                                           "*/iPhoto Library/Import*",
                                           "*/iPhoto Library/Data*",
                                           "*/iPhoto Library/Contents*",
                                           "*/Thumb32Segment.data",
                                           "*/Thumb64Segment.data",
                                           "*/ThumbJPGSegment.data"};
    // QMultiHash::values(key) lists the newest insertion first: insert in
    // reverse so that it lists the table in its own order.
    QList<DefaultExclude> ordered;
    // The values are read from the environment on each call and brought to "/" separators, the
    // form that the folder paths in backupFolders() also get.
    for (const char *name : variables)
        ordered << slashed(qEnvironmentVariable(name));
    for (const char *pattern : patterns)
        ordered << QString::fromLatin1(pattern);
    QMultiHash<int, DefaultExclude> table;
    // Walking backwards makes the WINDIR entry the last one inserted, and therefore the first that
    // values(-1) returns.
    for (auto it = ordered.crbegin(); it != ordered.crend(); ++it)
        table.insert(-1, *it);
    return table;
}

namespace setupsteps {

void device(const QJsonObject &payload,
            std::shared_ptr<MNetworkAccessManager> manager,
            Answer answer)
{
    MLOG_DEBUG(setupStepsLog, QStringLiteral("connecting device"));
    ServerPath path{QString(), QString(), QString()};
    path.device = payload.value(QStringLiteral("devicename")).toString();
    path.displayName = payload.value(QStringLiteral("displayname")).toString();
    path.deviceType = QStringLiteral("LAPTOP");
    path.clientId = MWSettings::instance()->clientId();
    // The task gets only a raw pointer to the manager, so something else has to keep the manager
    // alive until the request is done.
    auto *task = Mftp::launch<Mftp::CreateDeviceTask>(path, manager.get());
    const QString deviceName = path.device;
    // The manager travels with the request: it must outlive it.
    QObject::connect(task,
                     &Mftp::NetworkRequest::finished,
                     task,
                     [task, manager, deviceName, answer](int) {
                         const Error error = task->requestError();
                         if (error.type() != Error::NoError) {
                             MLOG_WARN(setupStepsLog,
                                       QStringLiteral("device connect error: %1")
                                           .arg(error.toString()));
                             answer(error);
                         } else {
                             MLOG_DEBUG(setupStepsLog,
                                        QStringLiteral("device connected: %1").arg(deviceName));
                             const std::shared_ptr<clientstate> state = clientstate::instance();
                             // Stored only on success, so a failed request leaves the known device
                             // name alone. The default name is then read back from the state,
                             // which keeps the two the same.
                             state->setDeviceName(deviceName);
                             Mftp::set_default_device_name(state->deviceName().toUtf8());
                             answer(Error());
                         }
                         // The lambda runs inside the task's own signal, so deletion has to wait
                         // for the event loop.
                         task->deleteLater();
                     });
}

void backupFolders(const QJsonObject &payload, Answer answer)
{
    QList<DefaultFolder> folders;
    // A missing or non-array "folders" value gives an empty array, and the hook is then still
    // called, with no folders.
    const QJsonArray list = payload.value(QStringLiteral("folders")).toArray();
    for (const QJsonValue &element : list) {
        const QJsonObject entry = element.toObject();
        DefaultFolder folder;
        // Taken before the append, so the first entry gets 0 and the third gets 2. An element that
        // is not an object still takes a position, with empty name and path.
        folder.kind = folders.size();
        folder.name = entry.value(QStringLiteral("name")).toString();
        folder.path = slashed(entry.value(QStringLiteral("path")).toString());
        folders << folder;
    }
    const int count = folders.size();
    MLOG_DEBUG(setupStepsLog, QStringLiteral("adding %1 backup folders").arg(count));
    // Captures by value because the hook may call it after this function has returned. The failure
    // path without a hook uses it too, so both paths log and answer in the same way.
    const auto done = [count, answer](Error error) {
        if (error.type() != Error::NoError)
            MLOG_WARN(setupStepsLog,
                      QStringLiteral("error adding backup folders: %1").arg(error.toString()));
        else
            MLOG_DEBUG(setupStepsLog, QStringLiteral("added %1 backup folders").arg(count));
        answer(error);
    };
    const SetupHooks &installed = setup_hooks();
    if (!installed.backupSetup) {
        done(Error(Error::InvalidState, QStringLiteral("No backup set-up available")));
        return;
    }
    const std::shared_ptr<clientstate> state = clientstate::instance();
    installed.backupSetup(state->deviceName(),
                          clientstate::databaseDirectory(),
                          folders,
                          default_excludes(),
                          done);
}

Error syncFolder(const QJsonObject &payload)
{
    const std::shared_ptr<clientstate> state = clientstate::instance();
    MWSettings *settings = MWSettings::instance();
    SyncRequest request;
    request.username = state->username();
    // The sync folder has a fixed place under the account's root: the user name "u1" gives
    // "/u1/Mivra/Sync".
    request.remote = QStringLiteral("/") + request.username + QStringLiteral("/Mivra/Sync");
    request.local = payload.value(QStringLiteral("local")).toString();
    request.appdata = clientstate::databaseDirectory();
    request.databasepath = settings->syncDbPath();
    MLOG_DEBUG(setupStepsLog, QStringLiteral("setting up sync in %1").arg(request.local));

    const SetupHooks &installed = setup_hooks();
    if (!installed.syncSetup)
        return Error(Error::InvalidState, QStringLiteral("No sync set-up available"));
    const SyncOutcome outcome = installed.syncSetup(request);
    // The error is tested before the saved flag, because saving is only tried after success; the
    // other order would report a set-up failure as a failure to save.
    if (outcome.error.type() != Error::NoError) {
        MLOG_WARN(setupStepsLog,
                  QStringLiteral("sync setup error: %1").arg(outcome.error.toString()));
        return outcome.error;
    }
    // Set-up worked but its state file was not written. This counts as a failure, and the settings
    // below stay untouched.
    if (!outcome.saved) {
        MLOG_WARN(setupStepsLog, QStringLiteral("sync setup save error %1").arg(outcome.stateFile));
        return Error(QCoreApplication::translate("login", "Unable to persist syncdata."));
    }
    // From here on nothing returns an error, so the three settings change together or not at all.
    settings->setSyncSetup(true);
    settings->setSyncEnabled(true);
    settings->setSyncLocalLocation(request.local);
    MLOG_TRACE(setupStepsLog,
               QStringLiteral("sync setup completed! %1").arg(QString::fromUtf8(outcome.json)));
    // Comes last, so the shell gets a folder entry only for a sync that is set up and recorded.
    shellutil::setup_sync_shell_folder(request.local, setupStepsLog);
    MLOG_DEBUG(setupStepsLog, QStringLiteral("sync setup in %1").arg(request.local));
    return Error();
}

} // namespace setupsteps
