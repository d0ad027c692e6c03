/*
 * Moves a folder and reports the outcome as 0 or one of the shell's result codes.
 * move_folder_result resolves both paths to real locations, refuses impossible moves before
 * anything on disk changes, then tries a rename and turns to a copy only when the rename fails
 * with EXDEV. Errors of either way pass through resultForErrno. move_folder reduces the code to a
 * bool and logs the text that file_operation_error_text gives for it.
 */
#include "foundation/platform/filecopy.h"
#include "foundation/platform/shellutil.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Moving a folder: a rename that never replaces what is at the target, or,
// across file systems, a copy of the whole tree (contents, modes, times,
// symbolic links) that is flushed before the source is removed
// (Platform::moveAcrossFileSystems), or left for the caller to remove. A
// copy that fails is removed again and the source stays as it was.

namespace shellutil {

namespace {

using Path = QByteArray; // paths in the file system's encoding

Path encode(const QString &path)
{
    return QFile::encodeName(path);
}

// Compares text only, so both paths must already be clean and resolved. The added slash keeps
// "/a/bc" from counting as inside "/a/b". The root is handled apart because "/" plus a slash would
// match no clean path.
bool isInside(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(folder);
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// The shell's result code for an errno that ended a move.
int resultForErrno(int error, bool atSource)
{
    // atSource matters only for the permission errors, where errno does not tell which side
    // refused; the other groups map to one code each.
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return atSource ? ErrorAccessDeniedSource : ErrorOnDestination;
    case ENAMETOOLONG:
        return ErrorPathTooDeep;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ErrorTooLargeForDestination;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
        return ErrorInvalidFiles;
    // rename(2) gives EINVAL when a folder would be moved into its own subtree, hence this code.
    case EINVAL:
        return ErrorDestinationSubtree;
    default:
        return ErrorOnDestination;
    }
}

// Runs after move_folder_result has found the target free; Replace::Refused keeps that rule if
// something appears there meanwhile. after decides whether the source is removed or left for the
// caller.
int moveAcrossFileSystems(const QString &from, const QString &to, SourceAfterCopy after)
{
    const Platform::OsResult result =
        after == SourceAfterCopy::Kept
            ? Platform::copyAcrossFileSystems(from, to, Platform::Replace::Refused)
            : Platform::moveAcrossFileSystems(from, to, Platform::Replace::Refused);
    if (result.ok())
        return 0;
    // This step means that the copy is complete and in place, so a nonzero result does not always
    // mean that nothing was moved. A caller that tries again will find the target taken.
    if (result.step == QLatin1String(Platform::kStepRemoveSource)) {
        qWarning() << "shellutil: the folder was copied to" << to
                   << "but the source could not be removed:" << result.text();
        return ErrorAccessDeniedSource;
    }
    qDebug() << "shellutil: copy failed:" << result.text() << "- the source stays";
    return resultForErrno(result.error, false);
}

} // namespace

// The order of the checks matters: paths are resolved first, then compared, then the target is
// looked up, and only after that are missing parent folders created. Returns 0 on success.
int move_folder_result(const QString &source, const QString &destination, SourceAfterCopy after)
{
    if (source.isEmpty() || destination.isEmpty())
        return ErrorInvalidFiles;

    const QFileInfo sourceInfo(source);
    // exists() follows links and is false for a dangling one; the second test lets such a link be
    // moved as well.
    if (!sourceInfo.exists() && !sourceInfo.isSymLink())
        return ErrorInvalidFiles;
    // Compare real locations, so that links cannot hide a move into itself.
    const QString from = sourceInfo.isSymLink() ? QDir::cleanPath(sourceInfo.absoluteFilePath())
                                                : sourceInfo.canonicalFilePath();
    if (from == QLatin1String("/"))
        return ErrorRootDirectory;

    // Like the shell: into an existing folder, else to that very path.
    QString to = QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
    // Must come before the folder rule below, which would turn a move of "/a/b" to "/a/b" into
    // "/a/b/b" and report a subtree instead of the same file.
    if (QFileInfo(to).isDir() && QFileInfo(to).canonicalFilePath() == from)
        return ErrorSameFile;
    // With an existing folder "/mnt", the source "/data/x" gets the target "/mnt/x". If "/mnt" is
    // absent, the target is "/mnt" itself.
    if (QFileInfo(to).isDir())
        to = QFileInfo(to).canonicalFilePath() + QLatin1Char('/') + sourceInfo.fileName();
    const QFileInfo targetParentInfo(QFileInfo(to).absolutePath());
    // canonicalFilePath is empty for a path that does not exist, so a missing parent keeps its
    // absolute form.
    const QString targetParent = targetParentInfo.exists() ? targetParentInfo.canonicalFilePath()
                                                           : targetParentInfo.absoluteFilePath();
    to = QDir::cleanPath(targetParent + QLatin1Char('/') + QFileInfo(to).fileName());

    // Catches a move into the folder that already holds the source: "/a/b" into "/a" gives "/a/b"
    // again.
    if (to == from)
        return ErrorSameFile;
    if (isInside(to, from))
        return ErrorDestinationSubtree;
    const QFileInfo targetInfo(to);
    // A dangling link also occupies the name. isDir() is false for it, so it is reported as a
    // file.
    if (targetInfo.exists() || targetInfo.isSymLink())
        return targetInfo.isDir() ? ErrorDestinationIsFolder : ErrorDestinationIsFile;
    // Left until every refusal above has passed, so that a refused move creates no folders.
    if (!targetParentInfo.exists() && !QDir().mkpath(targetParent))
        return ErrorOnDestination;

    const Platform::OsResult renamed = Platform::renameNoReplace(from, to);
    if (renamed.ok())
        return 0;
    const int error = renamed.error;
    if (error == EXDEV)
        return moveAcrossFileSystems(from, to, after);
    // The target can still appear between the check above and the rename. ENOTEMPTY comes from a
    // plain rename(2) onto a folder with entries.
    if (error == EEXIST || error == ENOTEMPTY)
        return QFileInfo(to).isDir() ? ErrorDestinationIsFolder : ErrorDestinationIsFile;
    // A rename changes the source's parent folder, so write access there tells which side a
    // permission error is blamed on. If that folder is writable, the destination is blamed.
    const bool sourceWritable = ::access(encode(sourceInfo.absolutePath()).constData(), W_OK) == 0;
    qDebug() << "shellutil: rename failed:" << std::strerror(error);
    return resultForErrno(error, !sourceWritable);
}

// For callers that need only success or failure. The code itself goes to the debug log, and no
// SourceAfterCopy is named.
bool move_folder(const QString &source, const QString &destination)
{
    const int result = move_folder_result(source, destination);
    if (result == 0)
        return true;
    qDebug() << Q_FUNC_INFO << source << destination;
    qDebug() << Q_FUNC_INFO << file_operation_error_text(result);
    return false;
}

// Covers more codes than move_folder_result returns, matching each as a whole value: 0x10000 has a
// text, but 0x10074 does not count as 0x74.
QString file_operation_error_text(int code)
{
    switch (code) {
    case 0x71:
        return QStringLiteral("The source and destination files are the same file.");
    case 0x72:
        return QStringLiteral(
            "Multiple file paths were specified in the source buffer, but only one "
            "destination file path.");
    case 0x73:
        return QStringLiteral(
            "Rename operation was specified but the destination path is a different "
            "directory. Use the move operation instead.");
    case 0x74:
        return QStringLiteral("The source is a root directory, which cannot be moved or renamed.");
    case 0x75:
        return QStringLiteral("The operation was canceled by the user, or silently canceled if the "
                              "appropriate flags were supplied to SHFileOperation.");
    case 0x76:
        return QStringLiteral("The destination is a subtree of the source.");
    case 0x78:
        return QStringLiteral("Security settings denied access to the source.");
    case 0x79:
        return QStringLiteral("The source or destination path exceeded or would exceed MAX_PATH.");
    case 0x7A:
        return QStringLiteral(
            "The operation involved multiple destination paths, which can fail in "
            "the case of a move operation.");
    case 0x7C:
        return QStringLiteral("The path in the source or destination or both was invalid.");
    case 0x7D:
        return QStringLiteral("The source and destination have the same parent folder.");
    case 0x7E:
        return QStringLiteral("The destination path is an existing file.");
    case 0x80:
        return QStringLiteral("The destination path is an existing folder.");
    case 0x81:
        return QStringLiteral("The name of the file exceeds MAX_PATH.");
    case 0x82:
        return QStringLiteral("The destination is a read-only CD-ROM, possibly unformatted.");
    case 0x83:
        return QStringLiteral("The destination is a read-only DVD, possibly unformatted.");
    case 0x84:
        return QStringLiteral("The destination is a writable CD-ROM, possibly unformatted.");
    case 0x85:
        return QStringLiteral("The file involved in the operation is too large for the destination "
                              "media or file system.");
    case 0x86:
        return QStringLiteral("The source is a read-only CD-ROM, possibly unformatted.");
    case 0x87:
        return QStringLiteral("The source is a read-only DVD, possibly unformatted.");
    case 0x88:
        return QStringLiteral("The source is a writable CD-ROM, possibly unformatted.");
    case 0xB7:
        return QStringLiteral("MAX_PATH was exceeded during the operation.");
    case 0x10000:
        return QStringLiteral("An unspecified error occurred on the destination.");
    // The number is printed in decimal, so 0x10074 reads "Unknown error: 65652". 0 has no case
    // either and ends here; ask only after a failure.
    default:
        return QStringLiteral("Unknown error: %1").arg(code);
    }
}

} // namespace shellutil
