#pragma once

#include "mftp/filemetadata.h"
#include "mftp/tasks/accountrequest.h"
#include "mftp/xml/file.h"
#include "mftp/xml/folder.h"

namespace Mftp {

// Changes to the remote tree of a mountpoint, each a form POST with an empty
// body to "/<user>" + the item's remote path (ServerPath::remotePath) under
// "/mfs". A task lives on the thread that launched it (see mftp/request/launch.h); its
// owner reads the record and the error after finished(id) and deletes it.

// Creates the remote folder of a local folder ("mkDir"); never retried.
class CreateFolderTask : public AccountRequest
{
    Q_OBJECT

public:
    CreateFolderTask(const ServerPath &root,
                     const QString &folderPath,
                     MNetworkAccessManager *manager,
                     QObject *parent = nullptr);

    QString describe() const override;
    Error start() override;
    void parseData(const QByteArray &body) override;
    bool retry() override { return false; }
    const Folder &result() const { return m_folder; }

private:
    QString m_folderPath;
    Folder m_folder;
};

// What the two deletes share: an item the service no longer has (404), or
// whose name holds a control character the service refuses (400), counts as
// deleted.
class DeleteRequest : public AccountRequest
{
    Q_OBJECT

public:
    void afterReply() override;

protected:
    DeleteRequest(const ServerPath &root,
                  const QString &localItemPath,
                  MNetworkAccessManager *manager,
                  QObject *parent);

    Error sendDelete(const QString &parameter);
    QString remoteItemPath() const { return serverPath().remotePath(m_localItemPath); }

private:
    QString m_localItemPath;
};

// Deletes the remote folder of a local folder ("dlDir").
class DeleteDirTask : public DeleteRequest
{
    Q_OBJECT

public:
    DeleteDirTask(const ServerPath &root,
                  const QString &folderPath,
                  MNetworkAccessManager *manager,
                  QObject *parent = nullptr);

    QString describe() const override;
    Error start() override;
    void parseData(const QByteArray &body) override;
    const Folder &result() const { return m_folder; }

private:
    Folder m_folder;
};

// Deletes the remote file of a local file ("dl").
class DeleteFileTask : public DeleteRequest
{
    Q_OBJECT

public:
    DeleteFileTask(const ServerPath &root,
                   const FileMetaData &file,
                   MNetworkAccessManager *manager,
                   QObject *parent = nullptr);

    QString describe() const override;
    Error start() override;
    void parseData(const QByteArray &body) override;
    const File &result() const { return m_record; }

private:
    FileMetaData m_file;
    File m_record;
};

// Moves or renames a file ("mv") or folder ("mvDir") to the target's
// remote path; the reply must name exactly that place (letter case
// included), else InvalidState (20). Never retried.
class MoveTask : public AccountRequest
{
    Q_OBJECT

public:
    MoveTask(const ServerPath &root,
             const QString &source,
             const QString &target,
             bool isFolder,
             MNetworkAccessManager *manager,
             QObject *parent = nullptr);

    QString describe() const override;
    Error start() override;
    void parseData(const QByteArray &body) override;
    bool retry() override { return false; }

    // "/<user>" + the remote paths; known once the task has started.
    const QString &sourcePath() const { return m_sourcePath; }
    const QString &targetPath() const { return m_targetPath; }

private:
    QString m_source;
    QString m_target;
    bool m_isFolder;
    QString m_sourcePath;
    QString m_targetPath;
};

} // namespace Mftp
