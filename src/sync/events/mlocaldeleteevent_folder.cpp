// The local delete of a folder: only what this computer had seen of it goes
// at the service; what another device wrote into it since stays there and
// comes back here.

#include "foundation/error.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "mftp/stub.h"
#include "mftp/tasks/cphashtask.h"
#include "mftp/xml/file.h"
#include "mftp/xml/modelistreader.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/listedentry.h"
#include "sync/events/mlocaldeleteevent.h"
#include "sync/events/mrestoreevent.h"
#include "sync/events/servicelisting.h"

#include <QSet>

#include <utility>

namespace MSync {

namespace {

const Log::LoggerRef localDeleteEventFolderLog("MLDEL");

QString parentFolderOf(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

QString listedVersion(const Mftp::File &file)
{
    return file.abspath + QLatin1Char('\n') + file.currentRevision().md5.toLower();
}

qint64 revisionSeconds(const QDateTime &time)
{
    return time.isValid() ? time.toSecsSinceEpoch() : QDateTime::currentSecsSinceEpoch();
}

} // namespace

void MLocalDeleteEvent::listFolder(const QString &folder, ListingDone done)
{
    m_cancel = listServiceTree(*m_context->stub,
                               m_context->toRemotePath(folder),
                               bound([this, done](const Mftp::ModeListResult *listing,
                                                  const Error &error) {
                                   if (!isAborted())
                                       (this->*done)(listing, error);
                               }));
}

void MLocalDeleteEvent::beforeDeleteListed(const Mftp::ModeListResult *listing, const Error &result)
{
    if (result.type() == Error::DoesNotExist) {
        // Nothing of it is at the service to keep.
        postDelete(m_localPath, true);
        return;
    }
    if (!listing) {
        // A listing that failed is no picture of the folder: nothing goes.
        MLOG_WARN(localDeleteEventFolderLog,
                  QStringLiteral(
                      "%1: not deleted, the folder could not be listed at the service: %2")
                      .arg(text(), result.message()));
        m_succeeded = false;
        finishEvent();
        return;
    }
    folderListed(*listing);
}

void MLocalDeleteEvent::folderListed(const Mftp::ModeListResult &listing)
{
    MSyncFolderCache &cache = *m_context->folderCache;
    MDao::MSyncDatabase &database = *m_context->database;
    const std::shared_ptr<MPathBlackList> blackList = listingBlackList(m_context.get());
    // A listed entry is looked at under the path the engine knows it by
    // (known: a row's or the folder cache's), which keeps the disk's
    // spelling of each name; mapped from the service's path it would have
    // the service's composed names, which find nothing of a decomposed name
    // once the folder is gone from disk.
    const auto below = [&](const QString &remote, const QString &known, QString *local) {
        *local = is_path_inside(m_localPath, known) ? known : toLocalPath(remote);
        return !local->isEmpty() && is_path_inside(m_localPath, *local)
               && acceptsListedEntry(localDeleteEventFolderLog, *blackList, remote, *local);
    };
    // The folders (this one among them) that hold something this computer
    // never saw: they stay at the service.
    QSet<QString> holding;
    const auto unseen = [&](const QString &local) {
        MLOG_INFO(localDeleteEventFolderLog,
                  QStringLiteral("Not seen here, kept at the service: %1").arg(local));
        for (QString up = local; up.size() >= m_localPath.size(); up = parentFolderOf(up))
            holding.insert(up);
    };
    QStringList seenFolders;
    QString local;
    for (const Mftp::ModeListFolder &folder : listing.folders) {
        if (folder.deleted || !below(folder.path, cache.localPathOf(folder.path), &local))
            continue;
        if (cache.hasFolder(local))
            seenFolders << local;
        else
            unseen(local);
    }
    QStringList seenFiles;
    m_checksTaken = true;
    // An upload another device has not finished is a file too.
    for (const std::vector<Mftp::File> *files : {&listing.files, &listing.incompleteFiles}) {
        for (const Mftp::File &file : *files) {
            m_listedVersions.insert(listedVersion(file));
            if (file.deleted)
                continue;
            MSyncFile row = database.getFileByRemotePath(file.abspath);
            if (!below(file.abspath, row.localPath(), &local))
                continue;
            if (!row.isValid() || row.localPath() != local)
                row = database.getFileByLocalPath(local);
            // As a file's own delete asks: another version than the row's,
            // where both are known, is one this computer never had.
            const QString md5 = file.currentRevision().md5;
            if (row.isValid()
                && (md5.isEmpty() || row.checksum().isEmpty()
                    || md5.compare(row.checksum(), Qt::CaseInsensitive) == 0))
                seenFiles << local;
            else
                unseen(local);
        }
    }
    if (holding.isEmpty()) {
        postDelete(m_localPath, true);
        return;
    }
    MLOG_INFO(localDeleteEventFolderLog,
              QStringLiteral("%1: another device wrote into the folder since; deleting only what "
                             "this computer had of it")
                  .arg(text()));
    // The topmost seen folders that hold nothing new go whole, each other
    // seen file on its own.
    for (const QString &folder : qAsConst(seenFolders)) {
        if (!holding.contains(folder) && holding.contains(parentFolderOf(folder)))
            m_seenParts.emplace_back(folder, true);
    }
    for (const QString &file : qAsConst(seenFiles)) {
        if (holding.contains(parentFolderOf(file)))
            m_seenParts.emplace_back(file, false);
    }
    m_piecewise = true;
    deleteNextSeen();
}

void MLocalDeleteEvent::deleteNextSeen()
{
    if (isAborted())
        return;
    if (m_seenParts.empty()) {
        restoreUnseen();
        return;
    }
    const std::pair<QString, bool> next = m_seenParts.front();
    m_seenParts.erase(m_seenParts.begin());
    postDelete(next.first, next.second);
}

void MLocalDeleteEvent::restoreUnseen()
{
    const QString remote = m_context->toRemotePath(m_localPath);
    // The folder and everything below it come again as the service holds
    // them now.
    if (!m_context->folderCache->removeFolder(m_localPath))
        MLOG_ERROR(localDeleteEventFolderLog,
                   QStringLiteral("Unable to forget the folder %1").arg(m_localPath));
    m_restore = new MRestoreEvent(remote, MUuid(), this);
    connect(m_restore, &MAbstractEvent::eventCompleted, this, [this] {
        MRestoreEvent *restore = std::exchange(m_restore, nullptr);
        m_succeeded = !m_pieceFailed && restore->succeeded();
        addNotices(restore->notices());
        // The queue may delete this event inside its completion; the
        // restore, still inside its own, must outlive that.
        restore->setParent(nullptr);
        restore->deleteLater();
        finishEvent();
    });
    m_restore->start();
}

void MLocalDeleteEvent::afterDeleteListed(const Mftp::ModeListResult *listing, const Error &result)
{
    if (result.type() == Error::DoesNotExist) {
        // Nothing of the folder is kept at the service to look at.
        continueAfterDelete();
        return;
    }
    if (!listing) {
        MLOG_WARN(localDeleteEventFolderLog,
                  QStringLiteral("%1: unable to list the deleted folder again, what another "
                                 "device wrote into it meanwhile is not checked: %2")
                      .arg(text(), result.message()));
        continueAfterDelete();
        return;
    }
    for (const Mftp::File &file : listing->files) {
        const Mftp::Revision current = file.currentRevision();
        if (!file.deleted || current.md5.isEmpty()
            || m_listedVersions.contains(listedVersion(file)))
            continue;
        m_putBack.push_back({file.abspath,
                             current.md5,
                             current.size,
                             revisionSeconds(current.created),
                             revisionSeconds(current.modified)});
    }
    putBackNext();
}

void MLocalDeleteEvent::putBackNext()
{
    if (isAborted())
        return;
    if (m_putBack.empty()) {
        continueAfterDelete();
        return;
    }
    const PutBack next = m_putBack.front();
    m_putBack.erase(m_putBack.begin());
    MLOG_INFO(localDeleteEventFolderLog,
              QStringLiteral("Written at the service after the folder was listed, put back: %1")
                  .arg(next.path));
    Mftp::QStringHash parameters;
    parameters.insert(QStringLiteral("cphash"), next.md5);
    Mftp::QStringHash headers;
    headers.insert(QStringLiteral("MCreated"),
                   QString::fromLatin1(Mftp::CphashTask::timeHeader(next.created)));
    headers.insert(QStringLiteral("MModified"),
                   QString::fromLatin1(Mftp::CphashTask::timeHeader(next.modified)));
    headers.insert(QStringLiteral("MMd5"), next.md5);
    headers.insert(QStringLiteral("MSize"), QString::number(next.size));
    m_cancel = m_context->stub->post_with_headers(
        next.path,
        headers,
        bound([this, path = next.path](const QByteArray &, const Error &error) {
            if (error.type() != Error::NoError)
                MLOG_WARN(localDeleteEventFolderLog,
                          QStringLiteral("Unable to put back %1 (it stays in the service's "
                                         "trash): %2")
                              .arg(path, error.message()));
            putBackNext();
        }),
        parameters);
}

} // namespace MSync
