#pragma once

#include "mftp/tasks/accountrequest.h"
#include "mftp/xml/filelistreader.h"
#include "mftp/xml/modelistreader.h"
#include "mftp/xml/sharedfolderlistreader.h"

#include <memory>

namespace Mftp {

// Listings of the service, each a GET with the bearer token. A task lives on
// the thread that launched it (see mftp/request/launch.h); its owner keeps the shared
// result and reads the task's error after finished(id). A reply that is not
// well-formed XML leaves the result as far as it was read.

// The stored tree below a local folder in one reply ("mode" = "list"), with
// folder paths of another user's sync tree moved into this user's own. The
// listing must hold the files and folders that the reply headers
// "path_list_total_files" and "path_list_total_folders" announce, else the
// task fails (code 3) and its result is not to be trusted. 330 idle seconds.
class ModeListTask : public AccountRequest
{
    Q_OBJECT

public:
    ModeListTask(const QString &folderPath,
                 const ServerPath &root,
                 MNetworkAccessManager *manager,
                 QObject *parent = nullptr);

    QString describe() const override;
    Error start() override;
    void parseData(const QByteArray &body) override;
    void afterReply() override;
    std::shared_ptr<ModeListResult> result() const { return m_reader.result(); }

private:
    QString m_folderPath;
    ModeListReader m_reader;
};

// The files of the backup root whose upload is not complete ("mode" = "ic").
// 60 idle seconds.
class IncompleteFilesTask : public AccountRequest
{
    Q_OBJECT

public:
    IncompleteFilesTask(const ServerPath &root,
                        MNetworkAccessManager *manager,
                        QObject *parent = nullptr);

    QString describe() const override;
    Error start() override;
    void parseData(const QByteArray &body) override;
    std::shared_ptr<FileList> result() const { return m_reader.result(); }

private:
    FileListReader m_reader;
};

// The account's shared folders through the REST API
// ("/rest/webrest/<user>/action/listFolderShares"). 10 idle seconds.
class listFolderSharesTask : public AccountRequest
{
    Q_OBJECT

public:
    explicit listFolderSharesTask(MNetworkAccessManager *manager, QObject *parent = nullptr);

    QString describe() const override;
    Error start() override;
    void parseData(const QByteArray &body) override;
    std::shared_ptr<SharedFolderList> result() const { return m_reader.result(); }

private:
    SharedFolderListReader m_reader;
};

} // namespace Mftp
