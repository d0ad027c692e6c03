// The share command: a local folder of the sync area shared on the service
// from the desktop, and the share pages opened on the web.

#include "foundation/log/logger.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/launch.h"
#include "mftp/tasks/sharetasks.h"
#include "sync/core/eventfactory.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/shareregistry.h"
#include "sync/core/syncsetup.h"

#include <QUrlQuery>
#include <QtDebug>

#include <functional>
#include <memory>

namespace MSync {

namespace {

const Log::LoggerRef syncManagerShareLog("MSMW");

// One share request under way: its access manager and task, kept until a
// later turn of the loop after its end so that neither goes from inside
// the task's own signal. A child of the sync manager, so a request still
// open when the manager goes is cancelled with it.
class ShareRequestRun : public QObject
{
public:
    using Done = std::function<void(const QString &shareId, const Error &error)>;

    ShareRequestRun(const QString &remotePath, Done done, QObject *parent)
        : QObject(parent)
        , m_data(std::make_shared<Mftp::CreateShareRequestData>())
        , m_network(std::make_unique<MNetworkAccessManager>())
        , m_done(std::move(done))
    {
        m_data->path = remotePath;
        m_task.reset(Mftp::launch<Mftp::CreateSharedFolderTask>(m_data, m_network.get()));
        connect(m_task.get(), &Mftp::NetworkRequest::finished, this, [this] { finished(); });
    }

private:
    void finished()
    {
        m_task->disconnect(this);
        Error error(Error::ErrorType(m_data->errorCode), m_data->errorMessage);
        QString shareId;
        if (error.type() == Error::NoError) {
            shareId = m_data->reply ? m_data->reply->uuid : QString();
            if (shareId.isEmpty())
                error = Error(Error::XmlError, QStringLiteral("No share in the share reply"));
        }
        const Done done = std::move(m_done);
        deleteLater();
        done(shareId, error);
    }

    std::shared_ptr<Mftp::CreateShareRequestData> m_data;
    std::unique_ptr<MNetworkAccessManager> m_network;
    std::unique_ptr<Mftp::CreateSharedFolderTask> m_task;
    Done m_done;
};

} // namespace

// The dotted class name of the service's error for a path it does not hold.
const char *const MSyncManager::NoSuchPathError = "mivra.fs.exception.NoSuchPathException";

void MSyncManager::GotShareCommand(QStringList paths)
{
    if (!paths.isEmpty())
        SharePathsRequest(paths.first());
}

void MSyncManager::GotViewOnlineCommand(QStringList paths)
{
    QStringList remote;
    // A backslash is a byte of a name here, never a separator to drop.
    for (const QString &path : paths)
        remote.append(m_context ? m_context->toRemotePath(path) : QString());
    MLOG_TRACE(syncManagerShareLog,
               QStringLiteral("User wants to view the following file/folder online %1")
                   .arg(remote.value(0)));
}

void MSyncManager::SharePathsRequest(QString localpath)
{
    // The path as the user picked it: a backslash is a byte of a name, and
    // taking it for a separator would share another folder.
    const QString remotePath = m_context ? m_context->toRemotePath(localpath) : QString();
    qDebug() << Q_FUNC_INFO << localpath << "=>" << remotePath;
    ShareRegistry *registry = shares();
    const QString title = tr("Unable to share folder");
    if (!registry) {
        MLOG_WARN(syncManagerShareLog,
                  QStringLiteral("No share of %1: sync does not run").arg(localpath));
        return;
    }
    if (remotePath.isEmpty()) {
        // Nothing to ask the service for: the path is not in the sync area.
        emit sync_error(title,
                        tr("The folder could not be shared. It is not inside the sync folder."));
        return;
    }
    QString related;
    if (registry->findRelatedShare(localpath, related)) {
        const QString where =
            related.size() < localpath.size()
                ? tr("The folder you attempted to share is inside the shared folder '%1'.")
                : tr("The folder you attempted to share already contains the shared folder '%1'.");
        emit sync_error(title,
                        where.arg(related) + QStringLiteral("\n\n")
                            + tr("Nested sharing is not possible"));
        return;
    }
    if (registry->isSharedFolder(localpath)) {
        MLOG_TRACE(syncManagerShareLog, QStringLiteral("Getting %1").arg(localpath));
        GotViewShareCommand(registry->sharedFolder(localpath));
        return;
    }
    MLOG_TRACE(syncManagerShareLog, QStringLiteral("Share initiated for %1").arg(localpath));
    new ShareRequestRun(
        remotePath,
        [this, localpath, remotePath](const QString &shareId, const Error &error) {
            shareRequestFinished(localpath, remotePath, shareId, error);
        },
        this);
}

void MSyncManager::shareRequestFinished(const QString &localPath,
                                        const QString &remotePath,
                                        const QString &shareId,
                                        const Error &error)
{
    const QString title = tr("Unable to share folder");
    if (error.type() != Error::NoError) {
        MLOG_ERROR(syncManagerShareLog,
                   QStringLiteral("Unable to complete share request %1").arg(error.toString()));
        if (error.toString().contains(QLatin1String(NoSuchPathError)))
            emit sync_error(title,
                            tr("The folder could not be shared. It has not yet been synchronized "
                               "to the server.\n\nPlease try again later"));
        else
            emit sync_error(title, error.toString());
        return;
    }
    ShareRegistry *registry = shares();
    const SharedFolder share(shareId, localPath, remotePath, userName(), QStringList());
    if (registry && !registry->isSharedFolder(localPath)) {
        if (registry->addShare(share))
            MLOG_TRACE(syncManagerShareLog,
                       QStringLiteral("Added share after completed share request! %2 - %1")
                           .arg(remotePath, localPath));
        else
            MLOG_ERROR(syncManagerShareLog,
                       QStringLiteral("Unable to add locally shared folder to state etc.."));
    } else if (m_verbose) {
        MLOG_TRACE(syncManagerShareLog,
                   QStringLiteral("Add share folder request returned slower the mnote confirm!"));
    }
    openSharePage(QStringLiteral("/share/newFolderShare"), shareId);
}

void MSyncManager::GotViewShareCommand(MSync::SharedFolder folder)
{
    openSharePage(QStringLiteral("/share/edit"), folder.shareId());
}

void MSyncManager::openSharePage(const QString &page, const QString &shareId)
{
    QUrl url(QStringLiteral("https://") + m_portalHost + page);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uuid"), shareId);
    url.setQuery(query);
    MLOG_TRACE(syncManagerShareLog, QStringLiteral("OPEN SHARE URL: %1").arg(url.toString()));
    emit openUrl(url);
}

ShareRegistry *MSyncManager::shares() const
{
    if (!m_context || !m_context->sharedFolders || !m_factory)
        return nullptr;
    return m_factory->shareRegistry(m_context->sharedFolders);
}

QString MSyncManager::userName() const
{
    return m_context && m_context->data ? m_context->data->username : QString();
}

} // namespace MSync
