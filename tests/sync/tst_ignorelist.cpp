// The ignore list: each mark swallows one echo of the engine's own change,
// marks of different types and of different names stay apart, the newest
// uuid of an echoed remote change is kept, and a mark no echo consumes goes
// once its operation has ended and the expiry interval passed; the uploads
// awaited below a folder are found by one pass over the marks, and so are
// those whose echo came after a given change; an upload that may come back
// under another letter case of its name is ended by an echo under either.
// The records it keeps for a time drop only the notes that are old.
#include "support/privileges.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/filters/timedrecords.h"
#include "sync/timeduuid.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory_resource>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

using MSync::MIgnoreList;

namespace {

// A small ext4 volume whose inodes hold times in whole seconds (128-byte
// inodes keep no nanoseconds), as older or foreign file systems do, made in
// a file and mounted through a loop device while the object lives. Root
// only; the reason in why() where it cannot be made.
class WholeSecondVolume
{
public:
    explicit WholeSecondVolume(const QString &folder)
        : m_image(folder + QStringLiteral("/volume.img"))
        , m_mountPoint(folder + QStringLiteral("/volume"))
    {
        QFile image(m_image);
        if (::geteuid() != 0) {
            m_why = QStringLiteral("mounting a volume needs root");
            return;
        }
        if (!image.open(QIODevice::WriteOnly) || !image.resize(8 * 1024 * 1024)
            || !QDir().mkpath(m_mountPoint)) {
            m_why = QStringLiteral("no image file");
            return;
        }
        image.close();
        if (QProcess::execute(QStringLiteral("mkfs.ext4"),
                              {QStringLiteral("-q"),
                               QStringLiteral("-F"),
                               QStringLiteral("-I"),
                               QStringLiteral("128"),
                               m_image})
            != 0) {
            m_why = QStringLiteral("mkfs.ext4 does not make the volume");
            return;
        }
        m_mounted =
            QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-o"), QStringLiteral("loop"), m_image, m_mountPoint})
            == 0;
        if (!m_mounted)
            m_why = QStringLiteral("no loop device mounts the volume");
    }
    ~WholeSecondVolume()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    }
    WholeSecondVolume(const WholeSecondVolume &) = delete;
    WholeSecondVolume &operator=(const WholeSecondVolume &) = delete;

    bool isMounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_mountPoint; }

private:
    QString m_image;
    QString m_mountPoint;
    bool m_mounted = false;
    QString m_why;
};

// An upload of these bytes at path starts: its mark and its version.
void markUpload(MIgnoreList &list, const QString &path, const QString &md5)
{
    list.addBusyPath(path, MSync::BusyRemoteUpload);
    list.addUploadVersion(path, md5);
}

} // namespace

class TestIgnoreList : public QObject
{
    Q_OBJECT

private slots:
    void oneMarkSwallowsOneEcho();
    void typesAndNamesStayApart_data();
    void typesAndNamesStayApart();
    void movesSwallowOnce();
    void newestUuid_data();
    void newestUuid();
    void unconsumedMarkExpiresAfterItsOperation();
    void queuedSlotTakesTheBusyType();
    void uploadEchoesAwaitedBelow();
    void uploadsStoredAfterAChange();
    void endedUploadsSettledAfterAGap();
    void twinSpellingsTakeOneEcho_data();
    void twinSpellingsTakeOneEcho();
    void landedFileAnswersUntilItsExpiry();
    void rewriteInTheSecondOfTheLanding_data();
    void rewriteInTheSecondOfTheLanding();
    void rewriteOnAWholeSecondVolume_data();
    void rewriteOnAWholeSecondVolume();
    void sentChecksumsOutliveTheirMarks_data();
    void sentChecksumsOutliveTheirMarks();
    void endedUploadEchoesOnlyAFileStillThere_data();
    void endedUploadEchoesOnlyAFileStillThere();
    void timedRecordsDropOnlyTheirOldNotes();
    void timedRecordsKeepValuesInTheirPool();
};

void TestIgnoreList::oneMarkSwallowsOneEcho()
{
    MIgnoreList list;
    list.addBusyPath(QStringLiteral("/h/Sync/a.txt"), MSync::BusyLocalWrite);
    list.addBusyPath(QStringLiteral("/h/Sync/a.txt"), MSync::BusyLocalWrite);
    QCOMPARE(list.size(), 1);
    QVERIFY(list.checkShouldIgnoreAndRelease(QStringLiteral("/h/Sync/a.txt"), null_uuid(), 5));
    QVERIFY(!list.checkShouldIgnoreAndRelease(QStringLiteral("/h/Sync/a.txt"), null_uuid(), 5));
    QCOMPARE(list.size(), 0);
}

// (marked path, type) and (echo path, type) → whether the echo is swallowed.
void TestIgnoreList::typesAndNamesStayApart_data()
{
    QTest::addColumn<QString>("marked");
    QTest::addColumn<int>("markType");
    QTest::addColumn<QString>("echo");
    QTest::addColumn<int>("echoType");
    QTest::addColumn<bool>("swallowed");

    const QString a = QStringLiteral("/h/Sync/a.txt");
    QTest::newRow("same path and type") << a << 5 << a << 5 << true;
    QTest::newRow("type 5 does not answer type 1") << a << 5 << a << 1 << false;
    QTest::newRow("type 1 does not answer type 5") << a << 1 << a << 5 << false;
    QTest::newRow("other letter case") << a << 5 << QStringLiteral("/h/Sync/A.txt") << 5 << false;
    // Outside Latin-1 both names would turn into "??.txt".
    QTest::newRow("two names outside Latin-1")
        << QString::fromUtf8("/h/Sync/文件.txt") << 5 << QString::fromUtf8("/h/Sync/资料.txt") << 5
        << false;
    QTest::newRow("a name outside Latin-1 itself")
        << QString::fromUtf8("/h/Sync/文件.txt") << 5 << QString::fromUtf8("/h/Sync/文件.txt") << 5
        << true;
    // Composed and decomposed forms are two names on disk.
    QTest::newRow("decomposed form") << QString::fromUtf8("/h/Sync/\xc3\xa9.txt") << 5
                                     << QString::fromUtf8("/h/Sync/e\xcc\x81.txt") << 5 << false;
}

void TestIgnoreList::typesAndNamesStayApart()
{
    QFETCH(QString, marked);
    QFETCH(int, markType);
    QFETCH(QString, echo);
    QFETCH(int, echoType);
    QFETCH(bool, swallowed);

    MIgnoreList list;
    list.addBusyPath(marked, MSync::BusyType(markType));
    QCOMPARE(list.checkShouldIgnoreAndRelease(echo, null_uuid(), echoType), swallowed);
    // The mark is still there for its own echo when the other was not one.
    if (!swallowed)
        QVERIFY(list.checkShouldIgnoreAndRelease(marked, null_uuid(), markType));
}

void TestIgnoreList::movesSwallowOnce()
{
    MIgnoreList list;
    list.addBusyPaths(QStringLiteral("/s/a/s"), QStringLiteral("/b/c"));
    // The same bytes run together, split elsewhere: another move.
    QVERIFY(!list.checkShouldIgnoreAndReleaseRename(QStringLiteral("/s/a"),
                                                    QStringLiteral("/s/b/c"),
                                                    null_uuid()));
    QVERIFY(!list.checkShouldIgnoreAndReleaseRename(QStringLiteral("/b/c"),
                                                    QStringLiteral("/s/a/s"),
                                                    null_uuid()));
    QVERIFY(list.checkShouldIgnoreAndReleaseRename(QStringLiteral("/s/a/s"),
                                                   QStringLiteral("/b/c"),
                                                   null_uuid()));
    QVERIFY(!list.checkShouldIgnoreAndReleaseRename(QStringLiteral("/s/a/s"),
                                                    QStringLiteral("/b/c"),
                                                    null_uuid()));
}

// The uuid held before, the echo's uuid and whether the echo hits a mark →
// the uuid held after.
void TestIgnoreList::newestUuid_data()
{
    QTest::addColumn<QUuid>("before");
    QTest::addColumn<QUuid>("given");
    QTest::addColumn<bool>("hit");
    QTest::addColumn<QUuid>("after");

    const QUuid older = uuidAt(1700000000000);
    const QUuid newer = uuidAt(1700000005000);
    QTest::newRow("first echo") << QUuid() << older << true << older;
    QTest::newRow("newer replaces") << older << newer << true << newer;
    QTest::newRow("older does not") << newer << older << true << newer;
    QTest::newRow("null does not") << older << QUuid() << true << older;
    QTest::newRow("a miss changes nothing") << older << newer << false << older;
}

void TestIgnoreList::newestUuid()
{
    QFETCH(QUuid, before);
    QFETCH(QUuid, given);
    QFETCH(bool, hit);
    QFETCH(QUuid, after);

    MIgnoreList list;
    const QString remote = QStringLiteral("/u/Mivra/Sync/a.txt");
    if (!before.isNull()) {
        list.addBusyPath(remote, MSync::BusyRemoteUpload);
        QVERIFY(list.checkShouldIgnoreAndRelease(remote, before, 6));
    }
    if (hit)
        list.addBusyPath(remote, MSync::BusyRemoteUpload);
    QCOMPARE(list.checkShouldIgnoreAndRelease(remote, given, 6), hit);
    QCOMPARE(list.newestUuid(), after);
}

// A mark whose echo never comes would swallow the user's next change of the
// path, however much later: it goes once the expiry interval after the end
// of its operation has passed. A mark whose operation still runs stays, and
// the intake's resetExpiry does not cancel an expiry.
void TestIgnoreList::unconsumedMarkExpiresAfterItsOperation()
{
    MIgnoreList list;
    list.setExpiryInterval(200);
    const QString ended = QStringLiteral("/h/Sync/ended.txt");
    const QString running = QStringLiteral("/h/Sync/running.txt");
    list.addBusyPath(ended, MSync::BusyLocalWrite);
    list.addBusyPath(running, MSync::BusyLocalWrite);
    list.addBusyPaths(ended, running);
    list.expireBusyPath(ended, MSync::BusyLocalWrite);
    list.expireBusyPaths(ended, running);
    list.resetExpiry();
    QCOMPARE(list.size(), 3);

    QTRY_COMPARE_WITH_TIMEOUT(list.size(), 1, 10000);
    QVERIFY(!list.checkShouldIgnoreAndRelease(ended, null_uuid(), 5));
    QVERIFY(list.checkShouldIgnoreAndRelease(running, null_uuid(), 5));

    // Marked again after its expiry was set: the new operation holds it,
    // also when the old expiry comes.
    list.setExpiryInterval(0);
    list.addBusyPath(ended, MSync::BusyLocalWrite);
    list.expireBusyPath(ended, MSync::BusyLocalWrite);
    list.addBusyPath(ended, MSync::BusyLocalWrite);
    list.timeoutSlot();
    QVERIFY(list.checkShouldIgnoreAndRelease(ended, null_uuid(), 5));
}

void TestIgnoreList::queuedSlotTakesTheBusyType()
{
    MIgnoreList list;
    QVERIFY(QMetaObject::invokeMethod(&list,
                                      "addBusyPath",
                                      Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("/h/Sync/q.txt")),
                                      Q_ARG(MSync::BusyType, MSync::BusyLocalFolderCreate)));
    QTRY_COMPARE(list.size(), 1);
    QVERIFY(list.checkShouldIgnoreAndRelease(QStringLiteral("/h/Sync/q.txt"), null_uuid(), 7));
}

// The uploads a folder's delete asks about: below the folder at a "/"
// boundary, of the upload type, and only while their echo is awaited.
void TestIgnoreList::uploadEchoesAwaitedBelow()
{
    MIgnoreList list;
    const QString below = QStringLiteral("/u/Sync/w/up.txt");
    const QString deeper = QStringLiteral("/u/Sync/w/x/deep.txt");
    list.addBusyPath(below, MSync::BusyRemoteUpload);
    list.addBusyPath(deeper, MSync::BusyRemoteUpload);
    list.addBusyPath(QStringLiteral("/u/Sync/wx/sibling.txt"), MSync::BusyRemoteUpload);
    list.addBusyPath(QStringLiteral("/u/Sync/w"), MSync::BusyRemoteUpload);
    list.addBusyPath(QStringLiteral("/u/Sync/w/written.txt"), MSync::BusyLocalWrite);
    list.addBusyPath(QStringLiteral("/u/Sync/W/case.txt"), MSync::BusyRemoteUpload);

    QStringList found = list.uploadEchoesAwaitedBelow(QStringLiteral("/u/Sync/w"));
    found.sort();
    QCOMPARE(found, QStringList({below, deeper}));
    QCOMPARE(list.uploadEchoesAwaitedBelow(QStringLiteral("/u/Sync/w/x")), QStringList(deeper));

    // The echo came: nothing is awaited there any more.
    QVERIFY(list.checkUploadEcho(deeper, QString(), null_uuid()));
    QCOMPARE(list.uploadEchoesAwaitedBelow(QStringLiteral("/u/Sync/w")), QStringList(below));
    QCOMPARE(list.uploadEchoesAwaitedBelow(QStringLiteral("/u/Sync/w/x")), QStringList());
}

// A delete that waited in the queue while an upload below it ended: the
// uploads stored after it are those still awaited and those whose echo came
// with a newer uuid, until the expiry interval has passed; a null uuid
// orders nothing.
void TestIgnoreList::uploadsStoredAfterAChange()
{
    MIgnoreList list;
    list.setExpiryInterval(300);
    const QUuid deleted = uuidAt(1700000005000);
    const QString later = QStringLiteral("/u/Sync/w/later.txt");
    const QString earlier = QStringLiteral("/u/Sync/w/earlier.txt");
    const QString awaited = QStringLiteral("/u/Sync/w/x/awaited.txt");
    for (const QString &path : {later, earlier, awaited})
        list.addBusyPath(path, MSync::BusyRemoteUpload);
    QVERIFY(list.checkUploadEcho(later, QString(), uuidAt(1700000006000)));
    QVERIFY(list.checkUploadEcho(earlier, QString(), uuidAt(1700000004000)));

    QStringList found = list.uploadsStoredBelowAfter(QStringLiteral("/u/Sync/w"), deleted);
    found.sort();
    QCOMPARE(found, QStringList({later, awaited}));
    QVERIFY(list.uploadStoredAfter(later, deleted));
    QVERIFY(!list.uploadStoredAfter(earlier, deleted));
    QVERIFY(list.uploadStoredAfter(awaited, deleted));
    QCOMPARE(list.uploadsStoredBelowAfter(QStringLiteral("/u/Sync/w"), QUuid()),
             QStringList(awaited));
    QVERIFY(!list.uploadStoredAfter(later, QUuid()));

    QTest::qWait(400);
    QCOMPARE(list.uploadsStoredBelowAfter(QStringLiteral("/u/Sync/w"), deleted),
             QStringList(awaited));
    QVERIFY(!list.uploadStoredAfter(later, deleted));
}

// The push channel came back after a gap (the service's newest event then
// at 6 s): an upload that ended before, whose echo went in the gap, is
// stored at the latest then, so another device's delete made after the
// reconnect is carried out, not refused for an echo that never comes; an
// older one still keeps the file. An upload under way waits for its echo.
void TestIgnoreList::endedUploadsSettledAfterAGap()
{
    MIgnoreList list;
    const QString ended = QStringLiteral("/u/Sync/ended.txt");
    const QString running = QStringLiteral("/u/Sync/running.txt");
    // Given up (cancelled, aborted) or failed before its checksum was
    // known: nothing the engine was told of reached the service.
    const QString givenUp = QStringLiteral("/u/Sync/given up.txt");
    for (const QString &path : {ended, running, givenUp})
        markUpload(list, path, QStringLiteral("abc123"));
    list.noteUploadStored(ended);
    list.expireBusyPath(ended, MSync::BusyRemoteUpload);
    list.expireBusyPath(givenUp, MSync::BusyRemoteUpload);
    const QUuid before = uuidAt(1700000005000);
    const QUuid after = uuidAt(1700000007000);
    QVERIFY(list.uploadStoredAfter(ended, after));

    list.settleEndedUploads(uuidAt(1700000006000));
    QVERIFY(!list.awaitsUploadEcho(ended));
    QVERIFY(!list.uploadStoredAfter(ended, after));
    QVERIFY(list.uploadStoredAfter(ended, before));
    QVERIFY(list.awaitsUploadEcho(running));
    QVERIFY(list.uploadStoredAfter(running, after));
    QVERIFY(!list.awaitsUploadEcho(givenUp));
    QVERIFY(!list.uploadStoredAfter(givenUp, before));
    // Marked again by a new upload, a path starts with nothing stored.
    markUpload(list, givenUp, QStringLiteral("def456"));
    list.expireBusyPath(givenUp, MSync::BusyRemoteUpload);
    list.settleEndedUploads(uuidAt(1700000008000));
    QVERIFY(!list.uploadStoredAfter(givenUp, before));
    // The echo, should it come after all, is still this computer's own.
    QVERIFY(list.checkUploadEcho(ended, QStringLiteral("abc123"), before));
}

// An upload whose echo may name the file in either letter case (the service
// revives a deleted twin under its old spelling): the echo under either
// ends the waiting of both and counts as stored under both, so that a later
// delete of the file is carried out and an earlier one of its folder is not.
// Another device's bytes under one spelling end nothing. A later upload of
// the file here, while the first still awaits its echo, keeps the link: that
// echo may still come under the revived spelling (the service renames the
// revived file to the name here only once the first upload has landed), and
// the later upload then waits for its own echo alone. Before, the later mark
// cut the link, the first upload's echo ended nothing here, and the file
// stayed marked for the whole expiry interval: another device's delete or
// move in that minute was refused as if this computer had uploaded after it.
void TestIgnoreList::twinSpellingsTakeOneEcho_data()
{
    QTest::addColumn<bool>("underRevived"); // the echo names the revived spelling
    QTest::addColumn<QString>("md5");
    QTest::addColumn<bool>("markedAgain"); // the local spelling marked again first
    QTest::addColumn<QString>("againSends"); // the checksum the later upload sends
    QTest::addColumn<bool>("endsBoth");

    QTest::newRow("echo under the revived name") << true << "ABC123" << false << QString() << true;
    QTest::newRow("echo under the name here") << false << "abc123" << false << QString() << true;
    QTest::newRow("echo naming no checksum") << true << QString() << false << QString() << true;
    QTest::newRow("another device's bytes") << true << "fed987" << false << QString() << false;
    QTest::newRow("marked again, its checksum not known yet")
        << true << "abc123" << true << QString() << true;
    QTest::newRow("marked again, the same bytes sent again")
        << true << "abc123" << true << "abc123" << false;
    QTest::newRow("marked again, other bytes sent")
        << true << "abc123" << true << "def456" << false;
}

void TestIgnoreList::twinSpellingsTakeOneEcho()
{
    QFETCH(bool, underRevived);
    QFETCH(QString, md5);
    QFETCH(bool, markedAgain);
    QFETCH(QString, againSends);
    QFETCH(bool, endsBoth);

    MIgnoreList list;
    const QString here = QStringLiteral("/u/Sync/w/report.txt");
    const QString revived = QStringLiteral("/u/Sync/w/Report.txt");
    for (const QString &path : {here, revived})
        markUpload(list, path, QStringLiteral("abc123"));
    list.linkUploadTwin(here, revived);
    if (markedAgain) {
        // The later upload finds the other spelling renamed by now: it marks
        // the name here alone.
        markUpload(list, here, againSends);
    }

    const QString echoed = underRevived ? revived : here;
    const QString other = underRevived ? here : revived;
    const QUuid echo = uuidAt(1700000006000);
    QCOMPARE(list.checkUploadEcho(echoed, md5, echo), md5 != QLatin1String("fed987"));
    QCOMPARE(list.awaitsUploadEcho(other), !endsBoth);
    if (!againSends.isEmpty()) {
        // The later upload's own end: the service held those bytes already
        // (no version, no echo), or its echo comes under the name here.
        if (againSends == md5)
            list.dropUploadVersion(here, againSends);
        else
            QVERIFY(list.checkUploadEcho(here, againSends, uuidAt(1700000008000)));
        QVERIFY(!list.awaitsUploadEcho(here));
        QVERIFY(!list.awaitsUploadEcho(revived));
        return;
    }
    if (!endsBoth)
        return;
    QCOMPARE(list.size(), 0);
    QStringList stored =
        list.uploadsStoredBelowAfter(QStringLiteral("/u/Sync/w"), uuidAt(1700000005000));
    stored.sort();
    QCOMPARE(stored, QStringList({revived, here}));
    QVERIFY(list.uploadStoredAfter(other, uuidAt(1700000005000)));
    QVERIFY(!list.uploadStoredAfter(other, uuidAt(1700000007000)));
}

// A file a download wrote is its echo while it is still as written and
// the expiry interval has not passed; changed, or later, it is the user's.
void TestIgnoreList::landedFileAnswersUntilItsExpiry()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("landed.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("the service's version"), qint64(21));
    file.close();
    MIgnoreList list;
    list.setExpiryInterval(300);
    QVERIFY(!list.holdsLandedFile(path));
    list.addBusyWrite(path, MSync::FileStamp::of(path));
    QVERIFY(list.holdsLandedFile(path));
    QVERIFY(!list.holdsLandedFile(dir.filePath(QStringLiteral("other.txt"))));
    QTest::qWait(400);
    QVERIFY(!list.holdsLandedFile(path));

    list.addBusyWrite(path, MSync::FileStamp::of(path));
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(", saved over"), qint64(12));
    file.close();
    QVERIFY(!list.holdsLandedFile(path));
}

// A download's file rewritten with bytes of the same size within the same
// second as the download wrote it (the time read back in whole seconds is
// the same): the user's save, neither another report of the download's
// write nor the echo its mark waits for.
void TestIgnoreList::rewriteInTheSecondOfTheLanding_data()
{
    QTest::addColumn<QString>("after"); // what happens to the file after the landing
    QTest::addColumn<bool>("landed");   // still the download's write
    QTest::newRow("left as written") << "" << true;
    QTest::newRow("rewritten in place") << "rewritten" << false;
    QTest::newRow("replaced by a new file") << "replaced" << false;
}

void TestIgnoreList::rewriteInTheSecondOfTheLanding()
{
    QFETCH(QString, after);
    QFETCH(bool, landed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("landed.txt"));
    const auto write = [](const QString &to, const QByteArray &bytes) {
        QFile file(to);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // Both writes fall in one second, as the download and a quick tool's
    // rewrite do; the download's time is the service's, whole seconds.
    const auto setTime = [](const QString &of, long nanoseconds) {
        const struct timespec times[2] = {{1700000000, nanoseconds}, {1700000000, nanoseconds}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(of).constData(), times, 0) == 0;
    };
    QVERIFY(write(path, "the service's version"));
    QVERIFY(setTime(path, 0));
    MIgnoreList list;
    list.addBusyWrite(path, MSync::FileStamp::of(path));
    if (after == QLatin1String("rewritten")) {
        QVERIFY(write(path, "the user's version!!!"));
        QVERIFY(setTime(path, 400000000));
    } else if (after == QLatin1String("replaced")) {
        const QString other = dir.filePath(QStringLiteral("new.txt"));
        QVERIFY(write(other, "a version of the user"));
        QVERIFY(setTime(other, 0));
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData())
                == 0);
    }
    QCOMPARE(QFileInfo(path).size(), qint64(21));
    QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), qint64(1700000000));
    QCOMPARE(list.holdsLandedFile(path), landed);
    QCOMPARE(list.checkShouldIgnoreAndRelease(path, null_uuid(), MSync::BusyLocalWrite), landed);
}

// On a file system that keeps whole seconds, a download's file rewritten in
// place with bytes of the same size within the second of the landing keeps
// its stamp (size, inode and both times): only the bytes tell the user's
// save from another report of the download's write. Taken for the write,
// the save was never sent.
void TestIgnoreList::rewriteOnAWholeSecondVolume_data()
{
    QTest::addColumn<QByteArray>("rewrite"); // empty: left as written
    QTest::addColumn<bool>("landed");
    QTest::newRow("left as written") << QByteArray() << true;
    QTest::newRow("rewritten in place") << QByteArray("the user's version!!!") << false;
    QTest::newRow("rewritten with the same bytes") << QByteArray("the service's version") << true;
}

void TestIgnoreList::rewriteOnAWholeSecondVolume()
{
    QFETCH(QByteArray, rewrite);
    QFETCH(bool, landed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const WholeSecondVolume volume(dir.path());
    if (!volume.isMounted())
        QSKIP(qPrintable(volume.why()));
    const QString path = volume.path() + QStringLiteral("/landed.txt");
    const QByteArray version = "the service's version";
    const auto write = [&path](const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    MIgnoreList list;
    // The engine's check: the bytes its row records for the file.
    list.setLandedBytesCheck([&version](const QString &of) {
        QFile file(of);
        return file.open(QIODevice::ReadOnly) && file.readAll() == version;
    });
    // The landing and the rewrite within one second (tried again when the
    // clock passed a second between them).
    MSync::FileStamp written;
    for (int attempt = 0; attempt < 10; ++attempt) {
        QVERIFY(write(version));
        written = MSync::FileStamp::of(path);
        if (!rewrite.isEmpty())
            QVERIFY(write(rewrite));
        if (MSync::FileStamp::of(path) == written)
            break;
    }
    QVERIFY(written.isCoarse());
    QCOMPARE(MSync::FileStamp::of(path), written);
    list.addBusyWrite(path, written);
    QCOMPARE(list.holdsLandedFile(path), landed);
    QCOMPARE(list.checkShouldIgnoreAndRelease(path, null_uuid(), MSync::BusyLocalWrite), landed);
}

// The checksums an upload sent outlive its mark: the echo of an upload that
// comes after the mark expired is still the engine's own, any other bytes
// are another device's. Taking an echo forgets the checksums sent before
// it (a later notification of them is another device's), and an upload that
// made no new version has no echo to wait for.
void TestIgnoreList::sentChecksumsOutliveTheirMarks_data()
{
    QTest::addColumn<QStringList>("sent");   // the uploads' checksums, in order
    QTest::addColumn<QStringList>("noEcho"); // of those, made no new version
    QTest::addColumn<QStringList>("echoed"); // echoes taken before the mark expired
    QTest::addColumn<QString>("late");       // the notification after it
    QTest::addColumn<bool>("own");

    const QString a = QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    const QString b = QStringLiteral("92eb5ffee6ae2fec3ad71c777531578f");
    const QString c = QStringLiteral("4a8a08f09d37b73795649038408b5f33");
    QTest::newRow("the echo, late")
        << QStringList{a} << QStringList{} << QStringList{} << a << true;
    QTest::newRow("another device's bytes")
        << QStringList{a} << QStringList{} << QStringList{} << c << false;
    QTest::newRow("upper-case checksum")
        << QStringList{a} << QStringList{} << QStringList{} << a.toUpper() << true;
    QTest::newRow("the first of two uploads, late")
        << QStringList{a, b} << QStringList{} << QStringList{} << a << true;
    QTest::newRow("the first upload's bytes after the second's echo")
        << QStringList{a, b} << QStringList{} << QStringList{b} << a << false;
    QTest::newRow("an upload that made no new version")
        << QStringList{a} << QStringList{a} << QStringList{} << a << false;
}

void TestIgnoreList::sentChecksumsOutliveTheirMarks()
{
    QFETCH(QStringList, sent);
    QFETCH(QStringList, noEcho);
    QFETCH(QStringList, echoed);
    QFETCH(QString, late);
    QFETCH(bool, own);

    qint64 now = 1000;
    MIgnoreList list;
    list.setClock([&now] { return now; });
    list.setExpiryInterval(100);
    const QString path = QStringLiteral("/u/Mivra/Sync/a.txt");
    for (const QString &md5 : sent)
        markUpload(list, path, md5);
    for (const QString &md5 : noEcho)
        list.dropUploadVersion(path, md5);
    for (const QString &md5 : echoed)
        QVERIFY(list.checkUploadEcho(path, md5, uuidAt(1700000001000)));
    list.expireBusyPath(path, MSync::BusyRemoteUpload);
    now += 200;
    list.timeoutSlot();
    QVERIFY(!list.awaitsUploadEcho(path));

    QCOMPARE(list.checkUploadEcho(path, late, uuidAt(1700000002000)), own);
    // Taken once: the same bytes again are not awaited any more.
    QVERIFY(!list.checkUploadEcho(path, late, uuidAt(1700000003000)));
    QVERIFY(!list.checkUploadEcho(QStringLiteral("/u/Mivra/Sync/other.txt"),
                                  sent.first(),
                                  null_uuid()));
}

// Once an upload has ended, its echo (late, or replayed after an outage) is
// the engine's own only while the path still holds the file it sent. One
// deleted or moved away since, here or elsewhere, is gone: the same bytes
// there later are another device's, and the record of the path goes. The
// engine's own delete or move of it (or of its folder) still on its way
// comes after the upload's echo at the service: that echo is still its own.
void TestIgnoreList::endedUploadEchoesOnlyAFileStillThere_data()
{
    QTest::addColumn<QString>("upload");  // "running", "ended" or "expired"
    QTest::addColumn<bool>("there");      // the path still holds the file sent
    QTest::addColumn<QString>("leaving"); // the engine's own delete or move of it
    QTest::addColumn<bool>("own");

    QTest::newRow("ended, the file still there") << "ended" << true << "" << true;
    QTest::newRow("ended, the file gone") << "ended" << false << "" << false;
    QTest::newRow("expired, the file still there") << "expired" << true << "" << true;
    QTest::newRow("expired, the file gone") << "expired" << false << "" << false;
    QTest::newRow("under way, no row yet") << "running" << false << "" << true;
    QTest::newRow("ended, its delete on its way") << "ended" << false << "delete" << true;
    QTest::newRow("ended, its folder's delete on its way")
        << "ended" << false << "delete folder" << true;
    QTest::newRow("expired, its folder's move on its way")
        << "expired" << false << "move folder" << true;
    QTest::newRow("ended, another folder moved") << "ended" << false << "move other" << false;
}

void TestIgnoreList::endedUploadEchoesOnlyAFileStillThere()
{
    QFETCH(QString, upload);
    QFETCH(bool, there);
    QFETCH(QString, leaving);
    QFETCH(bool, own);

    qint64 now = 1000;
    MIgnoreList list;
    list.setClock([&now] { return now; });
    list.setExpiryInterval(100);
    const QString folder = QStringLiteral("/u/Mivra/Sync/d");
    const QString path = folder + QStringLiteral("/a.txt");
    const QString md5 = QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    markUpload(list, path, md5);
    if (upload != QLatin1String("running"))
        list.expireBusyPath(path, MSync::BusyRemoteUpload);
    if (upload == QLatin1String("expired")) {
        now += 200;
        list.timeoutSlot();
        QVERIFY(!list.awaitsUploadEcho(path));
    }
    if (leaving == QLatin1String("delete"))
        list.addBusyPath(path, MSync::BusyRemoteDelete);
    else if (leaving == QLatin1String("delete folder"))
        list.addBusyPath(folder, MSync::BusyRemoteDelete);
    else if (leaving == QLatin1String("move folder"))
        list.addBusyPaths(folder, QStringLiteral("/u/Mivra/Sync/e"));
    else if (leaving == QLatin1String("move other"))
        list.addBusyPaths(QStringLiteral("/u/Mivra/Sync/dd"), QStringLiteral("/u/Mivra/Sync/e"));
    QStringList asked;
    const auto holdsSent = [&](const QString &of) {
        asked << of;
        return there;
    };

    QCOMPARE(list.checkUploadEcho(path, md5, uuidAt(1700000002000), holdsSent), own);
    if (upload == QLatin1String("running"))
        QVERIFY(asked.isEmpty());
    if (!own) {
        QCOMPARE(asked, QStringList{path});
        // Forgotten: the bytes are not awaited any more, however asked.
        QVERIFY(!list.awaitsUploadEcho(path));
        QVERIFY(!list.checkUploadEcho(path, md5, uuidAt(1700000003000)));
    }
}

// The records the list keeps for a time: a key noted again keeps its newer
// note, one removed is not told of when its old note comes up, keys are
// bytes (a checksum may hold a zero), and records emptied are used again.
void TestIgnoreList::timedRecordsDropOnlyTheirOldNotes()
{
    using Records = MSync::TimedRecords<QString>;
    const QByteArray a = QByteArrayLiteral("a");
    const QByteArray binary("\x00\x01checksum-bytes\x00", 17);
    const QByteArray removed = QByteArrayLiteral("removed");
    Records records;
    QCOMPARE(records.oldestNotedAt(), qint64(-1));
    records.note(a, 10, QStringLiteral("first"));
    records.note(binary, 20, QStringLiteral("binary"));
    records.note(removed, 25);
    records.note(a, 30, QStringLiteral("again"));
    QVERIFY(records.remove(removed));
    QVERIFY(!records.remove(removed));
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.oldestNotedAt(), qint64(10));
    QCOMPARE(records.find(a)->value, QStringLiteral("again"));
    QVERIFY(!records.find(QByteArray("\x00\x01", 2)));
    QVERIFY(records.findWithin(binary, 25, 5));
    QVERIFY(!records.findWithin(binary, 26, 5));

    QMap<QByteArray, QString> seen;
    records.forEach([&seen](const QByteArray &key, const Records::Entry &entry) {
        seen.insert(QByteArray(key.constData(), key.size()), entry.value);
    });
    QCOMPARE(seen,
             (QMap<QByteArray, QString>{{a, QStringLiteral("again")},
                                        {binary, QStringLiteral("binary")}}));

    QStringList gone;
    const auto tell = [&gone](const QByteArray &key, const Records::Entry &entry) {
        gone.append(QString::fromLatin1(key.toHex()) + QLatin1Char('=') + entry.value);
    };
    records.dropNotedBefore(30, tell);
    QCOMPARE(gone, QStringList{QString::fromLatin1(binary.toHex()) + QStringLiteral("=binary")});
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.oldestNotedAt(), qint64(30));

    records.dropNotedBefore(31, tell);
    QCOMPARE(records.size(), 0);
    QCOMPARE(records.oldestNotedAt(), qint64(-1));
    QVERIFY(!records.find(a));
    records.note(a, 40, QStringLiteral("later"));
    QCOMPARE(records.find(a)->value, QStringLiteral("later"));
    QCOMPARE(records.size(), 1);
}

// A value made in the records' pool (a path too long for a string's own
// room) stays whole while its entry lives, is told of whole when its note
// goes, and a pool emptied and gone makes room for a new one.
void TestIgnoreList::timedRecordsKeepValuesInTheirPool()
{
    using Records = MSync::TimedRecords<std::pmr::string>;
    const std::string longPath(200, 'p');
    Records records;
    const auto pooled = [&records](const std::string &text) {
        return std::pmr::string(text, records.resource());
    };
    records.note("a", 10, pooled(longPath + "1"));
    records.note("b", 20, pooled(longPath + "2"));
    records.note("a", 30, pooled(longPath + "3"));
    QCOMPARE(records.find("a")->value.get_allocator().resource(), records.resource());
    QVERIFY(std::string_view(records.find("a")->value) == longPath + "3");

    QStringList gone;
    const auto tell = [&gone](const QByteArray &key, const Records::Entry &entry) {
        gone.append(QString::fromLatin1(key) + QLatin1Char('=')
                    + QString::fromStdString(std::string(entry.value.substr(199))));
    };
    records.dropNotedBefore(31, tell);
    QCOMPARE(gone, (QStringList{QStringLiteral("b=p2"), QStringLiteral("a=p3")}));
    QCOMPARE(records.size(), 0);
    records.note("c", 40, pooled(longPath + "4"));
    QVERIFY(std::string_view(records.find("c")->value) == longPath + "4");
}

int main(int argc, char **argv)
{
    // The volumes the tests mount stay in the test's own mount namespace.
    enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    TestIgnoreList test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ignorelist.moc"
