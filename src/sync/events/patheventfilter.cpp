/*
 * Decides which local events and remote listing entries are dropped before the sync engine acts on
 * them. Three separate rule lists grow by appending, and each filter call runs its item through
 * the matching list. registerSyncRules fills all three, and until rules are added nothing is
 * dropped.
 */
#include "sync/events/patheventfilter.h"

#include "foundation/log/logger.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/filters/mpathrules.h"
#include "sync/core/filters/namerules.h"

#include <algorithm>

namespace MSync {

namespace {

const Log::LoggerRef pathEventFilterLog("FSEventsWatch");

// Stops at the first rule that returns true, so later rules neither run nor log; an empty list
// gives false.
template<typename Rules, typename Item>
bool anyDrops(const Rules &rules, const Item &item)
{
    return std::any_of(rules.cbegin(), rules.cend(), [&item](const auto &rule) {
        return rule(item);
    });
}

// The tests both kinds of remote entry share; true (logged) to drop.
bool illegalRemotePath(const QString &path)
{
    if (!windows_name_rules())
        return false;
    if (has_illegal_path_char(path)) {
        MLOG_TRACE(pathEventFilterLog, QStringLiteral("Ignoring illegal path '%1'").arg(path));
        return true;
    }
    if (is_reserved_path_name(path)) {
        MLOG_TRACE(pathEventFilterLog, QStringLiteral("Ignoring illegal file '%1'").arg(path));
        return true;
    }
    return false;
}

} // namespace

void PathEventFilter::addFolderFilter(FolderRule rule)
{
    m_folderFilters.push_back(std::move(rule));
}

void PathEventFilter::addFileFilter(FileRule rule)
{
    m_fileFilters.push_back(std::move(rule));
}

void PathEventFilter::addEventFilter(EventRule rule)
{
    m_eventFilters.push_back(std::move(rule));
}

bool PathEventFilter::filterEvent(const std::shared_ptr<Event> &event) const
{
    return anyDrops(m_eventFilters, event);
}

bool PathEventFilter::filterFile(const Mftp::File &file) const
{
    return anyDrops(m_fileFilters, file);
}

bool PathEventFilter::filterFolder(const Mftp::ModeListFolder &folder) const
{
    return anyDrops(m_folderFilters, folder);
}

// The lambdas hold the shared pointer by value, so the black list lives as long as the rules do. A
// second call would append the same rules again.
void PathEventFilter::registerSyncRules(const std::shared_ptr<MPathBlackList> &blacklist)
{
    // Folders are looked up in the exact-name set only.
    const auto listed = [blacklist](const QString &path, bool isDir) {
        return isDir ? blacklist->hasExactName(path) : blacklist->isBlacklisted(path);
    };
    // A move with one listed side passes: this rule needs both sides and the next skips moves, so
    // a file moved from a listed path to an unlisted one is still reported.
    addEventFilter([listed](std::shared_ptr<Event> event) {
        return event->type == Event::Moved && listed(event->path, event->isDir)
               && listed(event->secondPath, event->isDir);
    });
    addEventFilter([listed](std::shared_ptr<Event> event) {
        return event->type != Event::Moved && listed(event->path, event->isDir);
    });
    addEventFilter(
        [](std::shared_ptr<Event> event) { return event->type == Event::Updated && event->isDir; });

    addFileFilter([blacklist](const Mftp::File &file) {
        // Tested first, so a path that is both illegal and black-listed is logged once.
        if (illegalRemotePath(file.abspath))
            return true;
        if (blacklist->isBlacklisted(file.abspath)) {
            MLOG_TRACE(pathEventFilterLog,
                       QStringLiteral("Ignoring illegal path %1").arg(file.abspath));
            return true;
        }
        return false;
    });
    // The black list is not consulted for remote folders; without Windows' name rules this drops
    // nothing.
    addFolderFilter(
        [](const Mftp::ModeListFolder &folder) { return illegalRemotePath(folder.path); });
}

} // namespace MSync
