// The remote move event's work on this computer's uploads that the service
// stored at the old path after the move, and on the blocks below it.
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/uuid.h"
#include "mftp/stub.h"
#include "mftp/xml/file.h"
#include "mftp/xml/modelistreader.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/blocks/blockmatcher.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/mmoveevent.h"
#include "sync/events/muploadevent.h"
#include "sync/events/servicelisting.h"

#include <QSet>

#include <algorithm>

namespace MSync {

namespace {

const Log::LoggerRef moveEventLateLog("MMVER");

// A remote path as the service compares it.
QString serviceForm(const QString &path)
{
    // Normalizes to NFC and folds case, so a letter with a combining accent equals its composed
    // form and "/Docs/A.txt" equals "/docs/a.txt". The result is for comparing only; requests keep
    // the path as it was spelled.
    return path.normalized(QString::NormalizationForm_C).toCaseFolded();
}

QString parentOf(const QString &path)
{
    // "/a/b/c.txt" gives "/a/b", and "/a" gives an empty string, so a loop that climbs with this
    // ends.
    return path.section(QLatin1Char('/'), 0, -2);
}

} // namespace

std::vector<MMoveEvent::Late> MMoveEvent::lateUploads() const
{
    std::vector<Late> late;
    const auto add = [&](const QString &oldLocal,
                         const QString &movedLocal,
                         const QString &oldRemote,
                         const QString &newRemote) {
        Late upload;
        upload.oldLocal = oldLocal;
        upload.movedLocal = movedLocal;
        upload.oldRemote = oldRemote;
        upload.newRemote = newRemote;
        // The checksum is looked up under the old local path, so the list has to be built before
        // the move takes the row to the new path. isOwnOldCopy() later compares it with what the
        // service holds.
        upload.md5 = m_context->database->getFileByLocalPath(oldLocal).checksum();
        late.push_back(upload);
    };
    if (!m_folder) {
        if (uploadedAfterMove())
            add(m_oldLocal, m_newLocal, m_oldRemote, m_newRemote);
        return late;
    }
    for (const QString &oldLocal : uploadedBelowAfterMove()) {
        // The part below the moved folder is carried over by length: with "/s/A" moved to "/s/B",
        // "/s/A/x/f.txt" keeps "/x/f.txt" and becomes "/s/B/x/f.txt". This relies on each path
        // starting with the old folder path, spelled at the same length.
        const QString remote = m_context->toRemotePath(oldLocal);
        add(oldLocal,
            m_newLocal + oldLocal.mid(m_oldLocal.size()),
            remote,
            m_newRemote + remote.mid(m_oldRemote.size()));
    }
    return late;
}

// Walks m_late one request at a time: judged() calls back with the next index, and an index past
// the end carries the move out. An empty list therefore goes straight to carryOut().
void MMoveEvent::judgeLate(size_t index)
{
    if (isAborted())
        return;
    // A file of the user's in the way of the new name keeps it: the upload
    // stays where the service stored it.
    if (index >= m_late.size() || (!m_folder && userFileInTheWay())) {
        carryOut();
        return;
    }
    m_context->stub->get_file(m_late[index].newRemote,
                              bound([this, index](const Mftp::File &remote, const Error &error) {
                                  judged(index, remote, error);
                              }));
}

void MMoveEvent::judged(size_t index, const Mftp::File &remote, const Error &error)
{
    if (isAborted())
        return;
    Late &late = m_late[index];
    const Mftp::Revision current = remote.currentRevision();
    const bool answered = error.type() == Error::NoError;
    // A deleted entry or one without a stored version counts as nothing there. Any other error
    // leaves both this and "answered" false, so the upload does not follow.
    const bool nothing =
        error.type() == Error::DoesNotExist || (answered && (remote.deleted || current.number < 1));
    // The version the move took there, stored before the move; or the
    // upload's own bytes.
    const qint64 movedAt = uuid_timestamp_msecs(m_notification.uuid());
    // With the move at 1000 ms, a version updated at 900 was carried by it. One updated at 1500
    // counts as carried only if its checksum equals the one from the upload's row; otherwise
    // somebody wrote it since, and it must not be overwritten.
    const bool carried =
        answered && !nothing
        && ((current.updated.isValid() && current.updated.toMSecsSinceEpoch() <= movedAt)
            || (!late.md5.isEmpty() && current.md5.compare(late.md5, Qt::CaseInsensitive) == 0));
    late.follows = nothing || carried;
    if (!late.follows)
        MLOG_INFO(moveEventLateLog,
                  QStringLiteral("%1 is another version since the move (%2): the upload the "
                                 "service stored at %3 after the move stays there")
                      .arg(late.newRemote,
                           answered ? current.md5 : error.toString(),
                           late.oldRemote));
    // Goes on whatever the verdict, since each late upload is judged by itself.
    judgeLate(index + 1);
}

bool MMoveEvent::hasFollowers() const
{
    return std::any_of(m_late.cbegin(), m_late.cend(), [](const Late &late) {
        return late.follows;
    });
}

// Call only when hasFollowers() is true: the upload event is created at the first follower and
// used unconditionally after the loop. The files must already be at their moved paths, because
// those are what is sent.
void MMoveEvent::uploadFollowers()
{
    MUploadEvent *upload = nullptr;
    for (const Late &late : m_late) {
        if (!late.follows)
            continue;
        MLOG_INFO(moveEventLateLog,
                  QStringLiteral("Uploaded to %1 after the move reached the service: the upload "
                                 "follows the move to %2")
                      .arg(late.oldRemote, late.newRemote));
        // Sent whatever its row says: the service holds other bytes there.
        if (!upload)
            upload = new MUploadEvent(late.movedLocal, UploadOffer::Arrived, this);
        else
            upload->addFile(late.movedLocal, UploadOffer::Arrived);
    }
    m_upload = upload;
    // Connected before start(), so a completion that comes during start() is not missed.
    connect(upload, &MAbstractEvent::eventCompleted, this, [this, upload] {
        addNotices(upload->notices());
        if (upload->succeeded()) {
            takeAwayOldCopies();
            return;
        }
        MLOG_WARN(moveEventLateLog,
                  QStringLiteral("Not every upload that follows the move %1 >> %2 went up: the "
                                 "copies at the old path stay at the service")
                      .arg(m_oldRemote, m_newRemote));
        // The result covers the whole batch, so one failed file keeps every old copy, including
        // those of files that did go up.
        fetchNext();
    });
    upload->start();
}

void MMoveEvent::takeAwayOldCopies()
{
    if (isAborted())
        return;
    auto &database = *m_context->database;
    // The old copy may go only once the row at the new path shows the bytes as sent. Clearing
    // "follows" here takes the entry out of followerAt() and hasFollowers(), and so out of the
    // deletes below.
    for (Late &late : m_late) {
        if (!late.follows)
            continue;
        const MSyncFile row = database.getFileByLocalPath(late.movedLocal);
        // Gone meanwhile, or not recorded as sent: the old copy stays.
        if (!row.isValid() || row.state() != UpdatedFileState || !path_exists(late.movedLocal)) {
            late.follows = false;
            continue;
        }
        late.sent = row.checksum();
    }
    if (!hasFollowers()) {
        fetchNext();
        return;
    }
    if (m_folder) {
        m_cancel =
            listServiceTree(*m_context->stub,
                            m_oldRemote,
                            bound([this](const Mftp::ModeListResult *listing, const Error &error) {
                                oldFolderListed(listing, error);
                            }));
        return;
    }
    const Late *late = followerAt(m_oldRemote);
    if (!late) {
        fetchNext();
        return;
    }
    m_context->stub->get_file(m_oldRemote,
                              bound([this](const Mftp::File &remote, const Error &error) {
                                  if (isAborted())
                                      return;
                                  // Looked up again here, so that no pointer into m_late is kept
                                  // while the request is under way. An error, a deleted entry or
                                  // foreign bytes queue nothing, and deleteNextOldCopy() then just
                                  // moves on to the fetches.
                                  const Late *late = followerAt(m_oldRemote);
                                  if (late && error.type() == Error::NoError && !remote.deleted
                                      && isOwnOldCopy(*late, remote))
                                      m_oldCopies.emplace_back(m_oldRemote, false);
                                  deleteNextOldCopy();
                              }));
}

void MMoveEvent::oldFolderListed(const Mftp::ModeListResult *listing, const Error &error)
{
    if (isAborted())
        return;
    // A null listing means the request failed. A folder that does not exist is no cause for a
    // warning, as no old copy is left to delete.
    if (!listing) {
        if (error.type() != Error::DoesNotExist)
            MLOG_WARN(moveEventLateLog,
                      QStringLiteral("%1 could not be listed at the service (%2): the uploads "
                                     "that followed the move stay there too")
                          .arg(m_oldRemote, error.toString()));
        fetchNext();
        return;
    }
    // The folder goes whole when it holds nothing but this computer's late
    // uploads and the folders made anew for them; else those files alone.
    std::vector<std::pair<QString, bool>> copies;
    QSet<QString> madeFor{serviceForm(m_oldRemote)};
    bool onlyOwn = true;
    // Incomplete files are looked at too, so that one which is not this computer's keeps the
    // folder from being deleted whole.
    for (const std::vector<Mftp::File> *files : {&listing->files, &listing->incompleteFiles}) {
        for (const Mftp::File &file : *files) {
            if (file.deleted)
                continue;
            const Late *late = followerAt(file.abspath);
            if (!late || !isOwnOldCopy(*late, file)) {
                onlyOwn = false;
                MLOG_INFO(moveEventLateLog,
                          QStringLiteral("Written since the move, kept at the service: %1")
                              .arg(file.abspath));
                continue;
            }
            copies.emplace_back(file.abspath, false);
            // Notes each folder between the file and the old root. For "/A/x/y/f.txt" below "/A"
            // these are "/A/x/y" and "/A/x"; the climb stops at "/A", whose length is no longer
            // greater than the root's.
            for (QString up = parentOf(file.abspath); up.size() > m_oldRemote.size();
                 up = parentOf(up))
                madeFor.insert(serviceForm(up));
        }
    }
    for (const Mftp::ModeListFolder &folder : listing->folders) {
        // A folder that no late upload accounts for was made by someone else, even if it is empty,
        // and deleting the old root would take it along.
        if (!folder.deleted && !madeFor.contains(serviceForm(folder.path))) {
            onlyOwn = false;
            MLOG_INFO(moveEventLateLog,
                      QStringLiteral("Made since the move, kept at the service: %1")
                          .arg(folder.path));
        }
    }
    // With only "/A/f.txt" of ours, the single delete is the folder "/A"; with a foreign
    // "/A/g.txt" beside it, the delete is the file "/A/f.txt" alone. A listing without live files
    // or other folders also leaves onlyOwn true, so the root goes.
    if (onlyOwn)
        m_oldCopies.emplace_back(m_oldRemote, true);
    else
        m_oldCopies = copies;
    deleteNextOldCopy();
}

bool MMoveEvent::isOwnOldCopy(const Late &late, const Mftp::File &file) const
{
    const Mftp::Revision current = file.currentRevision();
    // Without a checksum the version cannot be identified, so it is kept even when it is the first
    // one.
    if (current.md5.isEmpty())
        return false;
    for (const QString &md5 : {late.md5, late.sent}) {
        if (!md5.isEmpty() && current.md5.compare(md5, Qt::CaseInsensitive) == 0)
            return true;
    }
    // The move left the path free: the first version stored there since is
    // the late upload (written while the file was still changing).
    return current.number == 1;
}

// The pointer leads into m_late and is good only as long as that vector is not changed.
const MMoveEvent::Late *MMoveEvent::followerAt(const QString &remotePath) const
{
    const QString wanted = serviceForm(remotePath);
    for (const Late &late : m_late) {
        if (late.follows && serviceForm(late.oldRemote) == wanted)
            return &late;
    }
    return nullptr;
}

// Deletes one entry per call; the answer calls it again until the queue is empty, and then the
// fetches follow.
void MMoveEvent::deleteNextOldCopy()
{
    if (isAborted())
        return;
    if (m_oldCopies.empty()) {
        fetchNext();
        return;
    }
    const auto [remote, folder] = m_oldCopies.front();
    // Taken off the queue before the request, so a delete that fails is logged and not tried again
    // here.
    m_oldCopies.erase(m_oldCopies.begin());
    // The service's echo of this delete is the engine's own.
    m_deleting = remote;
    // Marked before the request goes out, so the mark is in place whenever the echo arrives.
    if (m_context->ignoreList)
        m_context->ignoreList->addBusyPath(remote, BusyRemoteDelete);
    Mftp::QStringHash parameters;
    parameters.insert(folder ? QStringLiteral("dlDir") : QStringLiteral("dl"),
                      QStringLiteral("true"));
    m_cancel = m_context->stub->post_and_process(
        remote,
        bound([this, remote = remote](const QByteArray &, const Error &error) {
            releaseDeleteMark();
            if (error.type() == Error::NoError)
                MLOG_INFO(moveEventLateLog,
                          QStringLiteral("Taken away at the service, the upload there followed "
                                         "the move: %1")
                              .arg(remote));
            else
                MLOG_WARN(moveEventLateLog,
                          QStringLiteral("Unable to take %1 away at the service: %2")
                              .arg(remote, error.toString()));
            deleteNextOldCopy();
        }),
        parameters);
}

void MMoveEvent::releaseDeleteMark()
{
    // Does nothing when no delete is under way, so it may be called more than once.
    if (!m_deleting.isEmpty() && m_context && m_context->ignoreList)
        m_context->ignoreList->expireBusyPath(m_deleting, BusyRemoteDelete);
    m_deleting.clear();
}

void MMoveEvent::holdOldCopiesEchoes()
{
    if (!m_context || !m_context->ignoreList)
        return;
    // Needs the verdicts of judged(), as only uploads that follow are held. The paths are
    // remembered in m_heldEchoes because takeAwayOldCopies() may clear "follows" later, and the
    // release must still find each mark that was set.
    for (const Late &late : m_late) {
        if (!late.follows)
            continue;
        m_context->ignoreList->addBusyPath(late.oldRemote, BusyRemoteDelete);
        m_heldEchoes.append(late.oldRemote);
    }
}

void MMoveEvent::releaseOldCopiesEchoes()
{
    if (m_context && m_context->ignoreList) {
        for (const QString &path : std::as_const(m_heldEchoes))
            m_context->ignoreList->expireBusyPath(path, BusyRemoteDelete);
    }
    m_heldEchoes.clear();
}

void MMoveEvent::moveBlocks()
{
    if (!BlockIndex::hasBlocks())
        return;
    // A failed upload below the old path retries at the new one; a failed
    // download fetches the service's new path to the new local one.
    BlockMatcher::matchMoveLocal(m_folder ? 2 : 3, m_oldLocal, m_newLocal);
    // The first argument differs between folder and file as well as between the local and the
    // remote call, so each pair of values has to stay with its own paths.
    BlockMatcher::matchMoveRemote(m_folder ? 5 : 6, m_oldRemote, m_newRemote);
}

} // namespace MSync
