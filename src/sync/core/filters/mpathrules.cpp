/*
 * A path is refused by the first test that matches, the Windows name checks before the black list,
 * and both work on the text alone, without looking at the disk.
 */
#include "sync/core/filters/mpathrules.h"

#include "foundation/conflictnames.h"
#include "foundation/constants.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/filters/namerules.h"

namespace MSync {

bool is_reserved_path_name(const QString &path)
{
    // Without a "/" lastIndexOf gives -1 and the whole text is the name; "docs/Nul.tar.gz" becomes
    // "nul.tar.gz", then "nul" at its first dot.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toLower();
    const int dot = name.indexOf(QLatin1Char('.'));
    return reserved_path_names().contains(dot < 0 ? name : name.left(dot));
}

bool has_illegal_path_char(const QString &text)
{
    return contains_invalid_filename_char(text);
}

MPathRules::MPathRules()
    : m_blackList(std::make_unique<MPathBlackList>())
{}

// Defined here because unique_ptr needs the complete black list type to delete it.
MPathRules::~MPathRules() = default;

bool is_foreign_name(const QString &path)
{
    return windows_name_rules() && (has_illegal_path_char(path) || is_reserved_path_name(path));
}

bool MPathRules::isIllegal(const QString &path, QString *reason) const
{
    if (!is_foreign_name(path) && !m_blackList->isBlacklisted(path))
        return false;
    if (reason)
        *reason = QStringLiteral("Illegal file/path name");
    return true;
}

} // namespace MSync
