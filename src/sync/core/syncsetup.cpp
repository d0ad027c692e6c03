#include "sync/core/syncsetup.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/privatedir.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"

#include <QFileInfo>

namespace MSync {

namespace {

const Log::LoggerRef syncSetupLog("SyncSetup");

// Removes the file at path when something is there; a folder or anything
// that will not go is a failure.
bool clearFile(const QString &path)
{
    return !path_exists(path) || delete_path(path);
}

} // namespace

SyncSetup::SyncSetup(QObject *parent)
    : QObject(parent)
{}

Error SyncSetup::start(std::shared_ptr<syncdata> data)
{
    if (!data || data->local.isEmpty() || data->databasepath.isEmpty())
        return Error(Error::InvalidState, QStringLiteral("No sync folder given"));
    if (!clearFile(data->databasepath))
        return Error(Error::AlreadyExists, QStringLiteral("Unable to clear old db file"));
    const QString stateFile = syncStateFilePath(data->local);
    if (!clearFile(stateFile))
        return Error(Error::AlreadyExists, QStringLiteral("Unable to clear old syncstate file"));

    // The context, its database and its cache live for this call only.
    const auto context = std::make_shared<msynccontext>(data);
    struct Release
    {
        msynccontext *context;
        ~Release() { context->reset(); }
    } release{context.get()};
    context->database =
        std::make_shared<MDao::MSyncDatabase>(data->databasepath, static_cast<QObject *>(nullptr));
    context->ignoreList = std::make_shared<MIgnoreList>();
    // A first set-up may come before anything else made the data folder's
    // database folder; it is the user's own, like the database.
    const QString dbFolder = QFileInfo(data->databasepath).absolutePath();
    if ((!path_exists(dbFolder) && !PrivateDir::ensureOwn(dbFolder)) || !context->database->load())
        return Error(Error::DatabaseError, QStringLiteral("Invalid database"));

    if (!path_exists(data->local) && !make_path(data->local)) {
        MLOG_ERROR(syncSetupLog,
                   QStringLiteral("Could not create folder folder %1").arg(data->local));
        return Error(Error::DoesNotExist, QStringLiteral("Unable to create folder"));
    }

    context->folderCache = std::make_shared<MSyncFolderCache>(context);
    if (!context->folderCache->initRoot(
            SyncFolderRecord(QFileInfo(data->local), data, data->remote)))
        return Error(Error::DatabaseError, QStringLiteral("Unable to insert sync root folder"));

    if (!data->save(stateFile))
        return Error(Error::CannotCreate, QStringLiteral("Could not save syncstate"));
    MLOG_DEBUG(syncSetupLog,
               QStringLiteral("Sync folder set up: %1").arg(QString::fromUtf8(data->toJson())));
    return Error();
}

QString syncStateFilePath(const QString &folder)
{
    return folder + QStringLiteral("/.mivracloudsyncstate");
}

FolderSetupOutcome setUpFolder(std::shared_ptr<syncdata> data)
{
    FolderSetupOutcome outcome;
    outcome.stateFile = syncStateFilePath(data->local);
    SyncSetup setup;
    outcome.error = setup.start(data);
    // The set-up wrote the state file; written again, it is known to be there.
    if (outcome.error.type() == Error::NoError)
        outcome.saved = data->save(outcome.stateFile);
    outcome.json = data->toJson();
    return outcome;
}

} // namespace MSync
