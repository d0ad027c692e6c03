#include "sync/events/mlocaldeleteevent.h"

#include "foundation/error.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "mftp/stub.h"
#include "mftp/xml/file.h"
#include "mftp/xml/folder.h"
#include "mftp/xml/xmlinput.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"

#include <QFileInfo>
#include <QXmlStreamReader>

namespace MSync {

namespace {

const Log::LoggerRef logger("MLDEL");

// Whether the reply confirms the delete. A file's reply is its record with
// the deleted mark. The service answers a folder delete it has done with an
// empty body; a folder record in the reply must carry the mark.
bool confirmsDelete(const QByteArray &reply, bool folder)
{
    QXmlStreamReader reader;
    if (folder && reply.trimmed().isEmpty())
        return true;
    Mftp::setReplyBody(reader, reply);
    if (!reader.readNextStartElement() || reader.hasError())
        return false;
    if (folder) {
        if (reader.name() != QLatin1String("folder"))
            return false;
        const Mftp::Folder record(reader);
        return !reader.hasError() && record.deleted;
    }
    if (reader.name() != QLatin1String("file"))
        return false;
    const Mftp::File record(reader);
    return !reader.hasError() && record.deleted;
}

} // namespace

MLocalDeleteEvent::MLocalDeleteEvent(const QString &localPath, QObject *parent)
    : MAbstractEvent(QStringLiteral("MLocalDeleteEvent"), parent)
    , m_localPath(localPath)
{}

bool MLocalDeleteEvent::start()
{
    if (hasStarted())
        return false;
    setStarted();
    QMetaObject::invokeMethod(this, &MLocalDeleteEvent::startDeleting, Qt::QueuedConnection);
    return true;
}

bool MLocalDeleteEvent::abortEvent()
{
    MLOG_TRACE(logger, QStringLiteral("Event aborting"));
    if (m_cancel && !m_cancel->isCancelled())
        m_cancel->cancel();
    releaseBusyPath();
    setAborted();
    return true;
}

QString MLocalDeleteEvent::text() const
{
    return QStringLiteral("LDEL : %1").arg(m_localPath);
}

bool MLocalDeleteEvent::mayStart()
{
    const QFileInfo info(m_localPath);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (m_context && m_context->blackList && m_context->blackList->isBlacklisted(m_localPath))
        return true;
    if (info.isSymLink()) {
        MLOG_DEBUG(logger,
                   QStringLiteral("overriding ldel stopper due to symlink : %1 => %2")
                       .arg(m_localPath, info.symLinkTarget()));
        return true;
    }
    // Something is there again: it is not deleted on the service.
    return false;
}

bool MLocalDeleteEvent::isInside(const QString &path) const
{
    return is_path_inside(m_localPath, path);
}

void MLocalDeleteEvent::startDeleting()
{
    if (!mayStart() || !m_context || !m_context->database || !m_context->stub) {
        emit eventCompleted();
        return;
    }
    const QString remote = m_context->toRemotePath(m_localPath);
    if (remote.isEmpty()) {
        MLOG_ERROR(logger, QStringLiteral("%1 is outside the sync folder").arg(m_localPath));
        emit eventCompleted();
        return;
    }

    Mftp::QStringHash parameters;
    QString target;
    bool folder = false;
    const MSyncFile file = m_context->database->getFileByLocalPath(m_localPath);
    if (file.isValid()) {
        parameters.insert(QStringLiteral("dl"), QStringLiteral("true"));
        target = file.localPath();
    } else if (m_context->folderCache && m_context->folderCache->hasFolder(m_localPath)) {
        parameters.insert(QStringLiteral("dlDir"), QStringLiteral("true"));
        target = m_context->folderCache->folderByPath(m_localPath).localPath();
        folder = true;
    } else {
        MLOG_ERROR(logger, QStringLiteral("No such folder/file in cache. %1").arg(m_localPath));
        emit eventCompleted();
        return;
    }

    // The service's echo of this delete is swallowed.
    m_busyRemote = remote;
    if (m_context->ignoreList)
        m_context->ignoreList->addBusyPath(m_busyRemote, BusyRemoteDelete);
    const QString address = m_context->toRemotePath(target);
    MLOG_TRACE(logger, QStringLiteral("Starting delete of %1").arg(address));
    m_cancel =
        m_context->stub->post_and_process(address,
                                          bound([this, folder, target](const QByteArray &reply,
                                                                       const Error &error) {
                                              completed(reply, error, folder, target);
                                          }),
                                          parameters);
}

void MLocalDeleteEvent::completed(const QByteArray &reply,
                                  Error error,
                                  bool folder,
                                  const QString &target)
{
    releaseBusyPath();
    if (error.type() == Error::NoError && !confirmsDelete(reply, folder))
        error = Error(Error::Incomplete,
                      folder ? QStringLiteral("Folder was not deleted")
                             : QStringLiteral("File was not deleted"));
    if (error.type() == Error::NoError && m_context && m_context->database) {
        if (folder) {
            if (!m_context->folderCache || !m_context->folderCache->removeFolder(target))
                MLOG_ERROR(logger,
                           QStringLiteral("Unable to delete path from cache after local delete "
                                          "event %1")
                               .arg(target));
        } else {
            const MSyncFile file = m_context->database->getFileByLocalPath(target);
            if (!file.isValid())
                MLOG_ERROR(logger,
                           QStringLiteral("invalid file in completed delte %1").arg(target));
            else if (!m_context->database->deleteFile(file))
                MLOG_ERROR(logger,
                           QStringLiteral("unable to delete file in completed delete %1")
                               .arg(target));
        }
    }
    if (error.type() != Error::NoError)
        MLOG_WARN(logger, QStringLiteral("%1: %2").arg(text(), error.message()));
    m_succeeded = error.type() == Error::NoError;
    finishEvent();
}

void MLocalDeleteEvent::releaseBusyPath()
{
    if (!m_busyRemote.isEmpty() && m_context && m_context->ignoreList)
        m_context->ignoreList->expireBusyPath(m_busyRemote, BusyRemoteDelete);
    m_busyRemote.clear();
}

void MLocalDeleteEvent::finishEvent()
{
    emit eventCompleted();
}

} // namespace MSync
