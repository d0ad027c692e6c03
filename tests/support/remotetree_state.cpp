// The remote tree kept on disk: the standalone test service's devices,
// folders, files and accounts outlive the service, a SIGKILL included.
// The state file is a journal of lines: the first one the whole tree, each
// later one what a change left of the entries it touched (with the small
// records: devices, mountpoints, shares, accounts), so that a change costs
// what it touched, not the tree. Once the journal outgrows the tree it is
// written whole again.
#include "foundation/platform/fileops.h"
#include "support/remotetree.h"
#include "support/remotetreexml.h"
#include "support/statefile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <fcntl.h>
#include <unistd.h>

namespace TestSupport {

using TreeXml::forEachInside;

namespace {

// Size and times go in as doubles, which hold whole numbers exactly up to 2^53; revisionOf casts
// them back to qint64. The key names must match those revisionOf reads, as a mismatch goes
// unreported.
QJsonObject revisionJson(const RemoteTree::Revision &revision)
{
    return {{QStringLiteral("number"), revision.number},
            {QStringLiteral("md5"), QString::fromLatin1(revision.md5)},
            {QStringLiteral("size"), double(revision.size)},
            {QStringLiteral("created"), double(revision.created)},
            {QStringLiteral("modified"), double(revision.modified)},
            {QStringLiteral("content"), revision.content}};
}

// Missing keys don't fail: the number becomes 1, the size and times 0, the texts empty.
RemoteTree::Revision revisionOf(const QJsonObject &object)
{
    RemoteTree::Revision revision;
    revision.number = object.value(QStringLiteral("number")).toInt(1);
    revision.md5 = object.value(QStringLiteral("md5")).toString().toLatin1();
    revision.size = qint64(object.value(QStringLiteral("size")).toDouble());
    revision.created = qint64(object.value(QStringLiteral("created")).toDouble());
    revision.modified = qint64(object.value(QStringLiteral("modified")).toDouble());
    revision.content = object.value(QStringLiteral("content")).toString();
    return revision;
}

// The earlier revisions go in as an array, which keeps their order, as the keys of a JSON object
// would not.
QJsonObject fileJson(const RemoteTree::File &file)
{
    QJsonArray earlier;
    for (const RemoteTree::Revision &revision : file.earlier)
        earlier.append(revisionJson(revision));
    return {{QStringLiteral("current"), revisionJson(file.current())},
            {QStringLiteral("complete"), file.complete},
            {QStringLiteral("deleted"), file.deleted},
            {QStringLiteral("shared"), file.shared},
            {QStringLiteral("earlier"), earlier}};
}

// An absent "complete" reads as true, absent "deleted" and "shared" as false, so an object with
// only "current" gives a complete, undeleted, unshared file.
RemoteTree::File fileOf(const QJsonObject &object)
{
    RemoteTree::File entry;
    entry.setCurrent(revisionOf(object.value(QStringLiteral("current")).toObject()));
    entry.complete = object.value(QStringLiteral("complete")).toBool(true);
    entry.deleted = object.value(QStringLiteral("deleted")).toBool();
    entry.shared = object.value(QStringLiteral("shared")).toBool();
    for (const QJsonValue &earlier : object.value(QStringLiteral("earlier")).toArray())
        entry.earlier.append(revisionOf(earlier.toObject()));
    return entry;
}

QJsonObject flags(const QMap<QString, bool> &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// The inverse of flags. A record missing from the state arrives here as an empty object and gives
// an empty map.
QMap<QString, bool> flagsOf(const QJsonObject &object)
{
    QMap<QString, bool> map;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        map.insert(it.key(), it.value().toBool());
    return map;
}

// Writes all of bytes to fd; false when a write fails.
bool writeAll(int fd, const QByteArray &bytes)
{
    // The count is not passed on: a write that stops partway is just false here, so the callers
    // must deal with the bytes already in the file.
    qint64 written = 0;
    return Platform::writeAll(fd, bytes.constData(), size_t(bytes.size()), &written).ok();
}

} // namespace

// Writes the bytes to a new file beside the target and renames it over the target only once it is
// complete. A process killed on the way leaves the old file as it was, and a reader opens either
// the old content or the new, never a mix.
bool replaceFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    // In the target's own directory, since rename works only within one file system. A ".new" left
    // by a killed run is removed first, or O_EXCL below would make the open fail.
    const QByteArray fresh = target + ".new";
    ::unlink(fresh.constData());
    const int fd =
        ::open(fresh.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (!writeAll(fd, bytes)) {
        ::close(fd);
        ::unlink(fresh.constData());
        return false;
    }
    // close can report a write error that came late, so it is checked first; when it fails, the
    // rename is not tried and the old file stays.
    if (::close(fd) != 0 || ::rename(fresh.constData(), target.constData()) != 0) {
        ::unlink(fresh.constData());
        return false;
    }
    return true;
}

// Takes the file as a single JSON document, unlike readJournal, so a journal with a second line is
// a parse error here. A missing file is a success with an empty state.
bool readStateFile(const QString &path, QJsonObject *state, QString *error)
{
    *state = QJsonObject();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError) {
        *error = parse.errorString();
        return false;
    }
    *state = document.object();
    return true;
}

// Opens without O_CREAT: a journal that has gone missing is a failure, not a new file that would
// start with a change line. A failed write can leave part of the line at the end of the file.
bool appendToFile(const QString &path, const QByteArray &bytes)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (!writeAll(fd, bytes)) {
        ::close(fd);
        return false;
    }
    return ::close(fd) == 0;
}

// Gives the journal's objects in file order. A missing file is a success with no lines. On
// failure, lines may already hold those parsed before the bad one, so the caller must not use
// them.
bool readJournal(const QString &path, QList<QJsonObject> *lines, QString *error)
{
    lines->clear();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got, so without this check a read error would pass for a shorter
    // journal.
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    const QList<QByteArray> parts = bytes.split('\n');
    for (int i = 0; i < parts.size(); ++i) {
        if (parts.at(i).isEmpty())
            continue;
        QJsonParseError parse;
        const QJsonDocument document = QJsonDocument::fromJson(parts.at(i), &parse);
        if (parse.error == QJsonParseError::NoError && document.isObject()) {
            lines->append(document.object());
            continue;
        }
        // A line cut short by an end in the middle of its write is the
        // last, without its line break: the change it was was never answered.
        if (i == parts.size() - 1 && i > 0)
            break;
        *error = QStringLiteral("line %1: %2").arg(i + 1).arg(parse.errorString());
        return false;
    }
    return true;
}

// Replays the journal into the tree, then makes it the file that later saves go to. The tree
// changes only after the whole journal has been read, so a failure leaves it as it was. With a
// missing file the tree stays as it is and is written out. A failed write at the end gives only a
// warning, and the result is still true.
bool RemoteTree::setStateFile(const QString &path, QString *error)
{
    QMutexLocker locker(&m_mutex);
    QList<QJsonObject> lines;
    if (!readJournal(path, &lines, error))
        return false;
    // File order matters: a later line restates a path as it was after a later change and has to
    // win over the earlier ones.
    for (int i = 0; i < lines.size(); ++i)
        applyStateLocked(lines.at(i), i == 0);
    m_stateFile = path;
    // Forces a whole write, so the file is a single line again and a cut last line is gone before
    // anything is appended after it.
    m_wholeState = true;
    saveLocked();
    return true;
}

// Takes the lock that saveLocked expects its caller to hold.
void RemoteTree::persist() const
{
    QMutexLocker locker(&m_mutex);
    saveLocked();
}

// Notes only the path; what is there is looked up when the line is built, so a path touched before
// its change is still written as it is at the save. Takes no lock itself, though saveLocked reads
// and clears the set under m_mutex.
void RemoteTree::touch(const QString &path) const
{
    m_touched.insert(path);
}

// For a change that reaches below the path, which touch would not record. A move has to note both
// its old and its new path, since a change line carries only the paths noted.
void RemoteTree::touchTree(const QString &path) const
{
    m_touchedTrees.insert(path);
}

// Puts one journal line into the tree; m_mutex must be held. Every line carries the small records
// in full, so a key missing from it empties that record or sets its counter to 0.
void RemoteTree::applyStateLocked(const QJsonObject &state, bool whole)
{
    const QJsonObject devices = state.value(QStringLiteral("devices")).toObject();
    const QJsonObject shares = state.value(QStringLiteral("shares")).toObject();
    const QJsonObject accounts = state.value(QStringLiteral("accounts")).toObject();
    // The first line adds to what the tree held; a later one names the
    // small records as they were after its change.
    if (!whole) {
        // A removed device, share or account shows only by its absence from the line, so the old
        // records have to go before the line's are inserted.
        m_devices.clear();
        m_shares.clear();
        m_accounts.clear();
    }
    for (auto it = devices.constBegin(); it != devices.constEnd(); ++it)
        m_devices.insert(it.key(), it.value().toString());
    // Assigned rather than merged, for the first line too, so no clear is needed above.
    m_mountpoints = flagsOf(state.value(QStringLiteral("mountpoints")).toObject());
    for (auto it = shares.constBegin(); it != shares.constEnd(); ++it) {
        const QJsonObject object = it.value().toObject();
        m_shares.insert(it.key(),
                        {object.value(QStringLiteral("path")).toString(),
                         object.value(QStringLiteral("owner")).toString(),
                         object.value(QStringLiteral("title")).toString()});
    }
    for (auto it = accounts.constBegin(); it != accounts.constEnd(); ++it) {
        const QJsonObject object = it.value().toObject();
        Account account;
        account.username = object.value(QStringLiteral("username")).toString();
        for (const QJsonValue &device : object.value(QStringLiteral("devices")).toArray())
            account.devices << device.toString();
        account.withCreatedDevices = object.value(QStringLiteral("withCreatedDevices")).toBool();
        account.capacity = qint64(object.value(QStringLiteral("capacity")).toDouble());
        m_accounts.insert(it.key(), account);
    }
    m_tokens = state.value(QStringLiteral("tokens")).toInt();
    m_contents = qint64(state.value(QStringLiteral("contents")).toDouble());
    if (whole) {
        // The folders are replaced by the line's, while the files below are added by key, with the
        // line's file winning over one already held.
        m_folders = flagsOf(state.value(QStringLiteral("folders")).toObject());
        const QJsonObject files = state.value(QStringLiteral("files")).toObject();
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            m_files.insert(it.key(), fileOf(it.value().toObject()));
        return;
    }
    // A touched tree: the entries at and below its path are exactly these.
    for (const QJsonValue &value : state.value(QStringLiteral("trees")).toArray()) {
        const QJsonObject tree = value.toObject();
        const QString path = tree.value(QStringLiteral("path")).toString();
        const QString prefix = path + QLatin1Char('/');
        const auto below = [&](const QString &key) {
            return key == path || key.startsWith(prefix);
        };
        for (auto it = m_folders.lowerBound(path); it != m_folders.end() && below(it.key());)
            it = m_folders.erase(it);
        for (auto it = m_files.lowerBound(path); it != m_files.end() && below(it.key());)
            it = m_files.erase(it);
        const QMap<QString, bool> folders =
            flagsOf(tree.value(QStringLiteral("folders")).toObject());
        for (auto it = folders.cbegin(); it != folders.cend(); ++it)
            m_folders.insert(it.key(), it.value());
        const QJsonObject files = tree.value(QStringLiteral("files")).toObject();
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            m_files.insert(it.key(), fileOf(it.value().toObject()));
    }
    // A touched entry: the folder and the file of its path, or none.
    for (const QJsonValue &value : state.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QStringLiteral("path")).toString();
        // Both maps lose the path first, so an entry with only a "path" is a deletion, and a file
        // that became a folder doesn't stay behind as a file.
        m_folders.remove(path);
        m_files.remove(path);
        // The presence of the key says that there is a folder; its value is the folder's flag, and
        // false is still a folder.
        if (entry.contains(QStringLiteral("folder")))
            m_folders.insert(path, entry.value(QStringLiteral("folder")).toBool());
        if (entry.contains(QStringLiteral("file")))
            m_files.insert(path, fileOf(entry.value(QStringLiteral("file")).toObject()));
    }
}

// These records have no touched set. They go into every line in full and are compared with
// m_lastSmallRecords to see whether they changed. A record added here must also be read in
// applyStateLocked, or it is lost at a restart.
QJsonObject RemoteTree::smallRecordsLocked() const
{
    QJsonObject devices;
    for (auto it = m_devices.cbegin(); it != m_devices.cend(); ++it)
        devices.insert(it.key(), it.value());
    QJsonObject shares;
    for (auto it = m_shares.cbegin(); it != m_shares.cend(); ++it)
        shares.insert(it.key(),
                      QJsonObject{{QStringLiteral("path"), it->path},
                                  {QStringLiteral("owner"), it->owner},
                                  {QStringLiteral("title"), it->title}});
    QJsonObject accounts;
    for (auto it = m_accounts.cbegin(); it != m_accounts.cend(); ++it)
        accounts.insert(it.key(),
                        QJsonObject{{QStringLiteral("username"), it->username},
                                    {QStringLiteral("devices"),
                                     QJsonArray::fromStringList(it->devices)},
                                    {QStringLiteral("withCreatedDevices"), it->withCreatedDevices},
                                    {QStringLiteral("capacity"), double(it->capacity)}});
    return {{QStringLiteral("devices"), devices},
            {QStringLiteral("mountpoints"), flags(m_mountpoints)},
            {QStringLiteral("shares"), shares},
            {QStringLiteral("accounts"), accounts},
            {QStringLiteral("tokens"), m_tokens},
            {QStringLiteral("contents"), double(m_contents)}};
}

// Builds the line from the tree as it is now, not from a log of operations, so several changes to
// one path cost one entry. It leaves the touched sets alone: saveLocked clears them once the line
// is on disk.
QByteArray RemoteTree::changeLineLocked() const
{
    QJsonObject line = smallRecordsLocked();
    QJsonArray trees;
    for (const QString &path : qAsConst(m_touchedTrees)) {
        QMap<QString, bool> folders;
        // The path itself is looked up apart, because forEachInside starts at the path plus "/".
        // For "/a/b" it visits "/a/b/c" but neither "/a/b" nor "/a/b.txt".
        const auto folder = m_folders.constFind(path);
        if (folder != m_folders.cend())
            folders.insert(path, *folder);
        forEachInside(m_folders, path, [&](auto it) { folders.insert(it.key(), *it); });
        QJsonObject files;
        const auto file = m_files.constFind(path);
        if (file != m_files.cend())
            files.insert(path, fileJson(*file));
        forEachInside(m_files, path, [&](auto it) { files.insert(it.key(), fileJson(*it)); });
        trees.append(QJsonObject{{QStringLiteral("path"), path},
                                 {QStringLiteral("folders"), flags(folders)},
                                 {QStringLiteral("files"), files}});
    }
    QJsonArray entries;
    for (const QString &path : qAsConst(m_touched)) {
        // Stays with the path alone when neither map has it any more, which applyStateLocked reads
        // as a deletion.
        QJsonObject entry{{QStringLiteral("path"), path}};
        const auto folder = m_folders.constFind(path);
        if (folder != m_folders.cend())
            entry.insert(QStringLiteral("folder"), *folder);
        const auto file = m_files.constFind(path);
        if (file != m_files.cend())
            entry.insert(QStringLiteral("file"), fileJson(*file));
        entries.append(entry);
    }
    line.insert(QStringLiteral("trees"), trees);
    line.insert(QStringLiteral("entries"), entries);
    // Compact JSON has no line breaks of its own and escapes those inside strings, so the one
    // added here is the only one, and readJournal can split on it.
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

// Brings the file up to date by appending a change line, or by writing the whole tree when that is
// due or the append fails. m_mutex must be held. The touched sets are cleared only after a write
// that worked, or when there is nothing to write.
void RemoteTree::saveLocked() const
{
    const auto done = [this] {
        m_touched.clear();
        m_touchedTrees.clear();
    };
    // Without a file the touched paths are dropped so that they don't pile up; setStateFile starts
    // with a whole write, which needs none of them.
    if (m_stateFile.isEmpty()) {
        done();
        return;
    }
    // Written whole at first, after a clear, and when the journal has
    // grown past the tree (so a restart reads at most about twice the tree).
    if (!m_wholeState && m_journalBytes <= m_wholeBytes + JournalSlackBytes) {
        // A change to an account alone touches no path, so the small records are compared too, but
        // only when both sets are empty, which spares building them twice. This check sits inside
        // the journal branch: a whole write that is due happens even if nothing changed.
        if (m_touched.isEmpty() && m_touchedTrees.isEmpty()
            && smallRecordsLocked() == m_lastSmallRecords) {
            done();
            return; // nothing changed
        }
        const QByteArray line = changeLineLocked();
        // A failed append falls through to the whole write, which also replaces any part of the
        // line that got into the file.
        if (appendToFile(m_stateFile, line)) {
            // The size is tested before the append, so one line may take the journal past the
            // limit; the next save then writes whole.
            m_journalBytes += line.size();
            m_lastSmallRecords = smallRecordsLocked();
            done();
            return;
        }
    }
    QJsonObject state = smallRecordsLocked();
    QJsonObject files;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        files.insert(it.key(), fileJson(*it));
    state.insert(QStringLiteral("folders"), flags(m_folders));
    state.insert(QStringLiteral("files"), files);
    // The line break at the end lets the first appended change start on a line of its own.
    const QByteArray whole = QJsonDocument(state).toJson(QJsonDocument::Compact) + '\n';
    if (!replaceFile(m_stateFile, whole)) {
        qWarning("remote tree: cannot write %s", qUtf8Printable(m_stateFile));
        m_wholeState = true; // the journal may miss this change: whole next time
        return;
    }
    // Only now does the file match the tree, so the sizes and the small records that later saves
    // are measured against start again from here.
    m_wholeState = false;
    m_wholeBytes = whole.size();
    m_journalBytes = 0;
    m_lastSmallRecords = smallRecordsLocked();
    done();
}

} // namespace TestSupport
