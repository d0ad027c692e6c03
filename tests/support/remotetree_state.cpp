// The remote tree kept on disk: the standalone test service's devices,
// folders, files and accounts outlive the service, a SIGKILL included.
#include "support/remotetree.h"
#include "support/statefile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace TestSupport {

namespace {

QJsonObject revisionJson(const RemoteTree::Revision &revision)
{
    return {{QStringLiteral("number"), revision.number},
            {QStringLiteral("md5"), QString::fromLatin1(revision.md5)},
            {QStringLiteral("size"), double(revision.size)},
            {QStringLiteral("created"), double(revision.created)},
            {QStringLiteral("modified"), double(revision.modified)},
            {QStringLiteral("content"), revision.content}};
}

RemoteTree::Revision revisionOf(const QJsonObject &object)
{
    RemoteTree::Revision revision;
    revision.number = object.value(QStringLiteral("number")).toInt(1);
    revision.md5 = object.value(QStringLiteral("md5")).toString().toLatin1();
    revision.size = qint64(object.value(QStringLiteral("size")).toDouble());
    revision.created = qint64(object.value(QStringLiteral("created")).toDouble());
    revision.modified = qint64(object.value(QStringLiteral("modified")).toDouble());
    revision.content = object.value(QStringLiteral("content")).toString();
    return revision;
}

QJsonObject flags(const QMap<QString, bool> &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QMap<QString, bool> flagsOf(const QJsonObject &object)
{
    QMap<QString, bool> map;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        map.insert(it.key(), it.value().toBool());
    return map;
}

} // namespace

bool replaceFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray fresh = target + ".new";
    ::unlink(fresh.constData());
    const int fd = ::open(fresh.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return false;
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            ::close(fd);
            ::unlink(fresh.constData());
            return false;
        }
        done += written;
    }
    if (::close(fd) != 0 || ::rename(fresh.constData(), target.constData()) != 0) {
        ::unlink(fresh.constData());
        return false;
    }
    return true;
}

bool readStateFile(const QString &path, QJsonObject *state, QString *error)
{
    *state = QJsonObject();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError) {
        *error = parse.errorString();
        return false;
    }
    *state = document.object();
    return true;
}

bool RemoteTree::setStateFile(const QString &path, QString *error)
{
    QMutexLocker locker(&m_mutex);
    QJsonObject state;
    if (!readStateFile(path, &state, error))
        return false;
    if (!state.isEmpty()) {
        const QJsonObject devices = state.value(QStringLiteral("devices")).toObject();
        for (auto it = devices.constBegin(); it != devices.constEnd(); ++it)
            m_devices.insert(it.key(), it.value().toString());
        m_mountpoints = flagsOf(state.value(QStringLiteral("mountpoints")).toObject());
        m_folders = flagsOf(state.value(QStringLiteral("folders")).toObject());
        const QJsonObject files = state.value(QStringLiteral("files")).toObject();
        for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
            const QJsonObject object = it.value().toObject();
            File entry;
            entry.setCurrent(revisionOf(object.value(QStringLiteral("current")).toObject()));
            entry.complete = object.value(QStringLiteral("complete")).toBool(true);
            entry.deleted = object.value(QStringLiteral("deleted")).toBool();
            entry.shared = object.value(QStringLiteral("shared")).toBool();
            for (const QJsonValue &earlier : object.value(QStringLiteral("earlier")).toArray())
                entry.earlier.append(revisionOf(earlier.toObject()));
            m_files.insert(it.key(), entry);
        }
        const QJsonObject shares = state.value(QStringLiteral("shares")).toObject();
        for (auto it = shares.constBegin(); it != shares.constEnd(); ++it) {
            const QJsonObject object = it.value().toObject();
            m_shares.insert(it.key(),
                            {object.value(QStringLiteral("path")).toString(),
                             object.value(QStringLiteral("owner")).toString(),
                             object.value(QStringLiteral("title")).toString()});
        }
        const QJsonObject accounts = state.value(QStringLiteral("accounts")).toObject();
        for (auto it = accounts.constBegin(); it != accounts.constEnd(); ++it) {
            const QJsonObject object = it.value().toObject();
            Account account;
            account.username = object.value(QStringLiteral("username")).toString();
            for (const QJsonValue &device : object.value(QStringLiteral("devices")).toArray())
                account.devices << device.toString();
            account.withCreatedDevices = object.value(QStringLiteral("withCreatedDevices")).toBool();
            account.capacity = qint64(object.value(QStringLiteral("capacity")).toDouble());
            m_accounts.insert(it.key(), account);
        }
        m_tokens = state.value(QStringLiteral("tokens")).toInt();
        m_contents = qint64(state.value(QStringLiteral("contents")).toDouble());
    }
    m_stateFile = path;
    saveLocked();
    return true;
}

void RemoteTree::persist() const
{
    QMutexLocker locker(&m_mutex);
    saveLocked();
}

void RemoteTree::saveLocked() const
{
    if (m_stateFile.isEmpty())
        return;
    QJsonObject devices;
    for (auto it = m_devices.cbegin(); it != m_devices.cend(); ++it)
        devices.insert(it.key(), it.value());
    QJsonObject files;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        QJsonArray earlier;
        for (const Revision &revision : it->earlier)
            earlier.append(revisionJson(revision));
        files.insert(it.key(),
                     QJsonObject{{QStringLiteral("current"), revisionJson(it->current())},
                                 {QStringLiteral("complete"), it->complete},
                                 {QStringLiteral("deleted"), it->deleted},
                                 {QStringLiteral("shared"), it->shared},
                                 {QStringLiteral("earlier"), earlier}});
    }
    QJsonObject shares;
    for (auto it = m_shares.cbegin(); it != m_shares.cend(); ++it)
        shares.insert(it.key(),
                      QJsonObject{{QStringLiteral("path"), it->path},
                                  {QStringLiteral("owner"), it->owner},
                                  {QStringLiteral("title"), it->title}});
    QJsonObject accounts;
    for (auto it = m_accounts.cbegin(); it != m_accounts.cend(); ++it)
        accounts.insert(it.key(),
                        QJsonObject{{QStringLiteral("username"), it->username},
                                    {QStringLiteral("devices"),
                                     QJsonArray::fromStringList(it->devices)},
                                    {QStringLiteral("withCreatedDevices"), it->withCreatedDevices},
                                    {QStringLiteral("capacity"), double(it->capacity)}});
    const QJsonObject state{{QStringLiteral("devices"), devices},
                            {QStringLiteral("mountpoints"), flags(m_mountpoints)},
                            {QStringLiteral("folders"), flags(m_folders)},
                            {QStringLiteral("files"), files},
                            {QStringLiteral("shares"), shares},
                            {QStringLiteral("accounts"), accounts},
                            {QStringLiteral("tokens"), m_tokens},
                            {QStringLiteral("contents"), double(m_contents)}};
    if (!replaceFile(m_stateFile, QJsonDocument(state).toJson(QJsonDocument::Compact)))
        qWarning("remote tree: cannot write %s", qUtf8Printable(m_stateFile));
}

} // namespace TestSupport
