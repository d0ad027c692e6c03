// The sync manager's linked names: a file saved through one of its hard
// links is also changed under its other names in the sync folder, which
// the watcher does not report; the search finds them and each is taken in
// as updated.

#include "backup/watcher/event.h"
#include "foundation/log/logger.h"
#include "sync/core/local/linkednames.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/syncqueue.h"
#include "sync/core/syncsetup.h"

namespace MSync {

namespace {

const Log::LoggerRef syncManagerLinkedNamesLog("MSMW");

} // namespace

void MSyncManager::takeLinkedNames(const Event &event)
{
    if (m_takingLinkedNames || event.isDir
        || (event.type != Event::Added && event.type != Event::Updated) || !m_context->data)
        return;
    if (!m_linkedNames) {
        m_linkedNames = new LinkedNamesSearch(this);
        connect(m_linkedNames,
                &LinkedNamesSearch::found,
                this,
                [this](const QString &, const QStringList &others) {
                    if (m_context && m_queue)
                        feedLinkedNames(others);
                });
    }
    feedLinkedNames(m_linkedNames->written(event.path, m_context->data->local));
}

void MSyncManager::feedLinkedNames(const QStringList &others)
{
    m_takingLinkedNames = true;
    for (const QString &other : others) {
        MLOG_TRACE(syncManagerLinkedNamesLog,
                   QStringLiteral("Written through another name: %1").arg(other));
        local_filesystem_event_wrapped(make_event(Event::Updated, other, false));
    }
    m_takingLinkedNames = false;
}

} // namespace MSync
