/*
 * Remembers the changes the engine makes itself, so that the events and notifications they cause
 * can be told from other people's changes. An operation puts a mark into m_paths or m_moves; its
 * echo consumes the mark through release, or the operation's end notes it as ended and the timer
 * removes it after the expiry interval. Timed records of echoes, landings and local saves outlive
 * the marks and answer later questions about order. Nothing here takes a lock, so calls have to
 * stay on the object's own thread.
 */
#include "sync/core/filters/mignorelist.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/beneathwrite.h"
#include "foundation/platform/freedmemory.h"
#include "sync/core/msynccontext.h"

#include <algorithm>

namespace MSync {

namespace {

const Log::LoggerRef ignoreListLog("MIGL");

} // namespace

MIgnoreList::MIgnoreList(QObject *parent)
    : QObject(parent)
{
    BusyPath::registerMetaTypes();
    // Single shot, because timeoutSlot arms the timer again itself, and just while something is
    // left to expire.
    m_expiryTimer.setSingleShot(true);
    connect(&m_expiryTimer, &QTimer::timeout, this, &MIgnoreList::timeoutSlot);
    m_elapsed.start();
}

void MIgnoreList::setClock(std::function<qint64()> clock)
{
    // Ages are measured with this clock, but m_expiryTimer still waits in real time: moving a
    // replaced clock forward does not fire the timeout.
    m_clock = std::move(clock);
}

void MIgnoreList::setLandedBytesCheck(std::function<bool(const QString &)> check)
{
    m_landedBytes = std::move(check);
}

// Compares the file now at the path with the stamp taken at the write. Two invalid stamps are
// equal, so a write stamped without a file matches as long as no regular file is there. A coarse
// stamp needs the bytes check, and without one installed the answer is no.
bool MIgnoreList::isWrittenFile(const QString &path, const FileStamp &written) const
{
    const FileStamp now = FileStamp::of(path);
    if (now != written)
        return false;
    // Whole seconds: a save of the same size within the second of the
    // landing looks the same; only the bytes tell.
    return !now.valid || !now.isCoarse() || (m_landedBytes && m_landedBytes(path));
}

qint64 MIgnoreList::now() const
{
    return m_clock ? m_clock() : m_elapsed.elapsed();
}

void MIgnoreList::addBusyPath(QString path, MSync::BusyType bt)
{
    const BusyPath busy(path, bt);
    // A second mark of the same change is one mark; its new operation holds
    // it until that ends. The echoes an earlier upload still waits for stay,
    // and so does its link to a twin spelling: that echo may still come
    // under the twin's name, and only the link lets it end the waiting here.
    Mark &mark = m_paths[busy.key];
    mark.busy = busy;
    mark.isWrite = false;
    mark.written = FileStamp();
    if (mark.versions.isEmpty()) {
        mark.twin.clear();
        mark.stored = false;
    }
    // An earlier operation on this path may have ended already. Left among the ended marks, its
    // countdown would remove this mark while the new operation still runs.
    m_endedPaths.remove(busy.key);
}

// Both uploads must be marked before they are linked. The link goes both ways, since the echo may
// arrive under either spelling.
void MIgnoreList::linkUploadTwin(const QString &path, const QString &twin)
{
    const auto one = m_paths.find(BusyPath::keyOf(path, BusyRemoteUpload));
    const auto other = m_paths.find(BusyPath::keyOf(twin, BusyRemoteUpload));
    if (one == m_paths.end() || other == m_paths.end() || one == other)
        return;
    one->twin = twin;
    other->twin = path;
}

// Settles the twin's mark when the echo came under path. The twin must still point back at path; a
// link that was cleared or replaced since then is left alone. One echo takes one count of its
// version, and the mark goes when no version is left or the echo names none.
void MIgnoreList::takeTwinEcho(const QString &path,
                               const QString &twin,
                               const QString &md5,
                               const MUuid &uuid)
{
    const QByteArray key = BusyPath::keyOf(twin, BusyRemoteUpload);
    const auto it = m_paths.find(key);
    if (it == m_paths.end() || it->twin != path)
        return;
    const auto version = md5.isEmpty() ? it->versions.end() : it->versions.find(md5);
    if (version != it->versions.end() && --version.value() <= 0)
        it->versions.erase(version);
    // Taken from the sent list as well, so that a later echo of the same bytes under the twin's
    // name does not pass as a late one.
    takeSent(key, md5);
    noteEchoTaken(key, twin, uuid);
    if (md5.isEmpty() || it->versions.isEmpty())
        release(m_paths, key, uuid);
}

// Needs the upload mark made by addBusyPath first; without it nothing is noted. Versions are
// counted: two uploads of the same bytes give a count of 2 and wait for two echoes. The sent list
// keeps the version beyond the mark's life.
void MIgnoreList::addUploadVersion(const QString &path, const QString &md5)
{
    const QByteArray key = BusyPath::keyOf(path, BusyRemoteUpload);
    const auto it = m_paths.find(key);
    if (it == m_paths.end() || md5.isEmpty())
        return;
    ++it->versions[md5.toLower()];
    noteSent(key, md5.toLower());
}

// Forgets the version entirely once its last count is gone, so no late echo of it is accepted.
// failedUploadVersion differs in keeping it in the sent list, where checkUploadEcho can still find
// it.
void MIgnoreList::dropUploadVersion(const QString &path, const QString &md5)
{
    if (lessUploadVersion(path, md5))
        forgetSent(BusyPath::keyOf(path, BusyRemoteUpload), md5.toLower());
}

void MIgnoreList::failedUploadVersion(const QString &path, const QString &md5)
{
    lessUploadVersion(path, md5);
}

// Returns true just when the last count of this version went. With a count of 2 the first call
// leaves 1 and returns false; the second removes the version and returns true. A mark left without
// versions is removed at once, without waiting for its expiry.
bool MIgnoreList::lessUploadVersion(const QString &path, const QString &md5)
{
    const QByteArray key = BusyPath::keyOf(path, BusyRemoteUpload);
    const auto it = m_paths.find(key);
    if (it == m_paths.end())
        return false;
    bool last = false;
    const auto version = it->versions.find(md5.toLower());
    if (version != it->versions.end() && --version.value() <= 0) {
        it->versions.erase(version);
        last = true;
    }
    if (it->versions.isEmpty())
        m_paths.erase(it);
    return last;
}

// Decides whether a notification is the echo of an upload made here. It first rules out paths
// whose ended upload no longer matches the file, then settles a linked twin, then looks for the
// version in the mark, and last in the sent list for echoes that outlived their mark. Hashes are
// compared in lower case, as addUploadVersion stores them.
bool MIgnoreList::checkUploadEcho(const QString &path,
                                  const QString &md5,
                                  const MUuid &uuid,
                                  const std::function<bool(const QString &)> &holdsSent)
{
    const QByteArray key = BusyPath::keyOf(path, BusyRemoteUpload);
    const QString lower = md5.toLower();
    const auto linked = m_paths.constFind(key);
    // An upload under way may be echoed before the engine records what it
    // sent; one that has ended echoes only the file still there.
    const bool ended = linked == m_paths.cend() || m_endedPaths.find(key) != nullptr;
    // The file may have changed since the upload ended, so neither path nor its twin holding the
    // sent bytes means the notification is not taken as an echo. A path the engine is deleting or
    // moving away is excepted, as its file may be gone for that reason.
    if (ended && holdsSent && !holdsSent(path)
        && (linked == m_paths.cend() || linked->twin.isEmpty() || !holdsSent(linked->twin))
        && !leavingByEngine(path)) {
        // With the sent list gone too, later notifications for this path are not taken for late
        // echoes of the old upload.
        m_sent.remove(key);
        if (linked != m_paths.cend()) {
            m_paths.remove(key);
            m_endedPaths.remove(key);
        }
        return false;
    }
    if (linked != m_paths.cend() && !linked->twin.isEmpty()
        && (md5.isEmpty() || linked->versions.contains(lower))) {
        // Copied, because takeTwinEcho can remove entries from m_paths and so invalidate linked.
        // The mark is looked up again below for the same reason.
        const QString twin = linked->twin;
        takeTwinEcho(path, twin, lower, uuid);
    }
    const auto it = m_paths.find(key);
    // An echo without a hash cannot be matched to one version, so it ends the whole mark, whatever
    // versions still wait.
    if (it != m_paths.end() && md5.isEmpty()) {
        noteEchoTaken(key, path, uuid);
        return release(m_paths, key, uuid);
    }
    // The default iterator stands in when there is no mark; the next test stops at the absent mark
    // before comparing it.
    const auto version =
        it != m_paths.end() ? it->versions.find(lower) : QHash<QString, int>::iterator();
    if (it == m_paths.end() || version == it->versions.end()) {
        // No mark waits for these bytes: an upload's echo after its mark
        // expired, or another device's.
        if (md5.isEmpty() || !takeSent(key, lower))
            return false;
        noteEchoTaken(key, path, uuid);
        // release would note the uuid, but there is no mark to release on this route.
        noteUuid(uuid);
        return true;
    }
    // The result does not matter here: the mark already proved the echo. The call keeps the sent
    // list from accepting the same echo a second time.
    takeSent(key, lower);
    // One echo per upload of those bytes; the mark stays while another
    // upload of the path still waits for its own.
    if (--version.value() <= 0)
        it->versions.erase(version);
    noteEchoTaken(key, path, uuid);
    if (!it->versions.isEmpty()) {
        noteUuid(uuid);
        return true;
    }
    return release(m_paths, key, uuid);
}

void MIgnoreList::noteSent(const QByteArray &key, const QString &md5)
{
    QStringList *sent = m_sent.object(key);
    if (!sent) {
        sent = new QStringList;
        m_sent.insert(key, sent);
    }
    // Moves a version sent again to the end, so the list stays free of duplicates and in order of
    // last sending, and the oldest drops out first when it is full.
    sent->removeAll(md5);
    sent->append(md5);
    while (sent->size() > SentVersionsKept)
        sent->removeFirst();
}

void MIgnoreList::forgetSentVersions(const QString &path)
{
    m_sent.remove(BusyPath::keyOf(path, BusyRemoteUpload));
}

void MIgnoreList::forgetSent(const QByteArray &key, const QString &md5)
{
    QStringList *sent = m_sent.object(key);
    if (sent && sent->removeAll(md5) > 0 && sent->isEmpty())
        m_sent.remove(key);
}

// Accepts a late echo once. Echoes are expected in sending order, so the versions sent before the
// matched one go with it: with a, b, c sent, an echo of b leaves c, and a later echo of a is
// refused.
bool MIgnoreList::takeSent(const QByteArray &key, const QString &md5)
{
    QStringList *sent = m_sent.object(key);
    const int at = sent ? sent->indexOf(md5) : -1;
    if (at < 0)
        return false;
    sent->erase(sent->begin(), sent->begin() + at + 1);
    if (sent->isEmpty())
        m_sent.remove(key);
    return true;
}

// Tests the path and each folder above it for a remote delete mark: for "/s/a/b.txt" it tries that
// path, then "/s/a" and "/s", and stops when the slash found is at position 0.
bool MIgnoreList::leavingByEngine(const QString &path) const
{
    for (int end = path.size(); end > 0; end = path.lastIndexOf(QLatin1Char('/'), end - 1)) {
        if (m_paths.contains(BusyPath::keyOf(path.left(end), BusyRemoteDelete)))
            return true;
    }
    // Moves are keyed by both paths together, so the source alone cannot be looked up and the
    // marks are scanned.
    for (const Mark &move : m_moves) {
        if (move.movedFrom == path || is_path_inside(move.movedFrom, path))
            return true;
    }
    return false;
}

bool MIgnoreList::awaitsUploadEcho(const QString &path) const
{
    return m_paths.contains(BusyPath::keyOf(path, BusyRemoteUpload));
}

bool MIgnoreList::awaitsMoveEcho(const QString &oldpath, const QString &newpath) const
{
    return m_moves.contains(BusyPath::moveKeyOf(oldpath, newpath));
}

bool MIgnoreList::awaitsFolderEcho(const QString &path) const
{
    return m_paths.contains(BusyPath::keyOf(path, BusyLocalFolderCreate));
}

// Keys are digests and say nothing about folders, so this goes through all marks; its cost grows
// with their number.
QStringList MIgnoreList::uploadEchoesAwaitedBelow(const QString &folder) const
{
    QStringList below;
    for (const Mark &mark : m_paths) {
        if (mark.busy.type == BusyRemoteUpload && is_path_inside(folder, mark.busy.path))
            below.append(mark.busy.path);
    }
    return below;
}

// Joins the uploads still waiting for an echo with those whose echo carries a later time than
// change. An equal millisecond does not count as later. A path can appear twice when one echo was
// taken and another version still waits. A null change has no time to compare with, so just the
// waiting ones are returned.
QStringList MIgnoreList::uploadsStoredBelowAfter(const QString &folder, const MUuid &change) const
{
    QStringList below = uploadEchoesAwaitedBelow(folder);
    if (change.isNull())
        return below;
    const qint64 changed = uuid_timestamp_msecs(change);
    const qint64 at = now();
    // The age is tested here because expired records may linger until the timer gets to them.
    m_echoesTaken.forEach([&](const QByteArray &, const TimedRecords<EchoTaken>::Entry &taken) {
        if (at - taken.notedAt > m_expiryMs || taken.value.uuidMsecs <= changed)
            return;
        const std::pmr::u16string &path = taken.value.path;
        // Borrows the record's characters to spare a copy for each record tested. A match is
        // copied in full before it joins the list, which outlives this view.
        const QString pathText =
            QString::fromRawData(reinterpret_cast<const QChar *>(path.data()), int(path.size()));
        if (is_path_inside(folder, pathText))
            below.append(QString(pathText.constData(), pathText.size()));
    });
    return below;
}

// The single-path form of uploadsStoredBelowAfter: a waiting upload counts as later without any
// comparison of times.
bool MIgnoreList::uploadStoredAfter(const QString &path, const MUuid &change) const
{
    if (awaitsUploadEcho(path))
        return true;
    if (change.isNull())
        return false;
    const auto *taken =
        m_echoesTaken.findWithin(BusyPath::keyOf(path, BusyRemoteUpload), now(), m_expiryMs);
    return taken && taken->value.uuidMsecs > uuid_timestamp_msecs(change);
}

// Ends the wait of uploads whose operation is over, without their echoes. Those noted as stored
// leave a record dated with through, as if that uuid had been their echo; the others leave none.
void MIgnoreList::settleEndedUploads(const MUuid &through)
{
    if (through.isNull())
        return;
    // The keys are gathered first, since the loop below removes entries from m_endedPaths, which
    // must not change while forEach walks it. Each key is copied in full so that it does not
    // depend on the entry it came from.
    QList<QByteArray> ended;
    m_endedPaths.forEach([&](const QByteArray &key, const TimedRecords<>::Entry &) {
        const auto mark = m_paths.constFind(key);
        if (mark != m_paths.cend() && mark->busy.type == BusyRemoteUpload)
            ended.append(QByteArray(key.constData(), key.size()));
    });
    for (const QByteArray &key : qAsConst(ended)) {
        const Mark mark = m_paths.take(key);
        if (mark.stored)
            noteEchoTaken(key, mark.busy.path, through);
        m_endedPaths.remove(key);
    }
}

// settleEndedUploads reads this flag. It has no effect once the mark is gone, so it must be set
// while the upload still waits.
void MIgnoreList::noteUploadStored(const QString &path)
{
    const auto it = m_paths.find(BusyPath::keyOf(path, BusyRemoteUpload));
    if (it != m_paths.end())
        it->stored = true;
}

// Adds to an existing record only. Call it after the echo was taken, because noteEchoTaken writes
// a record with a null earlier version.
void MIgnoreList::noteVersionBeforeEcho(const QString &path, const MUuid &before)
{
    if (auto *taken = m_echoesTaken.find(BusyPath::keyOf(path, BusyRemoteUpload)))
        taken->value.before = before;
}

namespace {

// A hex MD5 as its sixteen bytes; false for anything else.
bool md5Bytes(const QString &md5, std::array<char, 16> *bytes)
{
    const QByteArray hex = md5.toLatin1();
    if (hex.size() != 32)
        return false;
    const QByteArray raw = QByteArray::fromHex(hex);
    // fromHex skips characters that are not hex digits, so the length and the way back to text are
    // both checked. The output stays untouched on failure, which noteEchoedVersion relies on.
    if (raw.size() != 16 || raw.toHex() != hex.toLower())
        return false;
    std::copy(raw.cbegin(), raw.cend(), bytes->begin());
    return true;
}

} // namespace

void MIgnoreList::noteEchoedVersion(const QString &path,
                                    const QString &md5,
                                    int revision,
                                    const MUuid &uuid)
{
    auto *taken = m_echoesTaken.find(BusyPath::keyOf(path, BusyRemoteUpload));
    // The hash is converted last: a bad revision or hash returns before anything is written, and
    // the record's hash and revision stay a matching pair.
    if (!taken || revision < 1 || !md5Bytes(md5, &taken->value.md5))
        return;
    taken->value.revision = revision;
    taken->value.echo = uuid;
}

// Answers for the one version last noted for the path, within the expiry interval. The outputs are
// written just when it returns true.
bool MIgnoreList::echoedVersion(const QString &path,
                                const QString &md5,
                                int *revision,
                                MUuid *uuid) const
{
    const auto *taken =
        m_echoesTaken.findWithin(BusyPath::keyOf(path, BusyRemoteUpload), now(), m_expiryMs);
    std::array<char, 16> bytes{};
    if (!taken || taken->value.revision < 1 || !md5Bytes(md5, &bytes) || bytes != taken->value.md5)
        return false;
    *revision = taken->value.revision;
    *uuid = taken->value.echo;
    return true;
}

// A null result can mean no recent record or a record without an earlier version; the caller
// cannot tell the two apart.
MUuid MIgnoreList::versionBeforeEcho(const QString &path) const
{
    const auto *taken =
        m_echoesTaken.findWithin(BusyPath::keyOf(path, BusyRemoteUpload), now(), m_expiryMs);
    return taken ? taken->value.before : MUuid();
}

void MIgnoreList::noteStoredAgain(const QString &path, const MUuid &uuid)
{
    noteEchoTaken(BusyPath::keyOf(path, BusyRemoteUpload), path, uuid);
}

void MIgnoreList::noteEchoTaken(const QByteArray &key, const QString &path, const MUuid &uuid)
{
    const qint64 at = now();
    m_echoesTaken.dropNotedBefore(at - m_expiryMs);
    // A null uuid carries no time to order by, so it leaves no record.
    if (!uuid.isNull()) {
        // Built in the memory resource of m_echoesTaken, so that moving it into a record there can
        // hand over the buffer instead of copying the text.
        std::pmr::u16string own(reinterpret_cast<const char16_t *>(path.utf16()),
                                std::size_t(path.size()),
                                m_echoesTaken.resource());
        m_echoesTaken.note(key, at, {uuid_timestamp_msecs(uuid), std::move(own), MUuid()});
    }
    // A running timer is left alone: its timeout plans the next one from everything held by then.
    if (!m_expiryTimer.isActive())
        scheduleNext();
}

void MIgnoreList::addBusyWrite(const QString &path, const FileStamp &written, bool newBytes)
{
    const BusyPath busy(path, BusyLocalWrite);
    Mark mark;
    mark.busy = busy;
    mark.isWrite = true;
    mark.written = written;
    m_paths[busy.key] = mark;
    m_endedPaths.remove(busy.key);
    const qint64 at = now();
    m_landings.dropNotedBefore(at - m_expiryMs);
    // A rewrite without new bytes updates just the stamp. The earlier landing keeps its time and
    // its newBytes flag, so takeLandedOverLocalSave can still report it.
    if (auto *landed = m_landings.find(busy.key); landed && !newBytes) {
        landed->value.file = written;
    } else {
        m_landings.note(busy.key, at, Landing{written, newBytes});
    }
    if (!m_expiryTimer.isActive())
        scheduleNext();
}

void MIgnoreList::noteLocalSave(const QString &path)
{
    const qint64 at = now();
    m_localSaves.dropNotedBefore(at - m_expiryMs);
    // Uses the same key as a landing, so that takeLandedOverLocalSave finds both with one digest.
    m_localSaves.note(BusyPath::keyOf(path, BusyLocalWrite), at);
    if (!m_expiryTimer.isActive())
        scheduleNext();
}

// Completes the record made by noteLocalSave and does nothing without one. A hash that cannot be
// read marks the bytes as unknown, and lastSaveHeld then says no.
void MIgnoreList::noteSavedBytes(const QString &path, const QString &md5)
{
    auto *saved = m_localSaves.find(BusyPath::keyOf(path, BusyLocalWrite));
    if (saved)
        saved->value.known = md5Bytes(md5, &saved->value.md5);
}

bool MIgnoreList::lastSaveHeld(const QString &path, const QString &md5) const
{
    const auto *saved = m_localSaves.find(BusyPath::keyOf(path, BusyLocalWrite));
    std::array<char, 16> bytes{};
    return saved && saved->value.known && md5Bytes(md5, &bytes) && bytes == saved->value.md5;
}

// Tells whether new bytes landed soon after a local save, and answers once per landing, as it
// removes the record whatever the result. With beforeMs 2000 and afterMs 5000, a save at 1000 and
// a landing at 2500, a call at 6000 returns true (1500 and 3500 are within the limits); a call at
// 7500 returns false, because 5000 is no longer below afterMs.
bool MIgnoreList::takeLandedOverLocalSave(const QString &path, qint64 beforeMs, qint64 afterMs)
{
    const QByteArray key = BusyPath::keyOf(path, BusyLocalWrite);
    const auto *landing = m_landings.find(key);
    if (!landing)
        return false;
    // Both values are read before the removal, after which landing points at nothing usable.
    const qint64 landedAt = landing->notedAt;
    const bool newBytes = landing->value.newBytes;
    m_landings.remove(key);
    if (!newBytes || now() - landedAt >= afterMs)
        return false;
    const auto *saved = m_localSaves.find(key);
    return saved && saved->notedAt <= landedAt && landedAt - saved->notedAt <= beforeMs;
}

bool MIgnoreList::holdsLandedFile(const QString &path) const
{
    // Another report of the write comes soon after it or never: like every
    // mark, a landing answers for the expiry interval only.
    const auto *landing =
        m_landings.findWithin(BusyPath::keyOf(path, BusyLocalWrite), now(), m_expiryMs);
    // The valid test matters: a landing without a stamp would otherwise match a path with no file,
    // since invalid stamps are equal.
    return landing && landing->value.file.valid && isWrittenFile(path, landing->value.file);
}

void MIgnoreList::addBusyPaths(QString oldpath, QString newpath)
{
    BusyPath busy;
    // This joined text is not what the mark is found by; the key is. The source is kept apart in
    // movedFrom for leavingByEngine.
    busy.path = oldpath + QStringLiteral(" >> ") + newpath;
    busy.key = BusyPath::moveKeyOf(oldpath, newpath);
    Mark mark;
    mark.busy = busy;
    mark.movedFrom = oldpath;
    m_moves[busy.key] = mark;
    m_endedMoves.remove(busy.key);
}

bool MIgnoreList::checkShouldIgnoreAndRelease(const QString &path, const MUuid &uuid, int type)
{
    const QByteArray key = BusyPath::keyOf(path, type);
    const auto found = m_paths.constFind(key);
    // A write mark answers just for the bytes the engine wrote. If the file has changed since, the
    // event is let through and the mark stays.
    if (found != m_paths.cend() && found->isWrite && !isWrittenFile(path, found->written))
        return false;
    return release(m_paths, key, uuid);
}

bool MIgnoreList::checkShouldIgnoreAndReleaseRename(const QString &oldpath,
                                                    const QString &newpath,
                                                    const MUuid &uuid)
{
    return release(m_moves, BusyPath::moveKeyOf(oldpath, newpath), uuid);
}

// Consumes a mark. The ended entry goes with it, from the table that belongs to marks, so that its
// old countdown cannot hit a later mark with the same key.
bool MIgnoreList::release(Marks &marks, const QByteArray &key, const MUuid &uuid)
{
    if (marks.remove(key) == 0)
        return false;
    (&marks == &m_moves ? m_endedMoves : m_endedPaths).remove(key);
    noteUuid(uuid);
    return true;
}

// Keeps the uuid with the latest time, so echoes that arrive out of order do not move it back. On
// equal times the earlier one noted stays.
void MIgnoreList::noteUuid(const MUuid &uuid)
{
    if (!uuid.isNull()
        && (m_newestUuid.isNull()
            || uuid_timestamp_msecs(uuid) > uuid_timestamp_msecs(m_newestUuid)))
        m_newestUuid = uuid;
}

void MIgnoreList::expireBusyPath(const QString &path, MSync::BusyType bt)
{
    expire(m_paths, m_endedPaths, BusyPath::keyOf(path, bt));
}

void MIgnoreList::expireBusyPaths(const QString &oldpath, const QString &newpath)
{
    expire(m_moves, m_endedMoves, BusyPath::moveKeyOf(oldpath, newpath));
}

void MIgnoreList::expire(const Marks &marks, TimedRecords<> &ended, const QByteArray &key)
{
    // An echo may have consumed the mark before the operation ended; then there is nothing left to
    // count down.
    if (!marks.contains(key))
        return;
    // The mark itself stays in force: the interval starts now, at the operation's end, to leave
    // time for an echo that comes late.
    ended.note(key, now());
    // A timer running for a record may be due up to RecordsLateMs after
    // this mark.
    if (!m_expiryTimer.isActive() || m_expiryTimer.remainingTime() > m_expiryMs)
        scheduleNext();
}

void MIgnoreList::resetExpiry()
{
    // Deliberately keeps the ended marks: see the header.
    scheduleNext();
}

void MIgnoreList::timeoutSlot()
{
    m_lastTimeoutMs = now();
    // A mark consumed meanwhile, or marked again by a newer operation, is
    // no longer among the ended ones.
    const qint64 endedBefore = now() - m_expiryMs + 1;
    // The bound is one millisecond past the cut-off, so a mark goes when it is exactly m_expiryMs
    // old: with an interval of 60000 and the clock at 100000, one ended at 40000 is dropped and
    // one ended at 40001 stays.
    m_endedPaths.dropNotedBefore(endedBefore,
                                 [this](const QByteArray &key, const TimedRecords<>::Entry &) {
                                     m_paths.remove(key);
                                 });
    m_endedMoves.dropNotedBefore(endedBefore,
                                 [this](const QByteArray &key, const TimedRecords<>::Entry &) {
                                     m_moves.remove(key);
                                 });
    dropExpiredRecords();
    scheduleNext();
}

int MIgnoreList::recordsHeld() const
{
    return m_landings.size() + m_echoesTaken.size() + m_localSaves.size();
}

void MIgnoreList::dropExpiredRecords()
{
    const int held = recordsHeld();
    // No extra millisecond as for the marks: a record exactly m_expiryMs old still counts in
    // uploadsStoredBelowAfter.
    const qint64 before = now() - m_expiryMs;
    m_landings.dropNotedBefore(before);
    m_echoesTaken.dropNotedBefore(before);
    m_localSaves.dropNotedBefore(before);
    // Adds up over several timeouts, since a burst's records rarely expire in a single one.
    // Records dropped while noting new ones are not counted.
    m_droppedRecords += held - recordsHeld();
    // A burst's records lie among the pages of everything else it freed:
    // once the last of many is gone, those pages can go back too.
    if (recordsHeld() == 0 && m_droppedRecords >= ManyRecords) {
        m_droppedRecords = 0;
        release_freed_memory();
    }
}

void MIgnoreList::scheduleNext()
{
    m_expiryTimer.stop();
    qint64 due = -1;
    // Keeps the earliest time offered; a negative one stands for an empty table and is passed
    // over.
    const auto dueAt = [&due](qint64 at) {
        if (at >= 0 && (due < 0 || at < due))
            due = at;
    };
    for (const TimedRecords<> *ended : {&m_endedPaths, &m_endedMoves}) {
        const qint64 oldest = ended->oldestNotedAt();
        dueAt(oldest < 0 ? -1 : oldest + m_expiryMs);
    }
    // The records need no exact time (their look-ups check the age): a
    // second late, one timeout drops a second's worth of a burst.
    for (const qint64 oldest :
         {m_landings.oldestNotedAt(), m_echoesTaken.oldestNotedAt(), m_localSaves.oldestNotedAt()})
        dueAt(oldest < 0 ? -1 : oldest + m_expiryMs + RecordsLateMs);
    if (due < 0)
        return;
    // The marks of a burst's uploads end milliseconds apart: timed one by
    // one, they would wake the thread a thousand times in the minute after
    // it. One timeout at most every RecordsLateMs takes what came due
    // meanwhile; a mark then goes at most that much late, never early.
    const qint64 wait =
        std::max(due - now(),
                 m_lastTimeoutMs + std::min<qint64>(RecordsLateMs, m_expiryMs) - now());
    // Say RecordsLateMs is 1000, the last timeout was at 100000, the next mark is due at 100200
    // and it is now 100050: the wait is the larger of 150 and 950, so the mark goes at 101000.
    // Something overdue can give a negative wait, which becomes 0.
    m_expiryTimer.start(int(qBound<qint64>(0, wait, m_expiryMs + RecordsLateMs)));
}

// Renames on disk with a move mark around it, so that the watcher's report of the move is
// recognised. Without an ignore list the rename still runs, unmarked.
bool renameAsEngine(const msynccontext &context, const QString &from, const QString &to)
{
    MIgnoreList *marks = context.ignoreList.get();
    // Marked before the rename, because its event can come as soon as the disk has changed.
    if (marks)
        marks->addBusyPaths(from, to);
    const Platform::OsResult renamed = Platform::renameBeneath(context.localRoot(), from, to);
    // Done on failure too: no echo will consume that mark, and without the countdown it would stay
    // and hide a later move between the same paths.
    if (marks)
        marks->expireBusyPaths(from, to);
    if (!renamed.ok())
        MLOG_WARN(ignoreListLog,
                  QStringLiteral("Unable to rename %1 to %2: %3").arg(from, to, renamed.text()));
    return renamed.ok();
}

} // namespace MSync
