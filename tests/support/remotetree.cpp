/*
 * Plays the service's file tree for tests: install() routes the HTTP requests to post(), get() and
 * rest(), which look entries up in flat maps keyed by full path ("/user/device/mountpoint/...")
 * and answer with XML from the TreeXml helpers. Because the maps are flat and sorted, work on a
 * subtree is a scan by path prefix, and deleting an entry normally just sets a flag in its map. A
 * path is first brought to its stored spelling, then handled by members that expect m_mutex to be
 * held already. A change goes to touch(), to the listener through notify() and to saveLocked(), or
 * to persist() when a request made it. A reply of status 0 from an inner method means that the
 * tree has no answer and get() should go on, at last to the fallback it was given.
 */
#include "support/remotetree.h"

#include "mftp/tasks/cphashtask.h"
#include "support/remotetreexml.h"
#include "support/servicenames.h"
#include "support/testservice.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStringList>
#include <QUrlQuery>

#include <cstdio>
#include <memory>

namespace TestSupport {

// The helpers of the tree's replies; the browse listings use some of them
// too (remotetreexml.h).
namespace TreeXml {

// The result fits both element text and double-quoted attributes, so the callers use it for either
// without a choice of their own.
QByteArray escaped(const QString &text)
{
    // Most names need no escape: listings of many files stay quick.
    bool plain = true;
    for (const QChar c : text) {
        // The comparison with a space catches tab, line break and carriage return too, which need
        // the slow way although toHtmlEscaped() leaves them alone.
        if (c == QLatin1Char('&') || c == QLatin1Char('<') || c == QLatin1Char('>')
            || c == QLatin1Char('"') || c < QLatin1Char(' '))
            plain = false;
    }
    if (plain)
        return text.toUtf8();
    // A reader turns a line break or tab in an attribute into a space, and a
    // carriage return anywhere into a line break: names keep them only as
    // character references.
    QString out = text.toHtmlEscaped();
    // This has to follow toHtmlEscaped(): the other way round the "&" of "&#9;" would itself be
    // escaped and a reader would get the text "&#9;" instead of a tab.
    out.replace(QLatin1Char('\t'), QLatin1String("&#9;"))
        .replace(QLatin1Char('\n'), QLatin1String("&#10;"))
        .replace(QLatin1Char('\r'), QLatin1String("&#13;"));
    return out.toUtf8();
}

// A time in the given printf form of year, month, day, hour, minute,
// second (UTC). The civil date is worked out directly: listings of many
// files format two times each.
QByteArray timeText(qint64 seconds, const char *form)
{
    // Integer division cuts towards zero, so times before 1970 are shifted to round down. For -1
    // this gives (-1 - 86399) / 86400 = -1 day, and the next line leaves 86399 seconds, which is
    // 23:59:59 of the day before.
    const qint64 days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const qint64 inDay = seconds - days * 86400;
    // Days since 1970-01-01 to year, month and day (proleptic Gregorian).
    const qint64 shifted = days + 719468;
    // An era is 400 years, or 146097 days, and years are counted from 1 March so that a leap day
    // comes last in its year. For 1970-01-01 shifted is 719468, which gives era 4 and day 135080
    // of it.
    const qint64 era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const qint64 dayOfEra = shifted - era * 146097;
    // The corrections take out the leap days before dividing by 365. Day 135080 becomes (135080 -
    // 92 + 3 - 0) / 365 = 369 whole years, and the day of the year is then 135080 - 134774 = 306.
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months are numbered from March as 0, and each five of them from March on take 153 days. Day
    // 306 gives (1530 + 2) / 153 = 10, so the day is 306 - 306 + 1 = 1.
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    // Indexes 0 to 9 are March to December, 10 and 11 are January and February. These two belong
    // to the next civil year, hence the 1 added below: 369 + 4 * 400 + 1 = 1970.
    const int month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    const int year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    char text[40];
    // The form must take exactly six int arguments in this order; the compiler can't check it here
    // because it isn't a literal.
    const int length = std::snprintf(text,
                                     sizeof text,
                                     form,
                                     year,
                                     month,
                                     day,
                                     int(inDay / 3600),
                                     int(inDay / 60 % 60),
                                     int(inDay % 60));
    // snprintf returns the length the whole text would have had, or a negative number on failure.
    // The bounds turn a longer text into the 39 characters that fit and a failure into an empty
    // result.
    return QByteArray(text, qBound(0, length, int(sizeof text) - 1));
}

// The parent of "/user" is the empty string, not "/". Loops that climb with this function stop by
// counting slashes and so don't reach that case.
QString parentOf(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

// With no slash in the path, lastIndexOf() gives -1 and the whole text is the name.
QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The added slash keeps "/u/d/m/ab" from counting as inside "/u/d/m/a". A folder isn't inside
// itself, so callers that mean it too compare for equality as well.
bool inside(const QString &path, const QString &folder)
{
    return path.startsWith(folder + QLatin1Char('/'));
}

// A control character the service refuses in a name.
bool hasControlCharacter(const QString &path)
{
    for (const QChar c : path) {
        // Besides the codes below 32 this refuses 127 (delete) and U+2028, the Unicode line
        // separator.
        if (c.unicode() < 32 || c.unicode() == 127 || c.unicode() == 0x2028)
            return true;
    }
    return false;
}

// A form value, wholly decoded ("%26" is "&" here, unlike in QUrlQuery).
QString formValue(const QByteArray &body, const QByteArray &name)
{
    // The body is split before anything is decoded, so an "&" sent as "%26" stays part of its
    // value. The first pair of the name wins, a "+" stays a plus sign, and a missing name gives
    // the same empty text as an empty value.
    for (const QByteArray &pair : body.split('&')) {
        const int equals = pair.indexOf('=');
        if (equals > 0 && pair.left(equals) == name)
            return QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1)));
    }
    return QString();
}

// Hands the request's X-ID header on to the error reply, which refused() doesn't do.
Reply notFound(const RecordedRequest &request)
{
    return Reply::error(404, 404, "No such resource", "not-found", {}, request.header("X-ID"));
}

Reply refused(int status, const QByteArray &message)
{
    return Reply::error(status, status, message, "refused");
}

// Here "path" is the folder's parent and "abspath" the folder itself: for "/u/d/m/a" they are
// "/u/d/m" and "/u/d/m/a".
QByteArray folderXml(const QString &path, bool deleted)
{
    QByteArray xml = "<folder name=\"" + escaped(nameOf(path)) + "\"";
    if (deleted)
        xml += " deleted=\"true\"";
    xml += "><path>" + escaped(parentOf(path)) + "</path><abspath>" + escaped(path)
           + "</abspath></folder>";
    return xml;
}

// Worked out from the path, so replies about one file agree without an id being stored. A moved
// file is therefore given by a new id, also in its public share link.
QByteArray fileUuid(const QString &path)
{
    return "u-" + QByteArray::number(qHash(path));
}

// One revision element: "currentRevision" or "revision" (an earlier one).
void appendRevision(QByteArray &xml,
                    const char *element,
                    const RemoteTree::Revision &revision,
                    bool complete)
{
    // The caller says whether the revision is complete, because that is a property of the file's
    // current state and not of a Revision.
    xml.append('<').append(element).append("><number>").append(QByteArray::number(revision.number));
    xml.append("</number><state>").append(complete ? "COMPLETED" : "INCOMPLETE").append("</state>");
    // A time of 0 means unknown and its element is left out. The "updated" element below is
    // written regardless, so with both times 0 it reads 1970-01-01-T00:00:00Z.
    if (revision.created > 0)
        xml.append("<created>")
            .append(RemoteTree::serviceTime(revision.created))
            .append("</created>");
    if (revision.modified > 0)
        xml.append("<modified>")
            .append(RemoteTree::serviceTime(revision.modified))
            .append("</modified>");
    xml.append("<size>").append(QByteArray::number(revision.size)).append("</size><md5>");
    xml.append(revision.md5).append("</md5>");
    // The service's last child of every revision: when it was stored (here
    // its modification time stands in).
    xml.append("<updated>")
        .append(RemoteTree::serviceTime(qMax(revision.modified, revision.created)))
        .append("</updated></")
        .append(element)
        .append('>');
}

// Appends to the caller's buffer so that a listing of many files grows one array. With
// absPathIsFolder set, "abspath" repeats the parent folder instead of naming the file.
void appendFile(QByteArray &xml,
                const QString &path,
                const RemoteTree::File &file,
                bool absPathIsFolder)
{
    const QByteArray uuid = fileUuid(path);
    xml.append("<file name=\"").append(escaped(nameOf(path))).append("\" uuid=\"").append(uuid);
    xml.append(file.deleted ? "\" deleted=\"true\">" : "\">");
    xml.append("<path>").append(escaped(parentOf(path))).append("</path><abspath>");
    xml.append(escaped(absPathIsFolder ? parentOf(path) : path)).append("</abspath>");
    if (file.shared)
        xml.append("<publicSharePath>")
            .append(RemoteTree::ShareLinkPrefix)
            .append(uuid)
            .append("</publicSharePath>");
    // The file's complete flag speaks for its current revision alone. Earlier ones are written as
    // complete, since storeRevision() moves only complete revisions into that list.
    appendRevision(xml, "currentRevision", file.current(), file.complete);
    // The earlier revisions, newest first.
    for (auto it = file.earlier.crbegin(); it != file.earlier.crend(); ++it)
        appendRevision(xml, "revision", *it, true);
    xml.append("</file>");
}

QByteArray fileXml(const QString &path, const RemoteTree::File &file)
{
    QByteArray xml;
    appendFile(xml, path, file);
    return xml;
}

// The acting user and device of a request to the file-system API.
RemoteTree::Actor actorOf(const RecordedRequest &request)
{
    // Cutting four characters removes "/mfs" and keeps the slash after it, so that the user is
    // section 1 of what is left.
    return RemoteTree::requestActor(request, QString::fromUtf8(request.path).mid(4));
}

// True when path lies directly in folder (one section below it); path is
// known to lie inside it.
bool isChild(const QString &path, const QString &folder)
{
    // The search starts behind the slash that follows the folder. For folder "/u/d/m" that is
    // index 7: "/u/d/m/a" has no slash from there on and is a child, "/u/d/m/a/b" has one and
    // isn't.
    return path.indexOf(QLatin1Char('/'), folder.size() + 1) < 0;
}

// A time of the streamed listing: ISO 8601 in UTC.
QByteArray isoTime(qint64 seconds)
{
    return timeText(seconds, "%04d-%02d-%02dT%02d:%02d:%02dZ");
}

QByteArray mountpointXml(const QString &path, bool deleted)
{
    // The leading slash makes section 0 empty, so "/u/d/m" gives user "u", device "d" and name
    // "m". A section that isn't there comes out as an empty element.
    const QStringList sections = path.split(QLatin1Char('/'));
    QByteArray xml = "<mountPoint><name>" + escaped(sections.value(3)) + "</name>";
    if (deleted)
        xml += "<deleted>true</deleted>";
    xml += "<path>" + escaped(path) + "</path><device>" + escaped(sections.value(2))
           + "</device><user>" + escaped(sections.value(1)) + "</user></mountPoint>";
    return xml;
}

// The account record as the service writes it: the lock flags before the
// cause, the devices inside.
QByteArray accountXml(const RemoteTree::Account &account, qint64 usage)
{
    // Empty texts and a capacity of 0 are left out rather than written empty, while the usage and
    // both flags are present in each record.
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<user>";
    if (!account.username.isEmpty())
        xml += "<username>" + escaped(account.username) + "</username>";
    // The quota and what the account's stored files take of it, in bytes.
    if (account.capacity != 0)
        xml += "<capacity>" + QByteArray::number(account.capacity) + "</capacity>";
    xml += "<usage>" + QByteArray::number(usage) + "</usage>";
    xml += "<account-type>PERSONAL</account-type><read-locked>"
           + QByteArray(account.readLocked ? "true" : "false") + "</read-locked><soon-terminate>"
           + QByteArray(account.soonTerminated ? "true" : "false") + "</soon-terminate>";
    if (!account.lockedCause.isEmpty())
        xml += "<locked-cause>" + escaped(account.lockedCause) + "</locked-cause>";
    xml += "<devices>";
    for (const QString &device : account.devices)
        xml += "<device><name>" + escaped(device) + "</name><type>LAPTOP</type></device>";
    return xml + "</devices></user>";
}

} // namespace TreeXml

using namespace TreeXml;

// The handlers keep a pointer to this tree and their own copy of readFile, so the tree must live
// as long as the service can call them.
void RemoteTree::install(TestService &service, Fallback readFile)
{
    // Every change a request makes is kept (setStateFile).
    service.setHandler("POST", QStringLiteral("/mfs/.*"), [this](const RecordedRequest &request) {
        // post() has released m_mutex by the time it returns. The change is kept before the reply
        // goes back, so a client that has its answer can count on persist() having run.
        const Reply reply = post(request);
        persist();
        return reply;
    });
    service.setHandler("GET",
                       QStringLiteral("/mfs/.*"),
                       [this, readFile](const RecordedRequest &request) {
                           return get(request, readFile);
                       });
    service.setHandler({},
                       QStringLiteral("/rest/(token|webrest)/.*"),
                       [this](const RecordedRequest &request) {
                           const Reply reply = rest(request);
                           persist();
                           return reply;
                       });
}

QByteArray RemoteTree::serviceTime(qint64 seconds)
{
    // Unlike the ISO form of the streamed listing, this one has a dash before the "T": 0 seconds
    // is "1970-01-01-T00:00:00Z".
    return timeText(seconds, "%04d-%02d-%02d-T%02d:%02d:%02dZ");
}

// The user comes from the path and the device from a header. The Base64 header is preferred when
// it is there, since it can carry a device name in any characters as UTF-8.
RemoteTree::Actor RemoteTree::requestActor(const RecordedRequest &request, const QString &path)
{
    Actor actor;
    actor.user = path.section(QLatin1Char('/'), 1, 1);
    if (request.hasHeader("X-Mfs-DeviceName-Base64"))
        actor.device =
            QString::fromUtf8(QByteArray::fromBase64(request.header("X-Mfs-DeviceName-Base64")));
    else
        actor.device = QString::fromUtf8(request.header("X-Mfs-DeviceName"));
    return actor;
}

// The listener is called by the thread that makes the change, while m_mutex is held. A slow one
// therefore holds up the other requests to the tree.
void RemoteTree::setListener(Listener listener)
{
    QMutexLocker locker(&m_mutex);
    m_listener = std::move(listener);
}

// Applies to contents stored from now on. Revisions keep the full name of their content file, so
// earlier ones are still read from the old folder.
void RemoteTree::setContentDir(const QString &dir)
{
    QMutexLocker locker(&m_mutex);
    m_contentDir = dir;
}

// Copied into a reply when listStream() makes it: a listing that is already being sent keeps the
// breaks it started with.
void RemoteTree::setListStreamBreak(const BodyBreak &breaks)
{
    QMutexLocker locker(&m_mutex);
    m_listStreamBreak = breaks;
}

void RemoteTree::notify(const Change &change) const
{
    if (m_listener)
        m_listener(change);
}

// The change's user is the one whose tree holds the path; the actor is the one who made the
// request, and the two can differ. Callers add a target or a revision where the change has one.
RemoteTree::Change RemoteTree::pathChange(const char *type,
                                          const QString &from,
                                          const Actor &actor) const
{
    Change change;
    change.type = QString::fromLatin1(type);
    change.user = from.section(QLatin1Char('/'), 1, 1);
    change.actor = actor;
    change.from = from;
    return change;
}

RemoteTree::Change RemoteTree::shareChange(const char *type,
                                           const QString &uuid,
                                           const Share &share,
                                           const RecordedRequest &request) const
{
    // "/rest/webrest/<user>/action/...": the acting user is the path's.
    Actor actor = actorOf(request);
    // actorOf() cuts the length of "/mfs", which leaves "t/webrest/..." of this path and would
    // name "webrest" as the user. Only the device it found is kept.
    actor.user = QString::fromUtf8(request.path).section(QLatin1Char('/'), 3, 3);
    Change change = pathChange(type, share.path, actor);
    change.meta = true;
    change.data.insert(QStringLiteral("shareId"), uuid);
    change.data.insert(QStringLiteral("owner"), share.owner);
    change.data.insert(QStringLiteral("members"), QString());
    change.data.insert(QStringLiteral("actorName"), actor.user);
    return change;
}

// Makes the folders above path exist and be live, then the mountpoint. For "/u/d/m/a/b/f" it
// visits "/u/d/m/a/b" and "/u/d/m/a", and ends at "/u/d/m". The caller adds the entry for path
// itself.
void RemoteTree::makeParents(const QString &path)
{
    QString folder = parentOf(path);
    // More than three slashes means below a mountpoint. The climb goes on past a live folder, as
    // one further up may still be missing or deleted.
    for (; folder.count(QLatin1Char('/')) > 3; folder = parentOf(folder)) {
        auto found = m_folders.find(folder);
        if (found == m_folders.end())
            m_folders.insert(folder, false);
        else if (*found)
            *found = false; // a file put into a deleted folder brings it back
        else
            continue;
        // Reached only for a folder that was added or brought back: the continue above skips it
        // for one that was live already.
        touch(folder);
    }
    // A mountpoint that is known but deleted is left deleted; mountpoint() is what restores it.
    if (folder.count(QLatin1Char('/')) == 3 && !m_mountpoints.contains(folder))
        m_mountpoints.insert(folder, false);
}

// The caller's revision number is overwritten. Writing to a deleted file brings it back with its
// history and share flag, because the stored entry is copied and then changed.
RemoteTree::File RemoteTree::storeRevision(const QString &written,
                                           Revision revision,
                                           const Actor &actor)
{
    QMutexLocker locker(&m_mutex);
    // A write to a name in another spelling changes the entry as stored.
    const QString path = spelledAsStored(written);
    makeParents(path);
    File file;
    const auto found = m_files.constFind(path);
    if (found != m_files.cend()) {
        file = *found;
        // An incomplete current revision is replaced, not kept, but its number is used up. With
        // revision 2 complete, the new one is 3 and 2 joins the earlier ones; with 2 incomplete,
        // the new one is 3 and 2 is gone.
        if (file.complete)
            file.earlier.append(file.current());
        revision.number = file.revision + 1;
    } else {
        revision.number = 1;
    }
    file.setCurrent(revision);
    file.complete = true;
    file.deleted = false;
    m_files.insert(path, file);
    touch(path);
    Change change = pathChange("NEW_UPLOAD", path, actor);
    change.hasRevision = true;
    change.revision = revision;
    notify(change);
    saveLocked();
    return file;
}

// Writes the bytes to a file of their own and then records a revision that points to it. On
// failure it returns false and the tree's entries are as before.
bool RemoteTree::storeContent(const QString &path,
                              const QByteArray &bytes,
                              qint64 modified,
                              const Actor &actor)
{
    // The contents are the user's alone: the folder 0700, each file 0600
    // before anything is written to it.
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    QString name;
    {
        // The lock is held only to choose a name. It must be released before storeRevision()
        // below, which takes it itself, and the bytes are written without holding up requests.
        QMutexLocker locker(&m_mutex);
        if (m_contentDir.isEmpty() || !QDir().mkpath(m_contentDir)
            || !QFile::setPermissions(m_contentDir, owner | QFile::ExeOwner))
            return false;
        // The counter starts anew with each tree while the folder may hold files of an earlier
        // run, so names that exist are passed over.
        do
            name = m_contentDir + QStringLiteral("/content-") + QString::number(++m_contents);
        while (QFileInfo::exists(name));
    }
    QFile file(name);
    // NewOnly makes the opening fail if the name was taken since the check, rather than overwrite
    // that file. The flush brings out a failed write before a revision refers to the file.
    if (!file.open(QIODevice::NewOnly) || !file.setPermissions(owner)
        || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    Revision revision;
    revision.md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
    revision.size = bytes.size();
    revision.created = modified;
    revision.modified = modified;
    revision.content = name;
    storeRevision(path, revision, actor);
    return true;
}

// The direct counterpart of a "mkDir" request: the same work and the same change notice, but with
// the lock and the saving done here.
Reply RemoteTree::makeFolder(const QString &path, const Actor &actor)
{
    QMutexLocker locker(&m_mutex);
    const Reply reply = makeFolderLocked(spelledAsStored(path), actor);
    saveLocked();
    return reply;
}

Reply RemoteTree::removePath(const QString &path, const Actor &actor)
{
    QMutexLocker locker(&m_mutex);
    const QString stored = spelledAsStored(path);
    // A path known as a folder, even a deleted one, is handled as a folder. A path that is neither
    // goes to deleteFile(), which answers 404.
    const Reply reply =
        m_folders.contains(stored) ? deleteFolder(stored, actor) : deleteFile(stored, actor);
    saveLocked();
    return reply;
}

Reply RemoteTree::movePath(const QString &from, const QString &to, const Actor &actor)
{
    QMutexLocker locker(&m_mutex);
    const QString stored = spelledAsStored(from);
    // Just the parent of the target is brought to its stored spelling, so that an entry can be
    // renamed to another spelling of its own name. The test for a taken target is in post(): here
    // a file of that name is replaced.
    const Reply reply = move(stored, parentSpelledAsStored(to), m_folders.contains(stored), actor);
    saveLocked();
    return reply;
}

// Takes the entry out of the map with its history, where removePath() would leave it marked as
// deleted. The listener isn't told, and the content file stays on disk.
void RemoteTree::forgetFile(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    const QString stored = spelledAsStored(path);
    m_files.remove(stored);
    touch(stored);
    saveLocked();
}

// Empty both for an unknown path and for a file whose bytes the tree doesn't hold. A deleted file
// still gives its content file.
QString RemoteTree::contentFile(const QString &path) const
{
    QMutexLocker locker(&m_mutex);
    return m_files.value(spelledAsStored(path)).content;
}

// Maps paths relative to the root to an MD5 for files and to an empty array for folders, so two
// trees can be compared directly. Deleted entries and incomplete files are left out.
QMap<QString, QByteArray> RemoteTree::liveEntries(const QString &named) const
{
    QMutexLocker locker(&m_mutex);
    QMap<QString, QByteArray> entries;
    const QString root = spelledAsStored(named);
    // Cuts the root and the slash behind it: with root "/u/d/m" the key "/u/d/m/a/b" becomes
    // "a/b".
    const int cut = root.size() + 1;
    forEachInside(m_folders, root, [&](auto it) {
        if (!*it)
            entries.insert(it.key().mid(cut), QByteArray());
    });
    forEachInside(m_files, root, [&](auto it) {
        if (it->complete && !it->deleted)
            entries.insert(it.key().mid(cut), it->md5);
    });
    return entries;
}

void RemoteTree::addMountpoint(const QString &path, bool deleted)
{
    QMutexLocker locker(&m_mutex);
    m_mountpoints.insert(path, deleted);
}

// Sets up an entry as given, without a notice to the listener. The folders above are made live
// even if they were deleted, but the mountpoint isn't added as makeParents() would do.
void RemoteTree::addFolder(const QString &path, bool deleted)
{
    QMutexLocker locker(&m_mutex);
    for (QString folder = parentOf(path); folder.count(QLatin1Char('/')) > 3;
         folder = parentOf(folder)) {
        m_folders.insert(folder, false);
        touch(folder);
    }
    m_folders.insert(path, deleted);
    touch(path);
}

// Replaces an entry of the same path whole, revision number and history included. Folders above it
// aren't created.
void RemoteTree::addFile(const QString &path, const File &file)
{
    QMutexLocker locker(&m_mutex);
    m_files.insert(path, file);
    touch(path);
}

void RemoteTree::addShare(const QString &uuid, const Share &share)
{
    QMutexLocker locker(&m_mutex);
    m_shares.insert(uuid, share);
}

// Each call of copyByHash() uses up one refusal before it looks at the hash, so with 2 the third
// copy is the first to be tried.
void RemoteTree::refuseCopiesAsDuplicateRoot(int count)
{
    QMutexLocker locker(&m_mutex);
    m_refusedCopies = count;
}

QString RemoteTree::spellingNow(const QString &path) const
{
    QMutexLocker locker(&m_mutex);
    return spelledAsStored(path);
}

// Goes down the path level by level, each level being looked up below the already corrected ones.
// From the first unknown name on, names stay as written. Empty parts are dropped, so "/u//d/"
// comes out as "/u/d".
QString RemoteTree::spelledAsStored(const QString &path) const
{
    QString spelled;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString level = spelled + QLatin1Char('/') + part;
        QString stored = storedSpelling(m_files, level);
        // storedSpelling() giving the level back means an exact match or none, so asking the next
        // map is harmless. Files are asked first, then folders, then mountpoints.
        if (stored == level)
            stored = storedSpelling(m_folders, level);
        if (stored == level)
            stored = storedSpelling(m_mountpoints, level);
        // A user with nothing stored yet is known from the accounts alone, and these are keyed by
        // the bare name without a slash.
        if (stored == level && spelled.isEmpty())
            stored = QLatin1Char('/') + accountSpelling(part);
        spelled = stored;
    }
    return spelled;
}

// An exact name is preferred, so that two accounts whose names the service counts as the same are
// each still found by their own.
QString RemoteTree::accountSpelling(const QString &user) const
{
    if (m_accounts.contains(user))
        return user;
    for (auto it = m_accounts.cbegin(); it != m_accounts.cend(); ++it) {
        if (sameServiceName(it.key(), user))
            return it.key();
    }
    return user;
}

// Leaves the last name as the caller wrote it, for targets of moves, where that name is the new
// spelling to store.
QString RemoteTree::parentSpelledAsStored(const QString &path) const
{
    return spelledAsStored(parentOf(path)) + QLatin1Char('/') + nameOf(path);
}

// True for a deleted mountpoint too; the flag tells them apart. It is written only when the path
// is found, so the caller must set it beforehand or test the result first.
bool RemoteTree::hasMountpoint(const QString &path, bool *deleted) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_mountpoints.constFind(spelledAsStored(path));
    if (found != m_mountpoints.cend() && deleted)
        *deleted = *found;
    return found != m_mountpoints.cend();
}

bool RemoteTree::hasFolder(const QString &path, bool *deleted) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_folders.constFind(spelledAsStored(path));
    if (found != m_folders.cend() && deleted)
        *deleted = *found;
    return found != m_folders.cend();
}

// A deleted or incomplete file counts as present. The caller gets a copy, which later changes to
// the tree don't reach.
bool RemoteTree::hasFile(const QString &path, File *file) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_files.constFind(spelledAsStored(path));
    if (found != m_files.cend() && file)
        *file = *found;
    return found != m_files.cend();
}

bool RemoteTree::hasShare(const QString &uuid) const
{
    QMutexLocker locker(&m_mutex);
    return m_shares.contains(uuid);
}

// An account that exists is replaced whole. Its sync area is added only if no spelling of it is
// known, so an area that was deleted stays deleted.
void RemoteTree::setAccount(const QString &user, const Account &account)
{
    QMutexLocker locker(&m_mutex);
    m_accounts.insert(user, account);
    // Every account has its sync area, empty until something is synced.
    const QString area = syncArea(user);
    if (!user.isEmpty() && !m_mountpoints.contains(spelledAsStored(area)))
        m_mountpoints.insert(area, false);
    saveLocked();
}

QString RemoteTree::syncArea(const QString &user)
{
    return QLatin1Char('/') + user + QStringLiteral("/Mivra/Sync");
}

// Empty when there is no account and also when there are several, as no single one can be meant
// then.
QString RemoteTree::soleAccount() const
{
    QMutexLocker locker(&m_mutex);
    return m_accounts.size() == 1 ? m_accounts.cbegin().key() : QString();
}

QMap<QString, QString> RemoteTree::devices() const
{
    QMutexLocker locker(&m_mutex);
    return m_devices;
}

QString RemoteTree::shareToken() const
{
    QMutexLocker locker(&m_mutex);
    return m_shareToken;
}

// The counters behind share tokens and content files go on, so a token from before isn't given out
// again. The listener and the content folder stay set, and nothing is saved from here.
void RemoteTree::clear()
{
    QMutexLocker locker(&m_mutex);
    m_devices.clear();
    m_mountpoints.clear();
    m_folders.clear();
    m_files.clear();
    m_shares.clear();
    m_accounts.clear();
    m_shareToken.clear();
    m_refusedCopies = 0;
    m_listStreamBreak = BodyBreak();
    m_wholeState = true;
}

// Tells the operations apart by the depth of the path, the query and the body. The order of the
// tests matters, as "dl" means a mountpoint at one depth and a file further down.
Reply RemoteTree::post(const RecordedRequest &request)
{
    QMutexLocker locker(&m_mutex);
    const QString path = spelledAsStored(QString::fromUtf8(request.path).mid(4)); // below "/mfs"
    const QStringList sections = path.split(QLatin1Char('/'));
    const QUrlQuery query = request.query();
    // The leading slash adds an empty section, so three sections are "/user/device" and four are
    // "/user/device/mountpoint".
    if (sections.size() == 3 && query.isEmpty() && request.body.startsWith("cid="))
        return createDevice(sections, request);
    const bool mountpointQuery = query.isEmpty() || query.hasQueryItem(QStringLiteral("dl"))
                                 || query.hasQueryItem(QStringLiteral("rs"));
    // This must come before the "dl" test below, which would look for a file at "/u/d/m" and
    // answer 404 instead of deleting the mountpoint.
    if (sections.size() == 4 && mountpointQuery && request.body.isEmpty())
        return mountpoint(path, query);
    if (sections.size() < 4)
        return notFound(request);
    if (hasControlCharacter(path))
        return refused(400, "Illegal character in path");
    const Actor actor = actorOf(request);
    if (query.hasQueryItem(QStringLiteral("mkDir")))
        return makeFolderLocked(path, actor);
    if (query.hasQueryItem(QStringLiteral("dlDir")))
        return deleteFolder(path, actor);
    if (query.hasQueryItem(QStringLiteral("dl")))
        return deleteFile(path, actor);
    // Both kinds of move are refused before anything changes when another live entry has the
    // target's name. move() doesn't test this itself.
    for (const char *action : {"mv", "mvDir"}) {
        const QString name = QString::fromLatin1(action);
        if (query.hasQueryItem(name)
            && takenByOther(path,
                            parentSpelledAsStored(query.queryItemValue(name, QUrl::FullyDecoded))))
            return refused(409, "Target exists");
    }
    if (query.hasQueryItem(QStringLiteral("mv")))
        return move(path,
                    parentSpelledAsStored(
                        query.queryItemValue(QStringLiteral("mv"), QUrl::FullyDecoded)),
                    false,
                    actor);
    if (query.hasQueryItem(QStringLiteral("mvDir")))
        return move(path,
                    parentSpelledAsStored(
                        query.queryItemValue(QStringLiteral("mvDir"), QUrl::FullyDecoded)),
                    true,
                    actor);
    if (query.hasQueryItem(QStringLiteral("cphash")))
        return copyByHash(path, request, actor);
    return notFound(request);
}

Reply RemoteTree::createDevice(const QStringList &sections, const RecordedRequest &request)
{
    const auto value = [&request](const char *name) {
        return formValue(request.body, name);
    };
    const QString name = sections.value(2);
    // A device created again replaces its entry. The fields are kept as one text, "cid type
    // display_name", with a missing one left empty between its spaces.
    m_devices.insert(name,
                     value("cid") + QLatin1Char(' ') + value("type") + QLatin1Char(' ')
                         + value("display_name"));
    return Reply::ok("<device><name>" + escaped(name) + "</name><type>" + escaped(value("type"))
                     + "</type><sid>" + escaped(value("cid")) + "</sid><user>"
                     + escaped(sections.value(1)) + "</user></device>");
}

Reply RemoteTree::mountpoint(const QString &path, const QUrlQuery &query)
{
    const auto found = m_mountpoints.find(path);
    if (query.hasQueryItem(QStringLiteral("dl")) || query.hasQueryItem(QStringLiteral("rs"))) {
        if (found == m_mountpoints.end())
            return refused(404, "No such mountpoint");
        *found = query.hasQueryItem(QStringLiteral("dl"));
        return Reply::ok(mountpointXml(path, *found));
    }
    // A deleted mountpoint stays deleted until it is restored.
    if (found == m_mountpoints.end())
        m_mountpoints.insert(path, false);
    return Reply::ok(mountpointXml(path, m_mountpoints.value(path)));
}

// Creating a folder that is already live succeeds without a notice. One that was deleted counts as
// new, but the entries inside it keep their own deleted flags.
Reply RemoteTree::makeFolderLocked(const QString &path, const Actor &actor)
{
    makeParents(path);
    const auto found = m_folders.constFind(path);
    // Must be worked out before the insert below, which clears the very flag that found points to.
    const bool isNew = found == m_folders.cend() || *found;
    m_folders.insert(path, false);
    touch(path);
    if (isNew)
        notify(pathChange("CREATE_DIR", path, actor));
    return Reply::ok(folderXml(path, false));
}

// Marks the folder and what lies below it as deleted and keeps the entries, so their bytes can
// still be copied by hash. The listener gets one notice for the folder, not one per file, and a
// second delete succeeds again.
Reply RemoteTree::deleteFolder(const QString &path, const Actor &actor)
{
    if (!m_folders.contains(path))
        return refused(404, "No such folder");
    m_folders[path] = true;
    forEachInside(m_folders, path, [](auto it) { *it = true; });
    forEachInside(m_files, path, [](auto it) { it->deleted = true; });
    touchTree(path);
    notify(pathChange("DELETE_DIR", path, actor));
    return Reply::ok(QByteArray()); // the service answers a folder delete with nothing
}

// Unlike a folder, a file that is already deleted answers 404, so one deletion gives one notice.
Reply RemoteTree::deleteFile(const QString &path, const Actor &actor)
{
    const auto found = m_files.find(path);
    if (found == m_files.end() || found->deleted)
        return refused(404, "No such file");
    found->deleted = true;
    touch(path);
    notify(pathChange("DELETE", path, actor));
    return Reply::ok(fileXml(path, *found));
}

// An entry may take another spelling of its own name, hence the comparison with path. Deleted
// entries don't stand in the way. The lookups in the maps are needed since storedSpelling() gives
// the target back when it finds nothing.
bool RemoteTree::takenByOther(const QString &path, const QString &target) const
{
    const QString file = storedSpelling(m_files, target);
    const QString folder = storedSpelling(m_folders, target);
    return (file != path && m_files.contains(file) && !m_files.value(file).deleted)
           || (folder != path && m_folders.contains(folder) && !m_folders.value(folder));
}

Reply RemoteTree::move(const QString &path, const QString &target, bool folder, const Actor &actor)
{
    Change change = pathChange(folder ? "MOVE_DIR" : "MOVE_FILE", path, actor);
    change.to = target;
    if (folder) {
        if (!m_folders.contains(path))
            return refused(404, "No such folder");
        QMap<QString, bool> folders;
        for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
            // The part behind the old path is put behind the new one: moving "/u/d/m/a" to
            // "/u/d/m/b" turns "/u/d/m/a/x" into "/u/d/m/b/x" and leaves "/u/d/m/ab" alone. For
            // the folder itself that part is empty.
            const bool moved = it.key() == path || inside(it.key(), path);
            folders.insert(moved ? target + it.key().mid(path.size()) : it.key(), it.value());
        }
        m_folders = folders;
        QMap<QString, File> files;
        // Files move with their history, deleted flag and revision numbers. The map is built anew
        // because keys can't be changed in place.
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
            files.insert(inside(it.key(), path) ? target + it.key().mid(path.size()) : it.key(),
                         *it);
        m_files = files;
        // The keys changed on both sides: entries went from the old path and came to the new one.
        touchTree(path);
        touchTree(target);
        notify(change);
        return Reply::ok(folderXml(target, false));
    }
    const auto found = m_files.find(path);
    if (found == m_files.end())
        return refused(404, "No such file");
    // Copied first, as the iterator can't be used after the erase.
    const File file = *found;
    m_files.erase(found);
    touch(path);
    makeParents(target);
    // A file of the target's name in another spelling is replaced.
    const QString replaced = storedSpelling(m_files, target);
    m_files.remove(replaced);
    touch(replaced);
    m_files.insert(target, file);
    touch(target);
    change.hasRevision = true;
    change.revision = file.current();
    notify(change);
    return Reply::ok(fileXml(target, file));
}

// Makes a file at path from contents the tree already knows, with no upload. The first match in
// path order is used, and a file already at path is replaced together with its history.
Reply RemoteTree::copyByHash(const QString &path,
                             const RecordedRequest &request,
                             const Actor &actor)
{
    if (m_refusedCopies > 0) {
        --m_refusedCopies;
        return refused(400,
                       QByteArray("Duplicate backup root: ") + Mftp::UniqueMountpointException);
    }
    const QByteArray md5 = request.query().queryItemValue(QStringLiteral("cphash")).toLatin1();
    // The service keeps contents by their hash: an earlier revision's bytes
    // are there to copy as well as a current one's, and a deleted file's
    // (it is in the trash) as well as a live one's.
    const auto holding = [&md5](const File &file) -> const Revision * {
        for (const Revision &earlier : file.earlier) {
            if (earlier.md5 == md5 && !earlier.content.isEmpty())
                return &earlier;
        }
        return nullptr;
    };
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        // Earlier revisions are searched only when the current one doesn't match, so a current
        // match is preferred within a file. Incomplete files are passed over altogether.
        const Revision *earlier = it->complete && it->md5 != md5 ? holding(*it) : nullptr;
        if ((it->md5 == md5 && it->complete) || earlier) {
            File copy = *it;
            copy.deleted = false;
            // If the hash is that of revision 2 in a file now at 5, the copy gets the size, times
            // and content of 2. This has to come before the number is set to 1 below, as
            // setCurrent() takes over the revision's own number.
            if (earlier)
                copy.setCurrent(*earlier);
            copy.earlier.clear();
            copy.revision = 1;
            copy.shared = false;
            // The notice is filled from the source entry before the map is changed; the loop then
            // ends by returning, so its iterator isn't used after the insert.
            Change change = pathChange("INTERN_COPY", it.key(), actor);
            change.to = path;
            change.hasRevision = true;
            change.revision = copy.current();
            makeParents(path);
            m_files.insert(path, copy);
            touch(path);
            notify(change);
            return Reply::ok(fileXml(path, copy));
        }
    }
    return refused(404, "No content with this checksum");
}

// Tries the tree's own answers in turn and leaves what is left to readFile. Reading "enableShare"
// is the one mode here that changes an entry.
Reply RemoteTree::get(const RecordedRequest &request, const Fallback &readFile)
{
    const QString mode = request.query().queryItemValue(QStringLiteral("mode"));
    QMutexLocker locker(&m_mutex);
    const QString path = spelledAsStored(QString::fromUtf8(request.path).mid(4));
    // One slash means "/user": the account's record, or a search in it. A user without an account
    // falls through to the listings below.
    if (mode.isEmpty() && path.count(QLatin1Char('/')) == 1) {
        const auto account = m_accounts.constFind(path.mid(1));
        if (account != m_accounts.cend() && request.query().hasQueryItem(QStringLiteral("search")))
            return search(path, request.query());
        if (account != m_accounts.cend()) {
            // A copy, so that the devices added for this reply don't end up in the stored account.
            Account record = *account;
            if (record.withCreatedDevices) {
                for (auto device = m_devices.cbegin(); device != m_devices.cend(); ++device) {
                    if (!record.devices.contains(device.key()))
                        record.devices << device.key();
                }
            }
            return Reply::ok(accountXml(record, usageOf(record.username)));
        }
    }
    if (mode.isEmpty()) {
        const Reply listing = browseListing(path);
        if (listing.status != 0)
            return listing;
    }
    if (mode == QLatin1String("enableShare"))
        return enableShare(path);
    if (mode == QLatin1String("liststream"))
        return listStream(path);
    if (mode == QLatin1String("changelog")) {
        // The path is handed over twice: as asked, because the reply repeats it, and as stored,
        // for the lookups.
        const Reply reply = changeLog(QString::fromUtf8(request.path).mid(4), path);
        if (reply.status != 0)
            return reply;
    }
    if (mode == QLatin1String("list") || mode == QLatin1String("ic"))
        return mode == QLatin1String("list") ? list(path) : incomplete(path);
    const auto file = m_files.constFind(path);
    if (mode.isEmpty() && file != m_files.cend())
        return Reply::ok("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + fileXml(path, *file));
    if (mode == QLatin1String("bin") && file != m_files.cend()) {
        const Reply reply = readRevision(request, path);
        if (reply.status != 0)
            return reply;
    }
    // The fallback runs without the lock, so a slow read of stored files doesn't hold up the tree
    // and may itself ask the tree.
    locker.unlock();
    return readFile(request);
}

// The path must be in m_files, as get() has checked, and the lock must be held while the entry is
// read.
Reply RemoteTree::readRevision(const RecordedRequest &request, const QString &path) const
{
    const File &file = *m_files.constFind(path);
    const QString asked = request.query().queryItemValue(QStringLiteral("revision"));
    Revision revision = file.current();
    // An earlier revision must have its bytes here: an unknown number and one without content both
    // give 404. The current revision without content gives status 0 instead, and get() then asks
    // the fallback.
    if (!asked.isEmpty() && asked.toInt() != file.revision) {
        revision = Revision();
        for (const Revision &earlier : file.earlier) {
            if (earlier.number == asked.toInt())
                revision = earlier;
        }
        if (revision.content.isEmpty())
            return refused(404, "No such revision");
    }
    Reply reply;
    reply.status = 0; // the tree holds no bytes of it: the stored files answer
    if (revision.content.isEmpty())
        return reply;
    reply = Reply::ok(QByteArray(), QByteArrayLiteral("application/octet-stream"));
    // An empty file has no pieces to send from.
    if (revision.size > 0)
        reply.bodyFile = revision.content;
    return reply;
}

Reply RemoteTree::enableShare(const QString &path)
{
    const auto found = m_files.find(path);
    if (found == m_files.end() || found->deleted)
        return refused(404, "No such file");
    // The flag stays with the file through later uploads and moves; from now on its XML carries a
    // public link.
    found->shared = true;
    touch(path);
    return Reply::ok(fileXml(path, *found));
}

// Answers with the whole subtree in one piece, deleted entries included and marked, where
// listStream() leaves them out.
Reply RemoteTree::list(const QString &path)
{
    if (!m_folders.contains(path) && !m_mountpoints.contains(path))
        return refused(404, "No such folder");
    int files = 0;
    int folders = 0;
    // One folder element per folder, each with its path and its own files,
    // nested as the service nests them. A reader takes a file's folder from
    // the "path" it read last, so the files come before the sub-folders.
    std::function<void(const QString &, QByteArray &)> folderTree = [&](const QString &folder,
                                                                        QByteArray &xml) {
        ++folders;
        xml += "<folder name=\"" + escaped(nameOf(folder)) + "\"";
        if (m_folders.value(folder))
            xml += " deleted=\"true\"";
        xml += "><path>" + escaped(parentOf(folder)) + "</path><files>";
        // The scan runs over the whole subtree, so entries further down are passed over here and
        // picked up when their own folder's turn comes.
        forEachInside(m_files, folder, [&](auto it) {
            if (!isChild(it.key(), folder))
                return;
            // Incomplete files are listed but not counted, so the total in the header can be lower
            // than the number of file elements.
            if (it->complete)
                ++files;
            appendFile(xml, it.key(), *it);
        });
        xml += "</files><folders>";
        forEachInside(m_folders, folder, [&](auto it) {
            if (isChild(it.key(), folder))
                folderTree(it.key(), xml);
        });
        xml += "</folders></folder>";
    };
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    folderTree(path, xml);
    Reply reply = Reply::ok(xml);
    reply.headers.append({"path_list_total_files", QByteArray::number(files)});
    reply.headers.append({"path_list_total_folders", QByteArray::number(folders)});
    return reply;
}

namespace {

// The streamed listing of a folder, made a few folders at a time while it
// is sent: of a large tree's listing only the piece in hand is held. It
// reads copies of the tree's maps taken when the listing was asked for
// (shared, so nothing is copied unless the tree changes while it is sent):
// it lists the tree as it was then, as a listing made whole would.
class ListStreamPieces
{
public:
    ListStreamPieces(const QString &path,
                     const QMap<QString, bool> &folders,
                     const QMap<QString, RemoteTree::File> &files)
        : m_path(path)
        , m_folders(folders)
        , m_files(files)
    {}

    // The next piece, about PieceBytes or more; empty after the last.
    QByteArray next()
    {
        if (m_ended)
            return {};
        QByteArray xml;
        const QString prefix = m_path + QLatin1Char('/');
        if (!m_started) {
            m_started = true;
            xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<liststream>\n";
            listFolder(m_path, xml);
            // The search is for the prefix with its slash because "-" sorts before "/": starting
            // from "/u/d/m" could land on "/u/d/m-x", which doesn't match the prefix and would end
            // the listing at once.
            m_next = m_folders.lowerBound(prefix);
        }
        // The size is tested between folders, so a folder is never split and one with many files
        // makes a larger piece. The step to the next folder comes before the test, so the next
        // call neither repeats nor skips one.
        for (; xml.size() < PieceBytes && m_next != m_folders.cend()
               && m_next.key().startsWith(prefix);
             ++m_next) {
            if (!*m_next)
                listFolder(m_next.key(), xml);
        }
        // Sorted keys keep the subtree together, so the first key without the prefix ends it.
        // Testing after the loop lets the totals go out with the last folders.
        if (m_next == m_folders.cend() || !m_next.key().startsWith(prefix)) {
            xml += "<stats><files>" + QByteArray::number(m_fileCount) + "</files><folders>"
                   + QByteArray::number(m_folderCount) + "</folders></stats>\n</liststream>\n";
            m_ended = true;
        }
        return xml;
    }

private:
    static constexpr int PieceBytes = 64 * 1024;

    // A folder's complete files with the folder's path; a folder without any
    // is listed by its path alone.
    void listFolder(const QString &listed, QByteArray &xml)
    {
        ++m_folderCount;
        const QByteArray folderPath = "<path>" + escaped(listed) + "</path>";
        bool any = false;
        forEachInside(m_files, listed, [&](auto it) {
            // A folder whose files are all deeper, deleted or incomplete leaves "any" false and is
            // listed by its path alone, so that the client still learns of it.
            if (!isChild(it.key(), listed) || !it->complete || it->deleted)
                return;
            any = true;
            ++m_fileCount;
            xml.append("<file>").append(folderPath).append("<filename>");
            xml.append(escaped(nameOf(it.key()))).append("</filename><cr>");
            xml.append(QByteArray::number(it->revision)).append("</cr><size>");
            xml.append(QByteArray::number(it->size)).append("</size><md5>").append(it->md5);
            xml.append("</md5><created>").append(isoTime(it->created)).append("</created>");
            xml.append("<modified>").append(isoTime(it->modified)).append("</modified></file>\n");
        });
        if (!any)
            xml += folderPath + "\n";
    }

    const QString m_path;
    // Never changed: const, so that no call detaches them from the tree's.
    const QMap<QString, bool> m_folders;
    const QMap<QString, RemoteTree::File> m_files;
    // Points into m_folders of this same object and is set by the first call of next(), not by the
    // constructor.
    QMap<QString, bool>::const_iterator m_next;
    bool m_started = false;
    bool m_ended = false;
    // The counts run on across the pieces, for the totals at the end.
    int m_fileCount = 0;
    int m_folderCount = 0;
};

} // namespace

Reply RemoteTree::listStream(const QString &path) const
{
    const bool folder = m_folders.contains(path);
    if ((!folder && !m_mountpoints.contains(path)) || (folder && m_folders.value(path)))
        return refused(404, "No such folder");
    // With its charset named, the library sends it as it is, not compressed:
    // the client sees the pieces and breaks as they were sent.
    Reply reply = Reply::ok(QByteArray(), QByteArrayLiteral("application/xml; charset=UTF-8"));
    reply.streamed = true;
    reply.bodyBreak = m_listStreamBreak;
    // The maps are taken here under the lock, while the pieces are made later without it. The
    // shared pointer lets copies of the reply go on from one common position instead of each
    // starting over.
    const auto pieces = std::make_shared<ListStreamPieces>(path, m_folders, m_files);
    reply.bodyPieces = [pieces] {
        return pieces->next();
    };
    return reply;
}

// A flat list of the files at any depth below path, deleted and incomplete ones included with
// their state. For a folder the tree doesn't know, the status of 0 sends get() on to the fallback.
Reply RemoteTree::changeLog(const QString &asked, const QString &path) const
{
    Reply reply;
    reply.status = 0;
    if (!m_folders.contains(path) && !m_mountpoints.contains(path))
        return reply;
    // The base path as asked for; each file's folder as stored; "md5" last,
    // as it ends a file.
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<changelog><path>"
                     + escaped(asked) + "</path><files>\n";
    forEachInside(m_files, path, [&](auto it) {
        const File &file = *it;
        xml.append("<file name=\"").append(escaped(nameOf(it.key()))).append('"');
        xml.append(file.deleted ? " deleted=\"true\">" : ">");
        xml.append("<path>").append(escaped(parentOf(it.key()))).append("</path><number>");
        xml.append(QByteArray::number(file.revision)).append("</number><state>");
        xml.append(file.complete ? "COMPLETED" : "INCOMPLETE").append("</state><created>");
        xml.append(serviceTime(file.created)).append("</created><modified>");
        xml.append(serviceTime(file.modified)).append("</modified><size>");
        xml.append(QByteArray::number(file.size)).append("</size><mime>application/octet-stream");
        xml.append("</mime><updated>").append(serviceTime(file.modified)).append("</updated><md5>");
        xml.append(file.md5).append("</md5></file>\n");
    });
    return Reply::ok(xml + "</files></changelog>\n");
}

// An unknown folder gives an empty list, not a 404.
Reply RemoteTree::incomplete(const QString &path)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>";
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        if (inside(it.key(), path) && !it->complete)
            xml += fileXml(it.key(), *it);
    }
    return Reply::ok(xml + "</files>");
}

// Serves share tokens and folder shares. Making a token and listing the shares need no token; the
// actions after the check do.
Reply RemoteTree::rest(const RecordedRequest &request)
{
    const QStringList sections = QString::fromUtf8(request.path).split(QLatin1Char('/'));
    // "", "rest", "token" | "webrest", user, ...
    const QString user = sections.value(3);
    QMutexLocker locker(&m_mutex);
    if (sections.value(2) == QLatin1String("token")
        && sections.value(4) == QLatin1String("createToken")) {
        // A new token replaces the one before, so just the latest is accepted. The first two are
        // "share-1" and "share-2".
        m_shareToken = QStringLiteral("share-%1").arg(++m_tokens);
        return Reply::ok("<token><authToken>" + escaped(m_shareToken) + "</authToken><username>"
                         + escaped(user) + "</username></token>");
    }
    const QString action = sections.value(5);
    if (action == QLatin1String("listFolderShares")) {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sharedFolders>";
        for (auto it = m_shares.cbegin(); it != m_shares.cend(); ++it) {
            xml += "<sharedFolder uuid=\"" + escaped(it.key()) + "\" status=\"ACTIVE\" title=\""
                   + escaped(it->title) + "\" owner=\"" + escaped(it->owner) + "\" path=\""
                   + escaped(it->path) + "\"/>";
        }
        return Reply::ok(xml + "</sharedFolders>");
    }
    // The second test is needed as long as no token has been made: a request without authToken
    // would then match the empty m_shareToken.
    if (request.query().queryItemValue(QStringLiteral("authToken")) != m_shareToken
        || m_shareToken.isEmpty())
        return refused(403, "Invalid share token");
    if (action == QLatin1String("initFolderShare")) {
        const QString path = formValue(request.body, "path");
        // Only a folder the service holds can be shared.
        const auto folder = m_folders.constFind(spelledAsStored(path));
        if (folder == m_folders.cend() || *folder)
            return Reply::error(500, 1, "No such path: " + path.toUtf8(), NoSuchPathReason);
        const QString uuid = QStringLiteral("s-%1").arg(m_shares.size() + 1);
        m_shares.insert(uuid, {path, user, nameOf(path)});
        notify(shareChange("INIT_SHARE_FOLDER", uuid, m_shares.value(uuid), request));
        return Reply::ok("<result><sharedFolder path=\"" + escaped(path) + "\" uuid=\""
                         + escaped(uuid) + "\" title=\"" + escaped(nameOf(path))
                         + "\" time=\"2026-01-02-T03:04:05Z\" host=\"127.0.0.1\"/>"
                           "<webGuiRedirUrl url=\"https://127.0.0.1/share/"
                         + escaped(uuid) + "\"/></result>");
    }
    if (action == QLatin1String("unshareFolderShare")
        || action == QLatin1String("leaveFolderShare")) {
        const QString uuid = formValue(request.body, "uuid");
        const auto found = m_shares.constFind(uuid);
        if (found == m_shares.cend())
            return refused(404, "No such share");
        const bool unshare = action == QLatin1String("unshareFolderShare");
        // The listener is told before the share is removed, because the notice is filled from the
        // entry that found points to.
        notify(shareChange(unshare ? "UNSHARE_SHARED_FOLDER" : "LEAVE_SHARE_FOLDER",
                           uuid,
                           *found,
                           request));
        // Unsharing and leaving both drop the share here; they differ in the notice and in the
        // type named by the reply.
        m_shares.remove(uuid);
        const QByteArray type = unshare ? "DELETE" : "LEAVE";
        return Reply::ok("<sharedFolder uuid=\"" + escaped(uuid) + "\"><operation type=\"" + type
                         + "\">success</operation></sharedFolder>");
    }
    return notFound(request);
}

} // namespace TestSupport
