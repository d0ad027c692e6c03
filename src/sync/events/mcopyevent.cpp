/*
 * Runs one verified file copy on a Qt pool thread and brings its outcome back to the event's own
 * thread. start() packs what the worker needs into a CopyFileInstance, so copyFile() reads no
 * member of the event. When the watcher reports the end, finishedCopying() stores the result first
 * and emits eventCompleted after it, so a receiver can read result() at once. An abort cuts that
 * last step off and blocks until the copy has ended.
 */
#include "sync/events/mcopyevent.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "sync/core/msynccontext.h"

#include <QList>
#include <QtConcurrent/QtConcurrentMap>

namespace MSync {

namespace {

const Log::LoggerRef copyEventLog("MCPYE");

const QString TemporarySuffix = QStringLiteral(".mivraclouddownload");

} // namespace

// The record's time passes through an unsigned 32-bit value before it is widened, so a time held
// as a negative 32-bit number turns positive: -1 becomes 4294967295.
MCopyEvent::MCopyEvent(const SyncManagerMessage::SyncFile &file,
                       const QString &source,
                       const QString &target,
                       QObject *parent)
    : MAbstractEvent(QStringLiteral("MCopyEvent"), parent)
    , m_file(file)
    , m_size(file.size)
    , m_modified(qint64(quint32(file.modified)))
    , m_source(source)
    , m_target(target)
    , m_checksum(file.md5)
{
    connect(&m_watcher,
            &QFutureWatcher<CopyResult>::resultReadyAt,
            this,
            &MCopyEvent::copyResultFinishedAt);
    connect(&m_watcher, &QFutureWatcher<CopyResult>::finished, this, &MCopyEvent::finishedCopying);
}

MCopyEvent::~MCopyEvent()
{
    // A copy still running keeps its own instance; its result reaches no one.
    m_watcher.disconnect(this);
}

CopyResult MCopyEvent::copyFile(const CopyFileInstance &instance)
{
    if (!path_exists(instance.source))
        return CopyResult();
    return MFileCopy(&instance).copy();
}

bool MCopyEvent::start()
{
    if (hasStarted())
        return false;
    setStarted();
    CopyFileInstance instance;
    instance.root = m_context ? m_context->localRoot() : QString();
    instance.source = m_source;
    instance.target = m_target;
    instance.temporary = m_target + TemporarySuffix;
    instance.modified = m_modified;
    instance.size = m_size;
    instance.checksum = m_checksum;
    m_watcher.setFuture(
        QtConcurrent::mapped(QList<CopyFileInstance>{instance}, &MCopyEvent::copyFile));
    return true;
}

bool MCopyEvent::validate()
{
    return path_exists(m_source);
}

void MCopyEvent::startChecksum(const QString &checksum)
{
    if (checksum.compare(m_file.md5, Qt::CaseInsensitive) == 0)
        start();
}

void MCopyEvent::copyResultFinishedAt(int index)
{
    Q_UNUSED(index)
}

void MCopyEvent::finishedCopying()
{
    const QFuture<CopyResult> future = m_watcher.future();
    // A future that holds no result leaves m_result at its default, and the event then counts as
    // not succeeded.
    if (future.resultCount() > 0)
        m_result = future.resultAt(0);
    if (!m_result.ok)
        MLOG_ERROR(copyEventLog, QStringLiteral("Unable to complete copy %1").arg(text()));
    emit eventCompleted();
}

bool MCopyEvent::abortEvent()
{
    MLOG_DEBUG(copyEventLog,
               QStringLiteral("Event cannot abort gracefully. Waiting for completion"));
    setAborted();
    // Disconnected before the wait: the watcher delivers finished through the event loop, so it
    // would otherwise emit eventCompleted after the abort has returned.
    disconnect(&m_watcher,
               &QFutureWatcher<CopyResult>::finished,
               this,
               &MCopyEvent::finishedCopying);
    m_watcher.waitForFinished();
    MLOG_DEBUG(copyEventLog, QStringLiteral("Even completed. returning to abort"));
    return true;
}

QString MCopyEvent::text() const
{
    return QStringLiteral("Copy %1 >> %2 --- %3").arg(m_source, m_target, m_file.origin);
}

} // namespace MSync
