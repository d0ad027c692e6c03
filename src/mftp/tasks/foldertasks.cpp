/*
 * Creates, deletes and moves remote items, each by a POST with an empty body and one parameter
 * that names the operation. Each start() ends in a callback given to withUserName(), where the
 * user's name completes the path. The parseData() methods then compare the returned record with
 * what was asked and set an error when it does not confirm the change. The deletes also override
 * afterReply(), which turns certain refusals into success because the item is gone anyway.
 */
#include "mftp/tasks/foldertasks.h"

#include "foundation/log/logger.h"
#include "foundation/text.h"
#include "mftp/xml/xmlinput.h"

#include <QXmlStreamReader>

namespace Mftp {

namespace {

const Log::LoggerRef folderTasksLog("MFTPR");

// Works for a type that can be constructed from a QXmlStreamReader, here Folder and File. The
// reader lives only for this call, so a record must be complete when its constructor returns.
template<typename Record>
Record readRecord(const QByteArray &body)
{
    QXmlStreamReader reader;
    setReplyBody(reader, body);
    return Record(reader);
}

// No slash is put between the two parts, so remotePath has to begin with one: "u1" and "/mfs/a"
// give "/u1/mfs/a".
QString userPath(const QString &user, const QString &remotePath)
{
    return QLatin1Char('/') + user + remotePath;
}

} // namespace

CreateFolderTask::CreateFolderTask(const ServerPath &root,
                                   const QString &folderPath,
                                   MNetworkAccessManager *manager,
                                   QObject *parent)
    : AccountRequest(root, manager, parent)
    , m_folderPath(folderPath)
{}

QString CreateFolderTask::describe() const
{
    return QStringLiteral("CreateDir %1").arg(serverPath().remoteRoot());
}

Error CreateFolderTask::start()
{
    if (isBusy())
        return setError(Error::AlreadyStarted);
    return withUserName([this](const QString &user) {
        const QString path = userPath(user, serverPath().remotePath(m_folderPath));
        return sendAuthorizedPost(makeRequest(path,
                                              {{QStringLiteral("mkDir"), QStringLiteral("true")}},
                                              true),
                                  QByteArray());
    });
}

void CreateFolderTask::parseData(const QByteArray &body)
{
    m_folder = readRecord<Folder>(body);
    // A reply may describe the folder and still mark it as deleted; the folder is then not usable,
    // so the task fails although the service answered.
    if (m_folder.deleted)
        setError(Error(Error::Incomplete, QStringLiteral("Folder is deleted")));
}

DeleteRequest::DeleteRequest(const ServerPath &root,
                             const QString &localItemPath,
                             MNetworkAccessManager *manager,
                             QObject *parent)
    : AccountRequest(root, manager, parent)
    , m_localItemPath(localItemPath)
{}

Error DeleteRequest::sendDelete(const QString &parameter)
{
    if (isBusy())
        return setError(Error::AlreadyStarted);
    // The parameter is captured by value, so the callback does not depend on the caller's string
    // still existing when it runs.
    return withUserName([this, parameter](const QString &user) {
        const QString path = userPath(user, remoteItemPath());
        return sendAuthorizedPost(makeRequest(path, {{parameter, QStringLiteral("true")}}, true),
                                  QByteArray());
    });
}

// Decides by the HTTP status alone. For a status other than 404 and 400 the error stays as it is,
// including one that parseData() set because the record was not marked deleted.
void DeleteRequest::afterReply()
{
    const QString remote = remoteItemPath();
    if (httpStatus() == 404) {
        setError(Error()); // already gone
        return;
    }
    if (httpStatus() != 400)
        return;
    // The service refuses names with control characters that it cannot have
    // stored in the first place: nothing is left to delete.
    const int index = find_invalid_ascii(remote);
    // With no such character in the path the 400 has some other cause, and its error must stand.
    if (index < 0)
        return;
    MLOG_INFO(folderTasksLog,
              QStringLiteral("Assuming delete ok based on illegal ascii in uri[%1] @ idx[%2]")
                  .arg(remote)
                  .arg(index));
    // An empty Error replaces the refusal, so the owner sees a successful delete. The log entry
    // above is then the only trace of the 400.
    setError(Error());
}

DeleteDirTask::DeleteDirTask(const ServerPath &root,
                             const QString &folderPath,
                             MNetworkAccessManager *manager,
                             QObject *parent)
    : DeleteRequest(root, folderPath, manager, parent)
{}

QString DeleteDirTask::describe() const
{
    return QStringLiteral("DeleteDir %1").arg(serverPath().remoteRoot());
}

Error DeleteDirTask::start()
{
    return sendDelete(QStringLiteral("dlDir"));
}

// An empty body counts as success and leaves m_folder as it was. DeleteFileTask makes no such
// exception: there the record itself has to say that the file is deleted.
void DeleteDirTask::parseData(const QByteArray &body)
{
    if (body.isEmpty())
        return;
    m_folder = readRecord<Folder>(body);
    if (!m_folder.deleted)
        setError(Error(Error::Incomplete, QStringLiteral("Folder was not deleted")));
}

DeleteFileTask::DeleteFileTask(const ServerPath &root,
                               const FileMetaData &file,
                               MNetworkAccessManager *manager,
                               QObject *parent)
    : DeleteRequest(root, file.localPath, manager, parent)
    , m_file(file)
{}

QString DeleteFileTask::describe() const
{
    return QStringLiteral("DeleteFile %1").arg(remoteItemPath());
}

Error DeleteFileTask::start()
{
    return sendDelete(QStringLiteral("dl"));
}

void DeleteFileTask::parseData(const QByteArray &body)
{
    m_record = readRecord<File>(body);
    if (!m_record.deleted)
        setError(Error(Error::Incomplete, QStringLiteral("File was not deleted")));
}

MoveTask::MoveTask(const ServerPath &root,
                   const QString &source,
                   const QString &target,
                   bool isFolder,
                   MNetworkAccessManager *manager,
                   QObject *parent)
    : AccountRequest(root, manager, parent)
    , m_source(source)
    , m_target(target)
    , m_isFolder(isFolder)
{}

// Both paths are filled in by start(), so a description taken earlier shows them empty.
QString MoveTask::describe() const
{
    return QStringLiteral("Move %1 > %2").arg(m_sourcePath, m_targetPath);
}

Error MoveTask::start()
{
    if (isBusy())
        return setError(Error::AlreadyStarted);
    return withUserName([this](const QString &user) {
        // Kept in members because parseData() compares the reply with the target path, and
        // describe() and the accessors report both.
        m_sourcePath = userPath(user, serverPath().remotePath(m_source));
        m_targetPath = userPath(user, serverPath().remotePath(m_target));
        const QString parameter = m_isFolder ? QStringLiteral("mvDir") : QStringLiteral("mv");
        // The source is the request's own path and the target travels as the parameter's value,
        // with the same "/<user>" prefix: a file move posts to "/u1/mfs/a" with mv = "/u1/mfs/b".
        return sendAuthorizedPost(makeRequest(m_sourcePath, {{parameter, m_targetPath}}, true),
                                  QByteArray());
    });
}

void MoveTask::parseData(const QByteArray &body)
{
    QString returned;
    if (m_isFolder) {
        const Folder folder = readRecord<Folder>(body);
        // The record gives the parent path and the name apart: "/u1/mfs" and "b" join to
        // "/u1/mfs/b", which has to equal m_targetPath character for character.
        returned = folder.path + QLatin1Char('/') + folder.name;
    } else {
        const File file = readRecord<File>(body);
        returned = file.path + QLatin1Char('/') + file.name;
    }
    if (returned == m_targetPath)
        return;
    const QString kind = m_isFolder ? QStringLiteral("The returned folder-path ")
                                    : QStringLiteral("The returned file-path ");
    // The message carries both paths, so a difference in letter case alone can be seen from the
    // error.
    setError(Error(Error::InvalidState,
                   kind + returned + QStringLiteral(" is not the expected path ") + m_targetPath));
}

} // namespace Mftp
