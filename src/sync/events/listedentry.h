#pragma once

#include "managers/messages/syncmanagermessage.h"

#include <QString>

#include <memory>

namespace Log {
class LoggerRef;
}
namespace Mftp {
struct File;
}

namespace MSync {

class MPathBlackList;
class msynccontext;

// What the events that take in a listing of the service share: an entry of
// the listing is outside input, chosen by whoever can write to the folder
// (a share's members too), so it is checked before anything is made of it.

// The black list a listing's entries are checked against: the run's, or a
// new one (the engine's own names are refused all the same).
std::shared_ptr<MPathBlackList> listingBlackList(const msynccontext *context);

// Whether a listed entry may be taken: it has a local form (the checked
// translation refuses paths outside the sync area and empty, "." or ".."
// sections and NUL) and its name is neither black-listed nor the engine's
// own (".mivracloud", "*.mivraclouddownload", ".mivracloudsyncstate").
// A refused entry gets a WARN on the caller's logger.
bool acceptsListedEntry(const Log::LoggerRef &logger,
                        const MPathBlackList &blackList,
                        const QString &remotePath,
                        const QString &localPath);

// The sync record of a file of a tree listing ("mode" = "list") from its
// current revision: state Completed when the revision says "COMPLETED",
// else Incomplete.
SyncManagerMessage::SyncFile syncFileOfListed(const Mftp::File &file, const QString &localPath);

} // namespace MSync
