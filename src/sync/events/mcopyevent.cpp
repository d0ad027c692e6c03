#include "sync/events/mcopyevent.h"

#include "sync/core/local/mfilecopy.h"
#include "sync/events/downloadeventlog.h"

#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace MSync {

MCopyEvent::MCopyEvent(const SyncManagerMessage::SyncFile &file,
                       const QString &source,
                       QObject *parent)
    : MAbstractEvent(QStringLiteral("MCopyEvent"), parent)
    , m_file(file)
    , m_source(source)
{
    connect(&m_watcher, &QFutureWatcher<bool>::finished, this, &MCopyEvent::copied);
}

MCopyEvent::~MCopyEvent()
{
    m_watcher.disconnect(this);
}

bool MCopyEvent::start()
{
    if (hasStarted())
        return false;
    setStarted();
    auto job = std::make_shared<FileCopyJob>();
    job->source = m_source;
    job->destination = m_file.localpath;
    job->temporary = m_file.localpath + QStringLiteral(".mivraclouddownload");
    job->modified = qint32(m_file.modified);
    job->size = m_file.size;
    job->checksum = m_file.md5;
    // The job lives as long as the worker needs it, whatever happens here.
    m_watcher.setFuture(QtConcurrent::run([job] { return MFileCopy(job.get()).copy(); }));
    return true;
}

bool MCopyEvent::abortEvent()
{
    setAborted();
    m_watcher.disconnect(this);
    return true;
}

QString MCopyEvent::text() const
{
    return QStringLiteral("Copy %1 >> %2").arg(m_source, m_file.localpath);
}

void MCopyEvent::copied()
{
    const bool ok = m_watcher.future().resultCount() > 0 && m_watcher.result();
    m_result = {ok, QString()};
    MLOG_TRACE(downloadLog, QStringLiteral("%1 : %2").arg(text(), ok ? "OK" : "FAILED"));
    emit eventCompleted();
}

} // namespace MSync
