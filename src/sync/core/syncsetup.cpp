#include "sync/core/syncsetup.h"

#include "foundation/filesystem.h"
#include "foundation/platform/fileops.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace MSync {

syncdata::syncdata(QString remote_,
                   QString local_,
                   QString username_,
                   QString appdata_,
                   QString databasepath_)
    : remote(std::move(remote_))
    , local(std::move(local_))
    , username(std::move(username_))
    , appdata(std::move(appdata_))
    , databasepath(std::move(databasepath_))
{}

QByteArray syncdata::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("username"), username);
    object.insert(QStringLiteral("remote"), remote);
    object.insert(QStringLiteral("local"), local);
    object.insert(QStringLiteral("appdata"), appdata);
    object.insert(QStringLiteral("databasepath"), databasepath);
    return QJsonDocument(object).toJson();
}

bool syncdata::save(const QString &path) const
{
    // A failed write never leaves a truncated state file, and a link planted
    // at the state file's name is replaced, never followed.
    if (!Platform::writePrivateFile(path, toJson()).ok())
        return false;
    set_hidden(path);
    return true;
}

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

bool syncdata::load(const QString &path)
{
    // Only a regular file is a state file: a link is not followed, and a
    // pipe planted at the name does not block the read.
    QByteArray bytes;
    if (!Platform::readPrivateFile(path, 64 * 1024, &bytes).ok())
        return false;
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    QString *fields[] = {&remote, &local, &username, &appdata, &databasepath};
    const char *keys[] = {"remote", "local", "username", "appdata", "databasepath"};
    QString values[5];
    for (int i = 0; i < 5; ++i) {
        values[i] = object.value(QLatin1String(keys[i])).toString();
        // Older state files have no database path; it is filled in later.
        if (values[i].isEmpty() && fields[i] != &databasepath)
            return false;
    }
    for (int i = 0; i < 5; ++i)
        *fields[i] = values[i];
    return true;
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
