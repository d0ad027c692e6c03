#include "sync/events/mconfirmstateevent.h"

#include "foundation/log/logger.h"
#include "foundation/platform/freedmemory.h"
#include "mftp/request/requestcore.h"
#include "mftp/stub.h"
#include "mftp/xml/modeliststreamreader.h"
#include "mftp/xml/sharedfolderlistreader.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/sharedfolder.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"
#include "sync/events/mdeletepathevent.h"
#include "sync/events/muploadevent.h"
#include "sync/events/sharedfoldermanager.h"

#include <QSet>

#include <deque>
#include <utility>

namespace MSync {

namespace {

const Log::LoggerRef confirmStateEventLog("MCONF");

// The list of shares in the reply; a list without its end (an empty body
// among them) is an error, not a list that forgets the shares it does not
// reach.
Error readShareList(Mftp::SharedFolderListReader &reader, const QByteArray &reply, Error err)
{
    if (err.type() != Error::NoError)
        return err;
    reader.feed(reply);
    err = reader.error();
    if (err.type() == Error::NoError && !reader.isComplete())
        err = Error(Error::XmlError, QStringLiteral("The list of shares ended early"));
    return err;
}

} // namespace

MConfirmStateEvent::MConfirmStateEvent(const MUuid &uuid, QObject *parent)
    : MAbstractEvent(QStringLiteral("MConfirmStateEvent"), parent)
    , m_uuid(uuid)
    , m_planner(makeConfirmPlanner())
    , m_listingParser(std::make_unique<Mftp::ModeListStreamReader>())
{}

MConfirmStateEvent::MConfirmStateEvent(const MUuid &uuid, RemovalAnswer answer, QObject *parent)
    : MConfirmStateEvent(uuid, parent)
{
    m_answer = std::move(answer);
}

MConfirmStateEvent::~MConfirmStateEvent()
{
    // Every follow-up still held, run or not. Later, not at once: the one
    // whose completion ended this event may still be inside its signal.
    const QList<MAbstractEvent *> planned = collectFollowUps();
    QSet<MAbstractEvent *> held(planned.cbegin(), planned.cend());
    held.unite(QSet<MAbstractEvent *>(m_runList.cbegin(), m_runList.cend()));
    held.insert(m_current);
    held.remove(nullptr);
    for (MAbstractEvent *event : held) {
        event->disconnect(this);
        event->deleteLater();
    }
}

void MConfirmStateEvent::setPlanner(std::unique_ptr<ConfirmPlanner> planner)
{
    if (planner)
        m_planner = std::move(planner);
}

bool MConfirmStateEvent::start()
{
    if (hasStarted())
        return false;
    setStarted();
    if (!m_context || !m_context->data || !m_context->stub) {
        MLOG_ERROR(confirmStateEventLog, QStringLiteral("No sync running. Cannot confirm"));
        m_failed = 1;
        QMetaObject::invokeMethod(
            this,
            [this] { complete(); },
            Qt::QueuedConnection);
        return true;
    }
    m_username = m_context->data->username;
    // Every path of the pictures begins with one of the roots: held once.
    Utf8Text::sharePrefix(m_context->data->local + QLatin1Char('/'));
    Utf8Text::sharePrefix(m_context->data->remote + QLatin1Char('/'));
    // The REST API lives beside the file-system API, not below it: without
    // a base of its own the address is made whole here, since the stub
    // would put a relative one below "/mfs".
    const QString path = QStringLiteral("/rest/webrest/%1/action/listFolderShares").arg(m_username);
    const QString address = m_context->text1.isEmpty() ? Mftp::build_url(path, {}, false).toString()
                                                       : m_context->text1 + path;
    m_cancel->append(
        m_context->stub->get_and_process(address,
                                         bound([this](const QByteArray &reply, const Error &err) {
                                             Mftp::SharedFolderListReader reader;
                                             reader.setUserName(m_username);
                                             const Error result = readShareList(reader, reply, err);
                                             sharegetresult(reader.result(), result);
                                         })));
    return true;
}

void MConfirmStateEvent::sharegetresult(std::shared_ptr<Mftp::SharedFolderList> list, Error err)
{
    if (isAborted()) {
        MLOG_WARN(confirmStateEventLog, QStringLiteral("Abort encountered in gotShares"));
        later(1000, [this] { finishEvent(); });
        return;
    }
    if (err.type() != Error::NoError || !list) {
        m_error = err;
        MLOG_ERROR(confirmStateEventLog,
                   QStringLiteral("Unable to get list of shares from server. 2s til fail : %1")
                       .arg(err.message()));
        m_failed = 1;
        // No listing follows: a late completion of one only logs.
        m_listingReturned = true;
        finishEvent();
        return;
    }
    const QString root = m_context->data->local;
    SharedFolderSet shares;
    for (Mftp::SharedFolderInfo info : *list) {
        // An entry whose path the reader or the root refuses names no
        // folder of ours.
        if (info.error.type() != Error::NoError
            || info.prefixLocalPath(root).type() != Error::NoError) {
            MLOG_WARN(confirmStateEventLog,
                      QStringLiteral("Skipping shared folder %1").arg(info.path));
            continue;
        }
        shares.insert(
            SharedFolder(info.uuid, info.localPath, info.path, info.owner, info.members()));
    }
    if (m_context->sharedFolders)
        m_context->sharedFolders->setShares(shares);
    startLoadingRemoteData();
}

bool MConfirmStateEvent::abortEvent()
{
    setAborted();
    if (!m_cancel->isCancelled())
        m_cancel->cancel();
    const QList<MAbstractEvent *> waiting = std::exchange(m_runList, {});
    for (MAbstractEvent *event : waiting) {
        forget(event);
        event->deleteLater();
    }
    if (!m_current) {
        MLOG_TRACE(confirmStateEventLog, QStringLiteral("TODO: Should abort queries?"));
        return true;
    }
    MLOG_TRACE(confirmStateEventLog, QStringLiteral("(ABORT) %1").arg(m_current->text()));
    if (!m_current->abortEvent())
        return false; // it still reports back; internalEventCompleted ends this event
    // Stopped for good: it will not report again.
    MAbstractEvent *stopped = m_current;
    m_current = nullptr;
    stopped->disconnect(this);
    forget(stopped);
    stopped->deleteLater();
    return true;
}

QString MConfirmStateEvent::text() const
{
    if (m_current)
        return QStringLiteral("Conf @ %1").arg(m_current->text());
    const bool known = m_context && m_context->data;
    return QStringLiteral("CONF %1 >> %2")
        .arg(known ? m_context->data->local : QString(),
             known ? m_context->data->remote : QString());
}

bool MConfirmStateEvent::holdsDeletePath(const QString &remotePath) const
{
    for (const MDeletePathEvent *event : m_followUps.remoteDeletes) {
        if (event->holdsPath(remotePath))
            return true;
    }
    return false;
}

bool MConfirmStateEvent::uploadCovers(const QString &path) const
{
    return m_followUps.uploadEvent && m_followUps.uploadEvent->covers(path);
}

void MConfirmStateEvent::finishEvent()
{
    // The pictures go first: what the database keeps of the clearing below
    // (its statement) is then made among their freed pages, not above them.
    freePictures();
    // An aborted or failed confirmation leaves the rows of interrupted
    // uploads: they are the only trace of those files.
    if (succeeded() && m_context && m_context->database) {
        m_readFilesTable = true;
        if (!m_context->database->clearUploadingFiles())
            MLOG_WARN(confirmStateEventLog,
                      QStringLiteral("unable to clear file state for dangling files"));
    }
    complete();
}

void MConfirmStateEvent::complete()
{
    if (m_completedOnce)
        return;
    m_completedOnce = true;
    releasePictures();
    emit eventCompleted();
}

void MConfirmStateEvent::freePictures()
{
    const bool held = !m_pictures.remote.states.isEmpty()
                      || !m_pictures.database.localStates.isEmpty()
                      || !m_pictures.disk.localStates.isEmpty() || !m_listed.empty();
    if (!held) {
        m_pictures = ConfirmPictures();
        m_listed = {};
        return;
    }
    m_freedPictures = true;
    // Freed on a thread of their own: the blocks this thread would keep of
    // them would pin pages all over the freed pictures.
    ConfirmPictures pictures = std::exchange(m_pictures, ConfirmPictures());
    std::deque<RemoteFileState> listed = std::exchange(m_listed, {});
    free_on_passing_thread([&pictures, &listed] {
        pictures = ConfirmPictures();
        listed = {};
    });
}

void MConfirmStateEvent::releasePictures()
{
    freePictures();
    if (!m_freedPictures && !m_readFilesTable)
        return;
    if (m_context && m_context->database)
        m_context->database->releaseCache();
    release_freed_memory();
}

} // namespace MSync
