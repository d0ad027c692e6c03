/*
 * One process-wide atomic holds the choice of name rules, while the checks of unusable and mangled
 * names give the same answer under either choice. Names that are not valid UTF-8 are looked for in
 * the raw bytes of a directory listing, since decoded text no longer shows what they were. What is
 * found goes to the transform index in an escaped, readable form.
 */
#include "sync/core/filters/namerules.h"

#include "foundation/platform/beneath.h"
#include "sync/core/transforms/transformindex.h"

#include <QFile>
#include <QStringList>

#include <atomic>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MSync {

namespace {

#ifdef Q_OS_WIN
constexpr NameRules kPlatformRules = NameRules::Windows;
#else
constexpr NameRules kPlatformRules = NameRules::Posix;
#endif

std::atomic<NameRules> s_rules{kPlatformRules};

} // namespace

NameRules name_rules()
{
    return s_rules.load();
}

void set_name_rules(NameRules rules)
{
    s_rules.store(rules);
}

bool is_unusable_name(const QString &name)
{
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
           || name.contains(QLatin1Char('/')) || name.contains(QChar(0));
}

bool has_unusable_name(const QString &path)
{
    const QStringList names = path.split(QLatin1Char('/'));
    // The empty section before a leading "/" is skipped: "/a/b" splits into "", "a", "b" and
    // starts at 1. A trailing "/" still leaves an empty last section, so "a/" is unusable, as is
    // an empty path.
    for (int i = path.startsWith(QLatin1Char('/')) ? 1 : 0; i < names.size(); ++i) {
        if (is_unusable_name(names.at(i)))
            return true;
    }
    return false;
}

bool is_mangled_path(const QString &path)
{
    // Keeps the disk access to the few paths with U+FFFD. The character alone proves nothing, as a
    // valid name may hold it; lstat then finds that name, even if it is a dangling link.
    if (!path.contains(QChar(QChar::ReplacementCharacter)))
        return false;
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) != 0;
}

QString non_text_name_text()
{
    return QStringLiteral("The name is not valid UTF-8, so the service cannot hold it. Rename "
                          "it to sync it.");
}

namespace {

// The folder's names that are not valid UTF-8, as the user reads them;
// false when the folder cannot be listed.
bool nonTextNames(const QString &folder, QStringList *found)
{
    const int fd = ::open(QFile::encodeName(folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // On success the stream owns the descriptor and closedir closes it; only when fdopendir fails
    // must it be closed by hand.
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (!Platform::isTextName(entry->d_name))
            *found << folder + QLatin1Char('/') + Platform::escapedName(QByteArray(entry->d_name));
    }
    // A null from readdir means the end or an error, which errno tells apart; it is read before
    // closedir can change it.
    const bool listed = errno == 0;
    ::closedir(dir);
    return listed;
}

} // namespace

int report_non_text_names(const QString &folder)
{
    QStringList found;
    // The result is not needed: names collected before a listing failed are still reported and
    // counted.
    nonTextNames(folder, &found);
    for (const QString &path : qAsConst(found))
        transforms::index::instance()->report(path, non_text_name_text());
    return found.size();
}

} // namespace MSync
