// The remote side of the confirmation: the streamed listing of the sync
// area, its entries checked and taken into the remote picture.
#include "foundation/log/logger.h"
#include "foundation/uuid.h"
#include "mftp/stub.h"
#include "mftp/xml/modelistreader.h"
#include "mftp/xml/modeliststreamreader.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/filestate.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"
#include "sync/core/transforms/remotetransformer.h"
#include "sync/core/transforms/transform.h"
#include "sync/core/transforms/transformindex.h"
#include "sync/events/listedentry.h"
#include "sync/events/massremoval.h"
#include "sync/events/mconfirmstateevent.h"

#include <tuple>

namespace MSync {

namespace {

const Log::LoggerRef confirmStateEventListingLog("MCONF");

// The service path of a listed entry. The listing names entries below the
// user's device level ("/Sync/a"); a path that already begins at the user
// ("/<user>/Mivra/Sync/a") is taken as it is.
QString wholeRemotePath(const QString &devicePrefix, const QString &path)
{
    if (path.startsWith(devicePrefix)
        && (path.size() == devicePrefix.size() || path.at(devicePrefix.size()) == QLatin1Char('/')))
        return path;
    return devicePrefix + path;
}

} // namespace

void MConfirmStateEvent::startLoadingRemoteData()
{
    MLOG_TRACE(confirmStateEventListingLog, QStringLiteral("Getting list"));
    // The database's cached pages go before the listing is read, not with
    // the read of the files table (which keeps a few of them only): the
    // listing's entries then take the heap they held.
    if (m_context->database)
        m_context->database->releaseCache();
    const QString area = QStringLiteral("/%1/Mivra/Sync").arg(m_username);
    // Without a base of its own the stub puts the path below "/mfs".
    const QString address =
        m_context->address.isEmpty() ? area : m_context->address + QStringLiteral("/mfs") + area;
    Mftp::QStringHash parameters;
    parameters.insert(QStringLiteral("mode"), QStringLiteral("liststream"));
    m_cancel->append(m_context->stub->stream_and_process(address,
                                                         bound([this](const QByteArray &data,
                                                                      bool last,
                                                                      const Error &err) {
                                                             return listingChunk(data, last, err);
                                                         }),
                                                         parameters));
}

bool MConfirmStateEvent::listingChunk(const QByteArray &data, bool last, const Error &err)
{
    if (isAborted()) {
        fileListingCompleted(false);
        return false;
    }
    if (m_listingReturned) {
        // A listing already given up or complete takes nothing more.
        fileListingCompleted(false);
        return false;
    }
    if (err.type() != Error::NoError) {
        MLOG_WARN(confirmStateEventListingLog, QString::fromUtf8(data));
        MLOG_WARN(confirmStateEventListingLog,
                  QStringLiteral("Error for mode=liststream %1").arg(err.message()));
        m_error = err;
        fileListingCompleted(false);
        return false;
    }
    if (!data.isEmpty())
        m_listingComplete = m_listingParser->feed(data);
    const Error xmlError = m_listingParser->error();
    if (xmlError.type() != Error::NoError) {
        // Reading on would only waste the rest of a broken reply.
        MLOG_WARN(confirmStateEventListingLog,
                  QStringLiteral("Invalid result from mode=liststream [%1]")
                      .arg(xmlError.message()));
        m_error = xmlError;
        fileListingCompleted(false);
        return false;
    }
    takeListedFiles();
    if (!last)
        return true;
    const Mftp::ModeListStreamResult &result = *m_listingParser->result();
    // A reply cut short can be well-formed so far and still lack its end
    // and its totals: it is no listing.
    if (!m_listingComplete) {
        MLOG_WARN(confirmStateEventListingLog,
                  QStringLiteral("Invalid result from mode=liststream [%1]")
                      .arg(QStringLiteral("the listing ends early")));
        fileListingCompleted(false);
        return false;
    }
    if (result.fileCount != result.expectedFiles || result.folderCount != result.expectedFolders) {
        MLOG_WARN(confirmStateEventListingLog,
                  QStringLiteral("Invalid result from mode=liststream [%1] != (%2) || [%3] != (%4)")
                      .arg(result.fileCount)
                      .arg(result.expectedFiles)
                      .arg(result.folderCount)
                      .arg(result.expectedFolders));
        fileListingCompleted(false);
        return false;
    }
    // The accepted entries move up in place: the listing becomes the remote
    // picture's items, never held twice.
    std::deque<RemoteFileState> listed = std::exchange(m_listed, {});
    auto kept = listed.begin();
    for (auto entry = listed.begin(); entry != listed.end(); ++entry) {
        const QString remotePath = entry->remotePath;
        QString localPath;
        if (!acceptListedFile(remotePath, entry->size, localPath))
            continue;
        // One name below the two roots: held once for both paths.
        std::tie(entry->remotePath, entry->localPath) =
            Utf8Text::sharingRest(remotePath, localPath);
        if (kept != entry)
            *kept = std::move(*entry);
        ++kept;
    }
    listed.erase(kept, listed.end());
    RemoteStateSet &states = m_pictures.remote.states;
    if (states.isEmpty())
        states = RemoteStateSet(std::move(listed));
    else
        states.unite(RemoteStateSet(std::move(listed)));
    const QString prefix = QStringLiteral("/%1/Mivra").arg(m_username);
    for (const QString &folder : result.folders)
        gotFolder(wholeRemotePath(prefix, folder));
    fileListingCompleted(true);
    return true;
}

void MConfirmStateEvent::takeListedFiles()
{
    std::vector<Mftp::ModeListStreamFile> &files = m_listingParser->result()->files;
    const QString prefix = QStringLiteral("/%1/Mivra").arg(m_username);
    for (const Mftp::ModeListStreamFile &file : files) {
        RemoteFileState entry;
        entry.size = file.size;
        entry.revision = file.cr;
        entry.checksum = file.md5;
        entry.modified = file.modified;
        entry.created = file.created;
        entry.remotePath = wholeRemotePath(prefix, file.path);
        m_listed.push_back(std::move(entry));
    }
    files.clear();
}

bool MConfirmStateEvent::check_for_transform(const QString &path, bool isFolder)
{
    const transforms::transform_ptr tr = transforms::make_transform(path);
    if (!tr || tr->kind() == transforms::NoAction)
        return false;
    tr->setIsDir(isFolder);
    if (tr->isRefused() || toLocalPath(tr->transformed()).isEmpty()) {
        // No repair of this name stays a name in the sync area.
        transforms::index::instance()->report(path, transforms::refused_text());
        return true;
    }
    MLOG_WARN(confirmStateEventListingLog,
              QStringLiteral("%1 requires transform [%2]")
                  .arg(isFolder ? QStringLiteral("folder") : QStringLiteral("file"), path));
    // The transformer outlives this event: the callback keeps only text.
    transforms::add_remote_transform(tr, [description = tr->description()](const Error &err) {
        MLOG_DEBUG(confirmStateEventListingLog,
                   QStringLiteral("%1 : %2").arg(description, err.message()));
    });
    return true;
}

bool MConfirmStateEvent::acceptsListed(const QString &remotePath, const QString &localPath)
{
    if (!m_blackList)
        m_blackList = listingBlackList(m_context.get());
    return acceptsListedEntry(confirmStateEventListingLog, *m_blackList, remotePath, localPath);
}

bool MConfirmStateEvent::acceptListedFile(const QString &remotePath,
                                          qint64 size,
                                          QString &localPath)
{
    // The local form comes from the checked translation, whatever the
    // caller filled in; a path without one is never handed on, not even
    // to the transformer.
    localPath = toLocalPath(remotePath);
    if (localPath.isEmpty()) {
        acceptsListed(remotePath, localPath);
        return false;
    }
    if (check_for_transform(remotePath, false) || !acceptsListed(remotePath, localPath))
        return false;
    if (size < 0) {
        MLOG_WARN(confirmStateEventListingLog,
                  QStringLiteral("Dropping listed %1: no size").arg(remotePath));
        return false;
    }
    return true;
}

void MConfirmStateEvent::addFile(SyncManagerMessage::SyncFile sf)
{
    if (!acceptListedFile(sf.remotepath, sf.size, sf.localpath))
        return;
    switch (sf.state) {
    case SyncManagerMessage::SyncFile::Completed:
        m_pictures.remote.states.insert(RemoteFileState::fromRemote(sf));
        break;
    case SyncManagerMessage::SyncFile::Incomplete:
    case SyncManagerMessage::SyncFile::Corrupt: {
        if (!m_context->database)
            break;
        MSyncFile row = m_context->database->getFileByRemotePath(sf.remotepath);
        if (!row.isValid())
            break;
        MLOG_TRACE(confirmStateEventListingLog,
                   QStringLiteral("%1 file detected. reupload %2 %3?")
                       .arg(SyncManagerMessage::SyncFile::stateName(sf.state),
                            sf.remotepath,
                            sf.md5));
        if (row.state() == UpdatedFileState) {
            row.setState(DiscoveredFileState);
            if (!m_context->database->updateFile(row))
                MLOG_ERROR(confirmStateEventListingLog,
                           QStringLiteral("Unable to update file %1").arg(row.localPath()));
        }
        break;
    }
    default:
        break;
    }
}

void MConfirmStateEvent::gotFolder(QString remotePath)
{
    const QString &root = m_context->data->remote;
    if (remotePath.split(QLatin1Char('/')).size() < 5
        && remotePath.compare(root, Qt::CaseInsensitive) != 0) {
        MLOG_TRACE(confirmStateEventListingLog,
                   QStringLiteral("Ignoring sub 4 path %1").arg(remotePath));
        return;
    }
    const QString local = toLocalPath(remotePath);
    if (local.isEmpty()) {
        acceptsListed(remotePath, local);
        return;
    }
    if (check_for_transform(remotePath, true) || !acceptsListed(remotePath, local))
        return;
    m_pictures.remote.folders.insert(remotePath);
}

void MConfirmStateEvent::modelistresult(std::shared_ptr<Mftp::ModeListResult> result, Error err)
{
    if (err.type() != Error::NoError || !result) {
        m_error = err;
        MLOG_WARN(confirmStateEventListingLog,
                  QStringLiteral("ModeList error = %1").arg(err.message()));
        fileListingCompleted(false);
        return;
    }
    for (const std::vector<Mftp::File> *files : {&result->files, &result->incompleteFiles}) {
        for (const Mftp::File &file : *files) {
            if (!file.deleted)
                addFile(syncFileOfListed(file, toLocalPath(file.abspath)));
        }
    }
    for (const Mftp::ModeListFolder &folder : result->folders) {
        if (!folder.deleted)
            gotFolder(folder.path);
    }
    MLOG_TRACE(confirmStateEventListingLog,
               QStringLiteral("Got remote result %1")
                   .arg(QStringLiteral("Files: %1 Folders: %2")
                            .arg(result->fileCount)
                            .arg(result->folders.size())));
    fileListingCompleted(true);
}

void MConfirmStateEvent::fileListingCompleted(bool success)
{
    if (m_listingReturned) {
        MLOG_WARN(confirmStateEventListingLog, QStringLiteral("Duplicate return"));
        return;
    }
    m_listingReturned = true;
    // Nothing reads the listing's parser again (a late chunk stops at
    // m_listingReturned): its buffers and parse state go now, not with the
    // event after its follow-ups.
    m_listingParser.reset();
    if (!success) {
        MLOG_ERROR(confirmStateEventListingLog, QStringLiteral("Failed to get file listing"));
        m_failed = 1;
        // Nothing was compared: the database and the disk stay untouched.
        QMetaObject::invokeMethod(
            this,
            [this] { complete(); },
            Qt::QueuedConnection);
        return;
    }
    if (isAborted()) {
        MLOG_WARN(confirmStateEventListingLog,
                  QStringLiteral("Abort encountered in fileListingCompleted"));
        later(1000, [this] { finishEvent(); });
        return;
    }
    reconcile();
}

void MConfirmStateEvent::reconcile()
{
    RemotePicture &remote = m_pictures.remote;
    remote.folders.insert(m_context->data->remote);
    MLOG_DEBUG(confirmStateEventListingLog, QStringLiteral("Loading db"));
    bool loaded = loadDatabaseData();
    if (loaded) {
        MLOG_DEBUG(confirmStateEventListingLog, QStringLiteral("Loading fs"));
        loaded = loadFilesystemData();
    }
    if (!loaded) {
        // Half a picture compared with a whole one reads as changes that
        // never happened.
        MLOG_ERROR(confirmStateEventListingLog,
                   QStringLiteral("Unable to load the local state. Not comparing"));
        m_failed = 1;
        finishEvent();
        return;
    }
    MLOG_INFO(confirmStateEventListingLog, QStringLiteral("Processing"));
    keepAnsweredFiles();
    processData();
    logPlan();
    if (holdsMassRemoval())
        return;
    releasePictures();
    if (hasFollowUps()) {
        startProcessingEvents();
        return;
    }
    MLOG_INFO(confirmStateEventListingLog,
              QStringLiteral("UP TO DATE as per : %1")
                  .arg(uuid_timestamp(m_uuid).toString(QStringLiteral("dddd - hh:mm:ss:zzz"))));
    finishEvent();
}

} // namespace MSync
