#include "sync/core/syncsetup.h"

#include "foundation/filesystem.h"

namespace MSync {

SyncSetup::SyncSetup(QObject *parent)
    : QObject(parent)
{}

Error SyncSetup::start(std::shared_ptr<syncdata> data)
{
    if (!data || data->local.isEmpty())
        return Error(Error::InvalidState, QStringLiteral("No sync folder given"));
    if (!make_path(data->local))
        return Error(QStringLiteral("Unable to create sync folder %1").arg(data->local));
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
    if (outcome.error.type() == Error::NoError)
        outcome.saved = data->save(outcome.stateFile);
    outcome.json = data->toJson();
    return outcome;
}

} // namespace MSync
