/*
 * Builds shared folder records whose local path is joined only from sections that name a folder
 * below the sync folder. The constructor collects attributes, members and the operation from the
 * stream and sends the path through setPath, which rewrites it with toOwnSyncRoot before checking
 * its sections. A record read with an empty root gets its real one later from prefixLocalPath.
 * Either step refuses a path in the same way: error is set, localPath is emptied and a warning is
 * logged.
 */
#include "mftp/xml/sharedfolder.h"

#include "foundation/log/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QXmlStreamReader>

namespace Mftp {

namespace {

const Log::LoggerRef sharedFolderLog("MFTPR");

// The sections before the folder's own path: "", the owner, "Mivra", "Sync".
constexpr int SyncTreeSections = 4;

// True when path lies strictly inside root, at a "/" boundary.
bool liesInside(const QString &path, const QString &root)
{
    // cleanPath works on the text alone and resolves "..", so "/sync/../etc" is compared as "/etc"
    // and falls outside "/sync".
    const QString cleanPath = QDir::cleanPath(path);
    QString cleanRoot = QDir::cleanPath(root);
    // The closing slash keeps "/sync2/a" from passing as a folder inside "/sync".
    if (!cleanRoot.endsWith(QLatin1Char('/')))
        cleanRoot += QLatin1Char('/');
    // The size test matters for the root "/", where the path "/" would otherwise count as lying
    // inside itself.
    return cleanPath.startsWith(cleanRoot) && cleanPath.size() > cleanRoot.size();
}

Error refusedPath(const QString &path)
{
    return Error(Error::InvalidState,
                 QCoreApplication::translate("Mftp::SharedFolderInfo",
                                             "The shared folder path \"%1\" does not name a "
                                             "folder inside the sync folder")
                     .arg(path));
}

} // namespace

void toOwnSyncRoot(QString &path, const QString &userName)
{
    const int first = path.indexOf(QLatin1Char('/'));
    if (first < 0)
        return;
    const int second = path.indexOf(QLatin1Char('/'), first + 1);
    // In "/alice/Mivra/Sync/Photos" the slashes are at 0 and 6, which gives "alice"; without a
    // second slash the length -1 takes the rest of the path.
    const QString section = path.mid(first + 1, second < 0 ? -1 : second - first - 1);
    if (section == userName)
        return;
    const QString from = QLatin1Char('/') + section + QLatin1String("/Mivra/Sync");
    const QString to = QLatin1Char('/') + userName + QLatin1String("/Mivra/Sync");
    // Only whole sections match: "/bob/Mivra/Syncthing" is not a sync tree.
    QString result;
    int position = 0;
    while (true) {
        const int found = path.indexOf(from, position);
        if (found < 0)
            break;
        const int end = found + from.size();
        if (end == path.size() || path.at(end) == QLatin1Char('/')) {
            result += path.midRef(position, found - position);
            result += to;
        } else {
            result += path.midRef(position, end - position);
        }
        // The slash after a match is not consumed, as it may open the next one: in
        // "/a/Mivra/Sync/a/Mivra/Sync" the first match ends at 13, exactly where the second
        // begins.
        position = end;
    }
    result += path.midRef(position);
    path = result;
}

SharedFolderInfo::SharedFolderInfo(QXmlStreamReader &reader,
                                   const QString &localRoot,
                                   const QString &userName)
{
    if (reader.isStartElement() && reader.name() == QLatin1String("sharedFolder")) {
        const QXmlStreamAttributes attributes = reader.attributes();
        if (attributes.hasAttribute(QLatin1String("uuid")))
            uuid = attributes.value(QLatin1String("uuid")).toString();
        if (attributes.hasAttribute(QLatin1String("status")))
            status = attributes.value(QLatin1String("status")).toString();
        if (attributes.hasAttribute(QLatin1String("title")))
            title = attributes.value(QLatin1String("title")).toString();
        if (attributes.hasAttribute(QLatin1String("owner")))
            owner = attributes.value(QLatin1String("owner")).toString();
        // An element without a path is no error here: localPath just stays empty, and
        // prefixLocalPath would refuse the entry later.
        if (attributes.hasAttribute(QLatin1String("path")))
            setPath(attributes.value(QLatin1String("path")).toString(), localRoot, userName);
    }
    // Reading moves on before it looks, so the start tag handled above is not seen twice. The
    // stream is left on the "sharedFolder" end tag.
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QXmlStreamAttributes attributes = reader.attributes();
            if (reader.name() == QLatin1String("member")) {
                if (attributes.hasAttribute(QLatin1String("username")))
                    m_members.append(attributes.value(QLatin1String("username")).toString());
            } else if (reader.name() == QLatin1String("operation")) {
                if (attributes.hasAttribute(QLatin1String("type")))
                    operationType = attributes.value(QLatin1String("type")).toString();
                // The result is the text directly after the tag; for an empty element the next
                // token is its end tag and the result becomes empty.
                reader.readNext();
                operationResult = reader.isCharacters() ? reader.text().toString() : QString();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("sharedFolder")) {
            break;
        }
    }
}

void SharedFolderInfo::setPath(const QString &servicePath,
                               const QString &localRoot,
                               const QString &userName)
{
    path = servicePath;
    toOwnSyncRoot(path, userName);
    // The sections after "/<owner>/Mivra/Sync" name the folder inside the sync
    // folder; they come from the share's owner and must not lead elsewhere.
    const QStringList sections = path.split(QLatin1Char('/'));
    // Exactly four sections would be the sync folder itself, which is refused; "/bob/Mivra/Sync/"
    // has a fifth section, but an empty one, and fails in the loop.
    bool usable = sections.size() > SyncTreeSections;
    for (int i = SyncTreeSections; usable && i < sections.size(); ++i) {
        const QString &section = sections.at(i);
        usable =
            !section.isEmpty() && section != QLatin1String(".") && section != QLatin1String("..");
    }
    // "/bob/Mivra/Sync/Photos/2019" leaves "Photos/2019", so an empty localRoot gives
    // "/Photos/2019", the form prefixLocalPath expects.
    const QString relative = QStringList(sections.mid(SyncTreeSections)).join(QLatin1Char('/'));
    const QString local = localRoot + QLatin1Char('/') + relative;
    if (usable && !localRoot.isEmpty())
        usable = liesInside(local, localRoot);
    if (!usable) {
        // The message quotes the path as the service sent it, while the path field keeps the
        // rewritten one.
        error = refusedPath(servicePath);
        localPath.clear();
        MLOG_WARN(sharedFolderLog, error.message());
        return;
    }
    localPath = local;
}

bool SharedFolderInfo::isDeleteSuccess() const
{
    return operationType.compare(QLatin1String("delete"), Qt::CaseInsensitive) == 0
           && operationResult.compare(QLatin1String("SUCCESS"), Qt::CaseInsensitive) == 0;
}

Error SharedFolderInfo::prefixLocalPath(const QString &root)
{
    // An earlier refusal stands, so the first error is the one callers see.
    if (error.type() != Error::NoError)
        return error;
    // Root "/sync/" and "/Photos" first give "/sync//Photos", which the replacement turns into
    // "/sync/Photos". Call this once an entry: localPath then holds the root, and a second call
    // would put it in front again.
    QString local = root + localPath;
    local.replace(QLatin1String("//"), QLatin1String("/"));
    if (localPath.isEmpty() || !liesInside(local, root)) {
        error = refusedPath(path);
        localPath.clear();
        MLOG_WARN(sharedFolderLog, error.message());
        return error;
    }
    localPath = local;
    return Error();
}

} // namespace Mftp
