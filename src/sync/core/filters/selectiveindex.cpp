/*
 * The static operations lock one mutex, fetch the instance and hand over to private methods that
 * take no lock themselves. Adding and clearing change the same ordered map and end in announce
 * only when an entry really came or went. Receivers get a separate copy of the content, built
 * under that lock.
 */
#include "sync/core/filters/selectiveindex.h"

#include "foundation/log/logger.h"

#include <QMetaMethod>
#include <QMutex>
#include <QMutexLocker>

namespace MSync {

namespace {

const Log::LoggerRef selectiveIndexLog("SelectiveIndex");

QMutex g_selectiveIndexMutex; // guards g_selectiveIndex and everything the instance holds
SelectiveIndex *g_selectiveIndex = nullptr;

} // namespace

// Must not lock: the mutex is not recursive, so a second lock by the same thread would hang.
SelectiveIndex *SelectiveIndex::lockedInstance()
{
    if (!g_selectiveIndex)
        g_selectiveIndex = new SelectiveIndex();
    return g_selectiveIndex;
}

SelectiveIndex::SelectiveIndex()
{
    // Queued connections can carry the state to another thread only once its type is registered
    // under the name the signal uses.
    qRegisterMetaType<MSync::SelectiveFilterState>("MSync::SelectiveFilterState");
}

SelectiveIndex *SelectiveIndex::instance()
{
    QMutexLocker lock(&g_selectiveIndexMutex);
    return lockedInstance();
}

void SelectiveIndex::addFile(const QString &path)
{
    QMutexLocker lock(&g_selectiveIndexMutex);
    lockedInstance()->add(path, false);
}

void SelectiveIndex::addPath(const QString &path)
{
    QMutexLocker lock(&g_selectiveIndexMutex);
    lockedInstance()->add(path, true);
}

void SelectiveIndex::clearPath(const QString &path)
{
    QMutexLocker lock(&g_selectiveIndexMutex);
    lockedInstance()->clear(path);
}

SelectiveFilterState SelectiveIndex::state()
{
    QMutexLocker lock(&g_selectiveIndexMutex);
    return lockedInstance()->content();
}

bool SelectiveIndex::isCovered(const QString &path) const
{
    if (m_entries.contains(path))
        return true;
    // The paths a path lies strictly below (is_path_inside): each part that
    // ends before a "/" of it, with and without that "/".
    for (int i = path.indexOf(QLatin1Char('/')); i >= 0;
         i = path.indexOf(QLatin1Char('/'), i + 1)) {
        // For "a/b/c" the look-ups are "a", "a/", "a/b" and "a/b/", so the cost follows the path's
        // depth, not the number of entries.
        if (m_entries.contains(path.left(i)))
            return true;
        // When the "/" is the last character, this text would be the path itself, which was looked
        // up first.
        if (i + 1 < path.size() && m_entries.contains(path.left(i + 1)))
            return true;
    }
    return false;
}

void SelectiveIndex::add(const QString &path, bool folder)
{
    if (isCovered(path))
        return;
    m_entries.insert(path, folder);
    if (folder)
        MLOG_TRACE(selectiveIndexLog, QStringLiteral("Added folder %1").arg(path));
    announce();
}

void SelectiveIndex::clear(const QString &path)
{
    bool removed = false;
    // The exact entry is removed apart from those below it because other names can sort between
    // them: "docs.txt" comes after "docs" but before "docs/a".
    const auto exact = m_entries.find(path);
    if (exact != m_entries.end()) {
        MLOG_TRACE(selectiveIndexLog, QStringLiteral("cleared exact %1").arg(path));
        m_entries.erase(exact);
        removed = true;
    }
    // The entries below the path, one range of the ordered map.
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    // The "/" in the prefix keeps siblings such as "docs2" out. Keys with a common prefix are
    // adjacent, so the first that lacks it ends the range.
    auto it = m_entries.lowerBound(prefix);
    while (it != m_entries.end() && it.key().startsWith(prefix)) {
        MLOG_TRACE(selectiveIndexLog, QStringLiteral("cleared child %1").arg(it.key()));
        // erase returns the next entry, as the old iterator is no longer valid; the key is logged
        // before that.
        it = m_entries.erase(it);
        removed = true;
    }
    // One announcement covers the whole removal, however many entries went.
    if (removed)
        announce();
}

SelectiveFilterState SelectiveIndex::content() const
{
    SelectiveFilterState state;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        (it.value() ? state.folders : state.files).append(it.key());
    return state;
}

void SelectiveIndex::announce()
{
    // The whole content is built only for a receiver.
    static const QMetaMethod changed = QMetaMethod::fromSignal(&SelectiveIndex::StateChanged);
    if (isSignalConnected(changed))
        emit StateChanged(content());
}

} // namespace MSync
