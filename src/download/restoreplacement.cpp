/*
 * Puts a finished download under its target name, working with folder descriptors and single names
 * instead of full paths. openFolderOf splits the target into sections below the root, opens the
 * root, goes down to the last folder and returns its descriptor together with the final name.
 * place then renames the part within that folder, so the part must already lie there. When the
 * name is taken, it compares contents and chooses between dropping the part and using a conflict
 * name.
 */
#include "download/restoreplacement.h"

#include "foundation/conflictnames.h"
#include "foundation/log/logger.h"
#include "foundation/platform/beneath.h"
#include "foundation/platform/beneathwrite.h"
#include "foundation/platform/descriptor.h"

#include <QFile>
#include <QStringList>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RestorePlacement {

namespace {

const Log::LoggerRef restorePlacementLog("JMW");

// Conflict names tried before the placement gives up.
constexpr int MaxConflictNames = 1000;

Error refused(const QString &target, const QString &why)
{
    const QString text = QStringLiteral("Refused %1 : %2").arg(target, why);
    MLOG_WARN(restorePlacementLog, text);
    return Error(Error::PermissionDenied, text);
}

// Cuts at the last "/", so "/r/a/b.txt" gives "/r/a"; a path without one comes back whole, because
// left(-1) returns the entire string.
QString folderOf(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

// The name of the entry in the folder at `name`: the name itself unless
// nothing is there and an entry carries its decomposed form.
QByteArray existingName(int folderFd, const QByteArray &name)
{
    // In UTF-8, a composed "é" (C3 A9) becomes "e" and a combining accent (65 CC 81). A plain
    // ASCII name does not change, so the test below returns before any file system call.
    const QByteArray decomposed =
        QFile::encodeName(QFile::decodeName(name).normalized(QString::NormalizationForm_D));
    struct stat entry;
    // The stored name is looked up first, so it wins when both forms exist.
    if (decomposed == name
        || ::fstatat(folderFd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0
        || ::fstatat(folderFd, decomposed.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return name;
    return decomposed;
}

} // namespace

int openFolderOf(const QString &root,
                 const QString &rootIdentity,
                 const QString &target,
                 bool make,
                 QByteArray *name,
                 Error *error)
{
    QStringList names;
    // An empty list would leave no last section to serve as the name, and takeLast needs at least
    // one.
    if (!Platform::namesBelow(root, target, &names) || names.isEmpty()) {
        *error = refused(target, QStringLiteral("not inside %1").arg(root));
        return -1;
    }
    *name = QFile::encodeName(names.takeLast());
    // Making the root is allowed only while no identity is given: a newly made folder could not be
    // the one an identity stands for.
    const Platform::Descriptor rootFd(make && rootIdentity.isEmpty()
                                          ? Platform::openOrMakeTargetRoot(root)
                                          : Platform::openTargetRoot(root, rootIdentity));
    if (rootFd.get() < 0) {
        *error = Platform::targetRootError(root, errno);
        MLOG_WARN(restorePlacementLog, error->message());
        return -1;
    }
    // Starts at the full depth because openBeneath does not report how far it got; only
    // makeFoldersBeneath can change it.
    int reached = names.size();
    const int fd = make ? Platform::makeFoldersBeneath(rootFd.get(), names, &reached)
                        : Platform::openBeneath(rootFd.get(), names, O_PATH | O_DIRECTORY);
    if (fd >= 0)
        return fd;
    // Saved at once, since building the messages below may overwrite errno.
    const int failed = errno;
    if (failed == ELOOP || failed == ENOTDIR) {
        *error = refused(target, QStringLiteral("a link or a file is in the way of its folder"));
        return -1;
    }
    // Names the folder where the walk stopped: with root "/r", sections a, b, c and reached 2,
    // this gives "/r/a/b".
    QString folder = root;
    for (int i = 0; i < reached; ++i)
        folder += QLatin1Char('/') + names.at(i);
    *error = Platform::writeError(folder,
                                  failed,
                                  QStringLiteral("Unable to open the folder of %1 : %2")
                                      .arg(target, Platform::errorText(failed)));
    return -1;
}

Error place(int folderFd,
            const QByteArray &part,
            const QByteArray &name,
            const QString &target,
            QByteArray *placedAs)
{
    placedAs->clear();
    // The service keeps names composed; the user's file may carry the name
    // decomposed (written on another system). That file is the one at the
    // name: a second entry that only looks the same would stand beside it.
    const QByteArray atName = existingName(folderFd, name);
    Platform::OsResult moved;
    // Skipped for a decomposed match: the composed name is free then, so the rename would succeed
    // without noticing the user's file.
    if (atName == name) {
        moved = Platform::renameNoReplaceAt(folderFd, part, name);
        if (moved.ok()) {
            *placedAs = name;
            return Error();
        }
        // Only a taken name leads on to the comparison; any other failure returns with the part
        // still in the folder.
        if (moved.error != EEXIST)
            return Platform::writeError(folderOf(target),
                                        moved.error,
                                        QStringLiteral("Unable to put %1 in place : %2")
                                            .arg(target, moved.text()));
    }

    struct stat existing;
    // AT_SYMLINK_NOFOLLOW looks at the entry itself; otherwise a link would be reported as the
    // file it points to.
    if (::fstatat(folderFd, atName.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(existing.st_mode)) {
        ::unlinkat(folderFd, part.constData(), 0);
        return refused(target, QStringLiteral("a link is at its name"));
    }
    if (Platform::sameContentAt(folderFd, part, atName)) {
        MLOG_INFO(restorePlacementLog,
                  QStringLiteral("Already in place with the same bytes: %1").arg(target));
        ::unlinkat(folderFd, part.constData(), 0);
        return Error();
    }
    // The user's file stays; the restored version goes beside it.
    QString candidate = QFile::decodeName(name);
    for (int i = 0; i < MaxConflictNames; ++i) {
        // Built from the previous candidate, so each round moves on from a name found taken. The
        // first starts from the composed name, even if the user's file is decomposed.
        candidate = conflicted_name(candidate);
        const QByteArray bytes = QFile::encodeName(candidate);
        moved = Platform::renameNoReplaceAt(folderFd, part, bytes);
        if (moved.ok()) {
            MLOG_INFO(restorePlacementLog,
                      QStringLiteral("Kept %1 as it was; the restored version is %2")
                          .arg(target, candidate));
            *placedAs = bytes;
            return Error();
        }
        // Trying further names helps only against a taken one. After the last try, moved still
        // holds the error that the message reports.
        if (moved.error != EEXIST)
            break;
    }
    return Error(Error::CannotCreate,
                 QStringLiteral("Unable to put %1 beside the file at its name : %2")
                     .arg(target, moved.text()));
}

} // namespace RestorePlacement
