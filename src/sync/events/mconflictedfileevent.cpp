#include "sync/events/mconflictedfileevent.h"

#include "foundation/conflictnames.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/muploadevent.h"

#include <QFileInfo>

namespace MSync {

namespace {

const Log::LoggerRef logger("MCFE");

} // namespace

MConflictedFileEvent::MConflictedFileEvent(const QString &remotePath, QObject *parent)
    : MAbstractEvent(QStringLiteral("MConflictedFileEvent"), parent)
    , m_remotePath(remotePath)
{}

void MConflictedFileEvent::setRemoteState(const RemoteFileState &state)
{
    m_remote = state;
    m_hasRemoteState = true;
}

bool MConflictedFileEvent::start()
{
    if (hasStarted())
        return false;
    setStarted();
    QMetaObject::invokeMethod(this, "resolve", Qt::QueuedConnection);
    return true;
}

bool MConflictedFileEvent::abortEvent()
{
    MLOG_TRACE(logger, QStringLiteral("Event aborting %1").arg(text()));
    setAborted();
    if (!m_inner)
        return true;
    if (!m_inner->abortEvent())
        return false;
    // The inner event has stopped and will not report: neither will this one.
    disconnect(m_inner.data(), nullptr, this, nullptr);
    m_inner->deleteLater();
    m_inner.clear();
    return true;
}

QString MConflictedFileEvent::text() const
{
    return QStringLiteral("CONFLICT %1").arg(m_remotePath);
}

void MConflictedFileEvent::resolve()
{
    // An aborted event answered that it would not report again.
    if (isAborted())
        return;
    m_localPath = toLocalPath(m_remotePath);
    if (!checkLocalForm(logger, m_remotePath, m_localPath)) {
        finish(false);
        return;
    }
    const QFileInfo local(m_localPath);
    const bool localFile = local.isFile() && !local.isSymLink();
    if (!m_hasRemoteState) {
        // The server still holds what was last synchronised: the local edit
        // is the only change.
        MLOG_TRACE(logger,
                   QStringLiteral("Server version unchanged, uploading %1").arg(m_localPath));
        runInner(new MUploadEvent(m_localPath, false), Step::Final);
        return;
    }
    if (!localFile) {
        MLOG_TRACE(logger, QStringLiteral("No local version, downloading %1").arg(m_localPath));
        runInner(new MDownloadEvent(downloadRecord(m_localPath)), Step::Final);
        return;
    }
    m_conflictPath = conflicted_path(m_localPath);
    while (path_exists(m_conflictPath))
        m_conflictPath = conflicted_path(m_conflictPath);
    MLOG_INFO(logger,
              QStringLiteral("Both versions changed %1: server version kept as %2")
                  .arg(m_localPath, m_conflictPath));
    // The row of the local path describes neither version any more; the
    // download records the server's version under the conflict name.
    if (!m_context->database->deleteFileByLocalPath(m_localPath)) {
        MLOG_ERROR(logger, QStringLiteral("Unable to clear row of %1").arg(m_localPath));
        finish(false);
        return;
    }
    runInner(new MDownloadEvent(downloadRecord(m_conflictPath)), Step::Download);
}

SyncManagerMessage::SyncFile MConflictedFileEvent::downloadRecord(const QString &localPath) const
{
    SyncManagerMessage::SyncFile file = m_remote.toSyncFile();
    file.remotepath = m_remotePath;
    file.localpath = localPath;
    file.name = m_remotePath.section(QLatin1Char('/'), -1);
    return file;
}

void MConflictedFileEvent::runInner(MAbstractEvent *inner, Step step)
{
    m_step = step;
    m_inner = inner;
    connect(inner, &MAbstractEvent::eventCompleted, this, &MConflictedFileEvent::innerCompleted);
    if (!inner->start()) {
        disconnect(inner, nullptr, this, nullptr);
        inner->deleteLater();
        m_inner.clear();
        finish(false);
    }
}

void MConflictedFileEvent::innerCompleted()
{
    if (!m_inner)
        return;
    MAbstractEvent *inner = m_inner.data();
    m_inner.clear();
    disconnect(inner, nullptr, this, nullptr);
    const bool ok = inner->succeeded();
    addNotices(inner->notices());
    inner->deleteLater();
    if (!ok || isAborted() || m_step == Step::Final) {
        finish(ok && !isAborted());
        return;
    }
    // The server's version is safe on disk under the conflict name. Its row
    // ties it to the server's path, which the local version is about to
    // take: the copy goes up as a file of its own instead.
    if (!m_context->database->deleteFileByLocalPath(m_conflictPath)) {
        MLOG_ERROR(logger, QStringLiteral("Unable to clear row of %1").arg(m_conflictPath));
        finish(false);
        return;
    }
    auto *upload = new MUploadEvent(m_localPath, false);
    upload->addFile(m_conflictPath);
    runInner(upload, Step::Final);
}

void MConflictedFileEvent::finish(bool ok)
{
    m_succeeded = ok;
    MLOG_TRACE(logger,
               QStringLiteral("%1 %2").arg(text(),
                                           ok ? QStringLiteral("resolved")
                                              : QStringLiteral("failed")));
    completeLater();
}

} // namespace MSync
