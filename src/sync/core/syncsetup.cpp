#include "sync/core/syncsetup.h"

#include "foundation/filesystem.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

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
    // Written beside the target and renamed over it once complete: a failed
    // write never leaves a truncated state file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = toJson();
    if (file.write(bytes) != bytes.size() || !file.commit())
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject object = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    QString *fields[] = {&remote, &local, &username, &appdata, &databasepath};
    const char *keys[] = {"remote", "local", "username", "appdata", "databasepath"};
    QString values[5];
    for (int i = 0; i < 5; ++i) {
        values[i] = object.value(QLatin1String(keys[i])).toString();
        if (values[i].isEmpty())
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
