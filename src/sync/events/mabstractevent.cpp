/*
 * Keeps the bookkeeping that sync events share: the started flag, the marked working files, path
 * translation and a deferred end. Construction takes the current context and enters the event in
 * the live table, and destruction takes it out again. The context may be null; then nothing is
 * marked at the cache or the watcher and no path translates.
 */
#include "sync/events/mabstractevent.h"

#include "foundation/log/logger.h"
#include "mftp/stub.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncpathwatcher.h"
#include "sync/core/syncsetup.h"

#include <QDebug>

namespace MSync {

namespace {

// The live-event table; only the sync thread touches it.
int g_liveCount = 0;
QHash<int, QString> g_liveNames;

} // namespace

// The id is the live count before this event joins, so ids repeat. With events 0, 1 and 2 alive,
// deleting 0 lowers the count to 2, and the next event is 2 again and replaces that name.
MAbstractEvent::MAbstractEvent(const QString &name, QObject *parent)
    : QObject(parent)
    , m_context(context_instance::current())
    , m_cancel(std::make_shared<Mftp::cancellable>(m_context ? m_context->stub : nullptr))
    , m_id(g_liveCount)
{
    ++g_liveCount;
    g_liveNames.insert(m_id, name);
}

MAbstractEvent::~MAbstractEvent()
{
    g_liveNames.remove(m_id);
    --g_liveCount;
}

bool MAbstractEvent::covers(const QString &) const
{
    return false;
}

bool MAbstractEvent::coversUnder(const QString &) const
{
    return false;
}

bool MAbstractEvent::coversPair(const QString &, const QString &) const
{
    return false;
}

void MAbstractEvent::addWorkingFile(const QString &path)
{
    // Told before the duplicate check, so a repeated add still reaches the cache, while the
    // watcher hears of the first one only.
    if (m_context && m_context->folderCache)
        m_context->folderCache->addWorkingFile(path);
    if (m_working.contains(path)) {
        qDebug("%s", qUtf8Printable(QStringLiteral("DOUBLE INSERT OF WORKING FFS ") + path));
        return;
    }
    m_working.insert(path);
    if (m_context && m_context->pathWatcher)
        m_context->pathWatcher->addWorkingFile(path);
}

void MAbstractEvent::removeWorkingFile(const QString &path)
{
    if (m_context && m_context->folderCache)
        m_context->folderCache->clearWorkingFile(path);
    m_working.remove(path);
    if (m_context && m_context->pathWatcher)
        m_context->pathWatcher->removeWorkingFile(path);
}

void MAbstractEvent::clearWorkingFiles()
{
    // The set is emptied first, so it ends empty even without a watcher, and the loop runs over a
    // copy that no call back into this event can change.
    const QSet<QString> working = std::exchange(m_working, {});
    if (!m_context || !m_context->pathWatcher)
        return;
    for (const QString &path : working)
        m_context->pathWatcher->removeWorkingFile(path);
}

QString MAbstractEvent::toLocalPath(const QString &remotePath) const
{
    // Cutting the root off by length would map "<root>/../x" outside the
    // sync folder and "<root>Old/x" into it.
    return m_context ? m_context->toLocalPath(remotePath) : QString();
}

QString MAbstractEvent::relativeParentPath(const QString &remotePath) const
{
    // A non-empty answer also proves that m_context is set, which the lines below rely on.
    if (toLocalPath(remotePath).isEmpty())
        return QString();
    QString root = m_context->data->remote;
    if (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    // With the root "/sync/" cut to "/sync", "/sync/a/b/c.txt" leaves "/a/b/c.txt" and then
    // "/a/b/".
    const QString rest = remotePath.mid(root.size());
    return rest.left(rest.lastIndexOf(QLatin1Char('/')) + 1);
}

bool MAbstractEvent::checkLocalForm(const Log::LoggerRef &logger,
                                    const QString &remotePath,
                                    const QString &localPath) const
{
    if (!localPath.isEmpty())
        return true;
    MLOG_WARN(logger,
              QStringLiteral("%1: %2 is outside the sync folder. Not touching it")
                  .arg(text(), remotePath));
    return false;
}

bool MAbstractEvent::startAndCompleteLater()
{
    if (m_started)
        return false;
    m_started = true;
    completeLater();
    return true;
}

void MAbstractEvent::completeLater()
{
    // Queued, so a caller such as start() has returned before a receiver can delete the event.
    QMetaObject::invokeMethod(this, &MAbstractEvent::eventCompleted, Qt::QueuedConnection);
}

int MAbstractEvent::liveEventCount()
{
    return g_liveCount;
}

QHash<int, QString> MAbstractEvent::liveEvents()
{
    return g_liveNames;
}

QStringList splitSkippingEmpty(const QString &text, const QString &separator)
{
    return text.split(separator, Qt::SkipEmptyParts);
}

} // namespace MSync
