// The conflicted-file event's handling of a real conflict: the download of
// the server's version, or its copy under the conflict name followed by the
// upload of the local file.
#include "foundation/conflictnames.h"
#include "foundation/filesystem.h"
#include "mftp/mnote/mnotification.h"
#include "mftp/stub.h"
#include "mftp/xml/file.h"
#include "mftp/xml/xmlinput.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"
#include "sync/events/conflicteventlog.h"
#include "sync/events/localversioncheck.h"
#include "sync/events/mconflictedfileevent.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/muploadevent.h"
#include "upload/uploaddata.h"
#include "upload/uploadstub.h"

#include <QXmlStreamReader>

namespace MSync {

void MConflictedFileEvent::startHandlingConflict()
{
    const MSyncFile row = m_context->database->getFileByLocalPath(m_localFile.absoluteFilePath());
    if (row.isValid() && row.state() == DownloadingFileState) {
        MLOG_TRACE(conflictLog, QStringLiteral("File is downloading... do that instead"));
        download(row);
        return;
    }
    // A blocked download is taken up again only over the very version the
    // row recorded: an edit made meanwhile is kept beside the service's.
    if (row.isValid() && row.state() == BlockedFileState
        && LocalVersionCheck::fileAgainst(m_localFile.absoluteFilePath(), row)
               == LocalVersionCheck::File::AsRecorded) {
        download(row);
        return;
    }
    MLOG_TRACE(conflictLog, QStringLiteral("Normal conflict..."));
    postConflictCopy();
}

void MConflictedFileEvent::download(const MSyncFile &row)
{
    MNote::MNotification notification(3, row.remotePath());
    notification.setMd5(m_expectedChecksum);
    notification.setSize(m_remoteSize);
    notification.setModified(m_remoteModified);
    notification.setCreated(m_remoteCreated);
    notification.setRevision(int(m_remoteRevision));
    notification.setUser(m_context->data->username);
    notification.setAgent(m_context->data->username);
    m_downloadEvent = new MDownloadEvent(notification, this);
    connect(m_downloadEvent,
            &MAbstractEvent::eventCompleted,
            this,
            &MConflictedFileEvent::downloadCompleted);
    m_downloadEvent->start();
    MLOG_TRACE(conflictLog, QStringLiteral("Started event %1").arg(m_downloadEvent->text()));
}

bool MConflictedFileEvent::isTaken(const QString &remotePath) const
{
    const QString local = toLocalPath(remotePath);
    return local.isEmpty() || path_exists(local) || QFileInfo(local).isSymLink()
           || m_context->database->getFileByRemotePath(remotePath).isValid();
}

bool MConflictedFileEvent::takeFreeName()
{
    while (isTaken(m_conflictPath)) {
        const QString next = conflicted_path(m_conflictPath);
        if (toLocalPath(next).isEmpty()) {
            MLOG_WARN(conflictLog, QStringLiteral("No conflict name for %1").arg(m_remotePath));
            return false;
        }
        m_conflictPath = next;
    }
    return true;
}

void MConflictedFileEvent::postConflictCopy()
{
    // The copy never lands on a name the sync folder or the database holds,
    // nor on one the service holds: a copy by hash would replace that
    // file's content on the service. Every device names its conflict copies
    // alike, so another one may have kept a version under this very name a
    // moment ago, not here yet.
    if (!takeFreeName()) {
        finish(false);
        return;
    }
    if (!m_context->stub) {
        sendConflictCopy();
        return;
    }
    m_nameCheck = m_context->stub->get_and_process(
        m_conflictPath, bound([this](const QByteArray &reply, const Error &error) {
            m_nameCheck.reset();
            if (isAborted())
                return;
            bool held = false;
            bool keptThere = false;
            bool known = error.type() == Error::DoesNotExist;
            if (error.type() == Error::NoError) {
                // Only an answer read whole tells: a deleted file frees the
                // name, anything else there (a file, a folder) holds it.
                QXmlStreamReader reader;
                Mftp::setReplyBody(reader, reply);
                if (reader.readNextStartElement()) {
                    known = true;
                    if (reader.name() == QLatin1String("file")) {
                        const Mftp::File file(reader);
                        known = !reader.hasError();
                        held = !file.deleted;
                        keptThere = held && !m_expectedChecksum.isEmpty()
                                    && file.currentRevision().md5.compare(m_expectedChecksum,
                                                                          Qt::CaseInsensitive)
                                           == 0;
                    } else {
                        held = true;
                    }
                }
            }
            if (!known) {
                // Not known to be free: the next confirmation meets the
                // conflict again.
                MLOG_WARN(conflictLog,
                          QStringLiteral("Unable to ask the service for %1: %2")
                              .arg(m_conflictPath,
                                   error.type() == Error::NoError
                                       ? QStringLiteral("an answer that cannot be read")
                                       : error.toString()));
                finish(false);
                return;
            }
            if (!held) {
                sendConflictCopy();
                return;
            }
            if (keptThere) {
                // This very version was kept under that name already (by
                // this computer before it was stopped mid-conflict, or by
                // another device): a second copy would only repeat it.
                MLOG_INFO(conflictLog,
                          QStringLiteral("The service's version of %1 is kept as %2 already")
                              .arg(m_remotePath, m_conflictPath));
                m_conflictCopied = true;
                uploadLocalVersion();
                return;
            }
            if (++m_namesAsked >= MaxNamesAsked) {
                MLOG_WARN(conflictLog,
                          QStringLiteral("No free conflict name for %1").arg(m_remotePath));
                finish(false);
                return;
            }
            MLOG_DEBUG(conflictLog,
                       QStringLiteral("The service holds %1 already").arg(m_conflictPath));
            m_conflictPath = conflicted_path(m_conflictPath);
            postConflictCopy();
        }));
}

void MConflictedFileEvent::sendConflictCopy()
{
    const auto root = mupl::make_root(m_context->data->local, m_context->data->remote);
    const QString localConflictPath = toLocalPath(m_conflictPath);
    auto data = mupl::make_uploaddata(root, localConflictPath);
    // The upload engine's form of the path: from the sync folder's own
    // section on, without the user and device sections.
    data->remote = m_conflictPath.section(QLatin1Char('/'), 3);
    data->size = m_remoteSize;
    data->checksum = m_expectedChecksum.toLower();
    data->modified = m_remoteModified;
    data->created = m_remoteCreated;
    m_uploader = MUploadEvent::sharedStub();
    m_copyConnection =
        connect(m_uploader.get(),
                &mupl::uploadstub::finished,
                this,
                [this, localConflictPath](std::shared_ptr<mupl::uploadrequest> request,
                                          Error error) {
                    conflictCopyFinished(request, error, localConflictPath);
                });
    MLOG_TRACE(conflictLog,
               QStringLiteral("Keeping the server's version of %1 as %2")
                   .arg(m_remotePath, m_conflictPath));
    m_uploader->post(data);
}

void MConflictedFileEvent::conflictCopyFinished(const std::shared_ptr<mupl::uploadrequest> &request,
                                                const Error &error,
                                                const QString &localConflictPath)
{
    const QString reported = request && request->data ? request->data->local : QString();
    if (reported.normalized(QString::NormalizationForm_C)
        != localConflictPath.normalized(QString::NormalizationForm_C)) {
        MLOG_WARN(conflictLog,
                  QStringLiteral("no-match: [%1] != [%2]").arg(reported, localConflictPath));
        return;
    }
    disconnect(m_copyConnection);
    m_conflictCopied = error.type() == Error::NoError;
    if (!m_conflictCopied) {
        // The server's version has no other copy: the local file must not
        // replace it. The next confirmation meets the conflict again.
        MLOG_WARN(conflictLog,
                  QStringLiteral("Unable to keep the server's version as %1: %2")
                      .arg(m_conflictPath, error.toString()));
        finish(false);
        return;
    }
    uploadLocalVersion();
}

void MConflictedFileEvent::uploadLocalVersion()
{
    // Forced: the row may say the local bytes were uploaded, while the path
    // on the service holds the version just kept (a service that holds the
    // local bytes there already makes no new version of them).
    m_uploadEvent = new MUploadEvent(m_localFile.absoluteFilePath(), true, this);
    connect(m_uploadEvent,
            &MAbstractEvent::eventCompleted,
            this,
            &MConflictedFileEvent::uploadCompleted);
    m_uploadEvent->start();
}

void MConflictedFileEvent::uploadCompleted()
{
    if (!m_uploadEvent)
        return;
    m_uploadSucceeded = m_uploadEvent->succeeded();
    addNotices(m_uploadEvent->notices());
    MLOG_TRACE(conflictLog,
               QStringLiteral("Upload completed %1 : %2")
                   .arg(m_uploadEvent->text(), m_uploadSucceeded ? "OK" : "FAILED"));
    finish(m_uploadSucceeded && m_conflictCopied);
}

void MConflictedFileEvent::downloadCompleted()
{
    if (!m_downloadEvent)
        return;
    MDownloadEvent *download = m_downloadEvent;
    m_downloadEvent = nullptr;
    MLOG_TRACE(conflictLog,
               QStringLiteral("Download was completed for conflicted file... %1")
                   .arg(download->text()));
    addNotices(download->notices());
    finish(download->succeeded());
    download->deleteLater();
}

} // namespace MSync
