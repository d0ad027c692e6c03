#include "sync/core/syncsetup.h"

#include "foundation/filesystem.h"
#include "foundation/platform/fileops.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Written to a fresh private file beside the target, flushed and renamed
    // over it: a failed write never leaves a truncated state file, and a
    // link planted at the state file's name is replaced, never followed.
    const QString temporary = Platform::temporarySibling(path);
    const QByteArray native = Platform::nativePath(temporary);
    const int fd = ::open(native.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    const QByteArray bytes = toJson();
    QFile file;
    bool ok = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)
              && file.write(bytes) == bytes.size() && file.flush() && ::fsync(fd) == 0;
    if (file.isOpen())
        file.close();
    else
        ::close(fd);
    ok = ok && ::rename(native.constData(), Platform::nativePath(path).constData()) == 0;
    if (!ok) {
        ::unlink(native.constData());
        return false;
    }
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
    const int fd = ::open(Platform::nativePath(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const QJsonObject object = QJsonDocument::fromJson(file.read(64 * 1024)).object();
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
