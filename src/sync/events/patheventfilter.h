#pragma once

#include "backup/watcher/event.h"
#include "mftp/xml/file.h"
#include "mftp/xml/modelistreader.h"

#include <functional>
#include <memory>
#include <vector>

namespace MSync {

class MPathBlackList;

// The path rules of the sync engine's change intake: ordered predicates,
// each true for an item to drop. The file-system event adapter (FSEvents)
// applies the event rules to every local change the chain releases; the
// rules for file and folder entries of remote listings are registered with
// them for the engine's listings. Made and filled by the adapter, held by
// shared handle; sync thread.
class PathEventFilter
{
public:
    using FolderRule = std::function<bool(const Mftp::ModeListFolder &)>;
    using FileRule = std::function<bool(const Mftp::File &)>;
    using EventRule = std::function<bool(std::shared_ptr<Event>)>;

    void addFolderFilter(FolderRule rule);
    void addFileFilter(FileRule rule);
    void addEventFilter(EventRule rule);

    // True at the first rule of its list that drops the item.
    bool filterEvent(const std::shared_ptr<Event> &event) const;
    bool filterFile(const Mftp::File &file) const;
    bool filterFolder(const Mftp::ModeListFolder &folder) const;

    // The adapter's rules, in their order: black-listed moves (both sides),
    // black-listed other events, updates of folders; remote files with an
    // illegal character, a reserved name (both under Windows' name rules
    // only) or a black-listed path; remote folders with an illegal
    // character or a reserved name (Windows' rules only).
    void registerSyncRules(const std::shared_ptr<MPathBlackList> &blacklist);

private:
    std::vector<FolderRule> m_folderFilters;
    std::vector<FileRule> m_fileFilters;
    std::vector<EventRule> m_eventFilters;
};

} // namespace MSync
