/*
 * Restores a remote folder in two stages: a streamed listing, then one inner download for the
 * files it names. start opens the stream, listingChunk feeds the reader, and the last chunk passes
 * the result to modelistresult, which makes the folders and collects the files.
 * fileListingCompleted then either fails, starts the download, or finishes at once when there is
 * no file to fetch. With a download running, the outcome comes from downloadCompleted.
 * m_listingHandled lets the listing be acted on once, and m_download is set only while there is an
 * inner download to ask or cancel.
 */
#include "sync/events/mrestoreevent.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "mftp/mnote/mnotification.h"
#include "mftp/stub.h"
#include "mftp/xml/modelistreader.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msynccontext.h"
#include "sync/events/listedentry.h"
#include "sync/events/mdownloadevent.h"

namespace MSync {

namespace {

const Log::LoggerRef restoreEventLog("MRSE");

} // namespace

MRestoreEvent::MRestoreEvent(const MNote::MNotification &notification, QObject *parent)
    : MRestoreEvent(notification.from(), notification.uuid(), parent)
{
    m_origin = notification.origin();
}

// m_name is cut from m_localPath, which works because the header declares m_localPath first. An
// empty local path is fine here: split still yields one empty section, so last() has something to
// return.
MRestoreEvent::MRestoreEvent(const QString &remotePath, const MUuid &uuid, QObject *parent)
    : MAbstractEvent(QStringLiteral("MRestoreEvent"), parent)
    , m_reader(std::make_unique<Mftp::ModeListReader>())
    , m_localPath(toLocalPath(remotePath))
    , m_remotePath(remotePath)
    , m_relativeParentPath(relativeParentPath(remotePath))
    , m_name(m_localPath.split(QLatin1Char('/')).last())
    , m_uuid(uuid)
{}

// The stream may still be running when the event is deleted, so its handle is cancelled here too,
// not just in abortEvent.
MRestoreEvent::~MRestoreEvent()
{
    if (m_cancel && !m_cancel->isCancelled())
        m_cancel->cancel();
}

bool MRestoreEvent::start()
{
    if (hasStarted())
        return false;
    // Without a local form, a context or a stub no request is sent; m_succeeded is still false, so
    // the event counts as failed.
    if (!checkLocalForm(restoreEventLog, m_remotePath, m_localPath) || !m_context
        || !m_context->stub)
        return startAndCompleteLater();
    setStarted();
    MLOG_TRACE(restoreEventLog, QStringLiteral("Getting list"));
    Mftp::QStringHash parameters;
    parameters.insert(QStringLiteral("mode"), QStringLiteral("list"));
    m_cancel = m_context->stub->stream_and_process(m_remotePath,
                                                   bound([this](const QByteArray &data,
                                                                bool last,
                                                                const Error &err) {
                                                       return listingChunk(data, last, err);
                                                   }),
                                                   parameters);
    return true;
}

bool MRestoreEvent::listingChunk(const QByteArray &data, bool last, const Error &err)
{
    // Chunks that arrive after the listing was handled are refused, so they can neither feed the
    // reader nor complete the event twice.
    if (m_listingHandled)
        return false;
    if (!data.isEmpty())
        m_reader->feed(data);
    // Between chunks only the reader's state matters: once it has hit an error, returning false
    // gives the stream up early.
    if (!last)
        return m_reader->error().type() == Error::NoError;
    // The reader's own failure says more than the cancel that followed it.
    Error result = m_reader->error();
    if (result.type() == Error::NoError)
        result = err;
    // A stream can end without a transfer error and still stop in the middle of the listing. That
    // is turned into an error here, so modelistresult does not take a partial listing for the
    // whole folder.
    if (result.type() == Error::NoError && !m_reader->isComplete())
        result = Error(Error::XmlError, QStringLiteral("The listing ended early"));
    // This may complete the event, whose receiver may delete it, so no member is touched
    // afterwards.
    modelistresult(m_reader->result(), result);
    return false;
}

// Returning true tells the queue that the event has stopped; the queue then deletes it, and the
// inner download goes with it as its child.
bool MRestoreEvent::abortEvent()
{
    MLOG_TRACE(restoreEventLog, QStringLiteral("Event aborting"));
    setAborted();
    if (m_cancel && !m_cancel->isCancelled())
        m_cancel->cancel();
    if (m_download)
        m_download->abortEvent();
    return true;
}

QString MRestoreEvent::text() const
{
    return QStringLiteral("Restore : %1 >> %2 >> %3")
        .arg(m_remotePath, m_localPath, m_relativeParentPath);
}

// Until the listing has named a file there is no inner download, so the event covers nothing; the
// other questions below answer the same way.
bool MRestoreEvent::covers(const QString &path) const
{
    return m_download && m_download->covers(path);
}

bool MRestoreEvent::coversUnder(const QString &folder) const
{
    return m_download && m_download->coversUnder(folder);
}

bool MRestoreEvent::coversPair(const QString &first, const QString &second) const
{
    return m_download && m_download->coversPair(first, second);
}

bool MRestoreEvent::cancelUnder(const QString &folder)
{
    return m_download && m_download->cancelUnder(folder);
}

void MRestoreEvent::modelistresult(std::shared_ptr<Mftp::ModeListResult> result, Error err)
{
    if (m_listingHandled || !result)
        return;
    m_listingHandled = true;
    const bool success = err.type() == Error::NoError;
    // A failed listing makes nothing: what it held so far is no image of the
    // folder.
    if (!success) {
        MLOG_WARN(restoreEventLog, QStringLiteral("%1: %2").arg(text(), err.message()));
    } else {
        // Must be set before the loops, because accepts refuses every entry while there is no
        // black list.
        m_blackList = listingBlackList(m_context.get());
        for (const Mftp::ModeListFolder &folder : result->folders) {
            if (!folder.deleted)
                gotFolder(folder.path);
        }
        // Files listed as incomplete are fetched just like the others; entries marked deleted are
        // left out of both lists, as with the folders above.
        for (const std::vector<Mftp::File> *files : {&result->files, &result->incompleteFiles}) {
            for (const Mftp::File &file : *files) {
                if (!file.deleted)
                    gotFile(syncFileOfListed(file, toLocalPath(file.abspath)));
            }
        }
        MLOG_TRACE(restoreEventLog,
                   QStringLiteral("Restore data gathered: %1 folders and %2 files")
                       .arg(result->folders.size())
                       .arg(result->files.size() + result->incompleteFiles.size()));
    }
    fileListingCompleted(success);
}

bool MRestoreEvent::accepts(const QString &remotePath, const QString &localPath) const
{
    // For a restored folder /s/a, /s/a/x passes, while /s/a itself and /s/ab do not. An empty
    // local path skips this test and is left to acceptsListedEntry.
    if (!localPath.isEmpty() && !is_path_inside(m_localPath + QLatin1Char('/'), localPath))
        return false;
    return m_blackList && acceptsListedEntry(restoreEventLog, *m_blackList, remotePath, localPath);
}

void MRestoreEvent::gotFolder(QString remotepath)
{
    const QString local = toLocalPath(remotepath);
    if (!accepts(remotepath, local) || !m_context || !m_context->folderCache)
        return;
    if (!m_context->folderCache->hasFolder(local))
        m_context->folderCache->ensureFolderId(local);
}

void MRestoreEvent::gotFile(SyncManagerMessage::SyncFile sf)
{
    if (!accepts(sf.remotepath, sf.localpath))
        return;
    // The inner download is made with the first accepted file. A null m_download after the listing
    // therefore means that there is nothing to fetch.
    if (!m_download) {
        m_download = new MDownloadEvent(this);
        m_download->setNotificationUuid(m_uuid);
    }
    m_download->addFile(sf);
}

void MRestoreEvent::fileListingCompleted(bool success)
{
    if (!success || isAborted()) {
        MLOG_TRACE(restoreEventLog,
                   QStringLiteral("Failed to get file listing. Returning failure"));
        m_succeeded = false;
        completeLater();
        return;
    }
    if (m_download) {
        MLOG_TRACE(restoreEventLog,
                   QStringLiteral("Got %1 files... starting").arg(m_download->fileCount()));
        // Connected before the start, since an event may complete inside start and that completion
        // would otherwise be lost.
        connect(m_download,
                &MAbstractEvent::eventCompleted,
                this,
                &MRestoreEvent::downloadCompleted);
        m_download->start();
        return;
    }
    // accepts admits only entries below the restored folder, so the folder itself is made here
    // when no file brings it along.
    if (m_context && m_context->folderCache && !m_context->folderCache->hasFolder(m_localPath))
        m_context->folderCache->ensureFolderId(m_localPath);
    m_succeeded =
        m_context && m_context->folderCache && m_context->folderCache->hasFolder(m_localPath);
    emit eventCompleted();
}

void MRestoreEvent::downloadCompleted()
{
    // Only the inner download's own signal counts. A direct call has no sender and is ignored as
    // well.
    if (!m_download || sender() != m_download) {
        MLOG_TRACE(restoreEventLog, QStringLiteral("invalid event returned"));
        return;
    }
    // Cleared before the completion is reported, so covers and cancelUnder no longer reach a
    // finished download; the result and notices are copied out while it still exists.
    MDownloadEvent *download = m_download;
    m_download = nullptr;
    m_succeeded = download->succeeded();
    addNotices(download->notices());
    // The queue may delete this event inside eventCompleted; the download,
    // still inside its own emission, must outlive that.
    download->setParent(nullptr);
    download->deleteLater();
    emit eventCompleted();
}

} // namespace MSync
