// The sync manager's local change intake: a burst of real files in the
// watched sync folder (one local confirmation, every file uploaded), the
// events that are dropped and why, and the event each change becomes.

#include "confirmfixture.h"
#include "intakerun.h"
#include "sync/core/blocks/block.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/postlines.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SyncTest;

class TestLocalIntake : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void burstGivesOneLocalConfirm();
    void drops_data();
    void drops();
    void events_data();
    void events();
    void speedGuard();
    void folderMadeByTheEngineRenamed();
    void folderHoldingNamesNotText();
    void saveOverDownloaded_data();
    void saveOverDownloaded();
    void folderReplacedByFile();
    void landedBytesAsRecorded();
    void changeFollowsLaterMovesOnly_data();
    void changeFollowsLaterMovesOnly();
    void arrivedLikeTheRow_data();
    void arrivedLikeTheRow();

private:
    bool write(const QString &relative, const QByteArray &bytes = "x");
    void send(int type, const QString &path, bool isDir, const QString &second = QString());

    IntakeFixture m_fixture;
};

void TestLocalIntake::initTestCase()
{
    QVERIFY(m_fixture.startOnce());
}

void TestLocalIntake::cleanup()
{
    MSync::MSyncManager::setSecondsClock(nullptr);
    m_fixture.end();
}

void TestLocalIntake::cleanupTestCase()
{
    MNote::stop();
}

bool TestLocalIntake::write(const QString &relative, const QByteArray &bytes)
{
    const QString path = m_fixture.local(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

void TestLocalIntake::send(int type, const QString &path, bool isDir, const QString &second)
{
    m_fixture.manager->local_filesystem_event(
        make_event(type,
                   m_fixture.local(path),
                   isDir,
                   second.isEmpty() ? QString() : m_fixture.local(second)));
}

// 900 files made at once in the watched folder: the speed guard queues one
// local confirmation, and the files still go into the upload, each
// allocated on the service. The guard's clock stands still, so that the
// burst is one second's events however slowly a loaded machine's watcher
// hands them on.
void TestLocalIntake::burstGivesOneLocalConfirm()
{
    MSync::MSyncManager::setSecondsClock([] { return qint64(1700000000); });
    TestSupport::LogCapture log;
    QVERIFY(m_fixture.begin(true, false));
    static constexpr int files = 900;
    for (int i = 0; i < files; ++i)
        QVERIFY(write(QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')),
                      QByteArray::number(i)));

    const auto allocated = [this] {
        QSet<QString> names;
        for (const auto &request : m_fixture.transfer.fixture.service.requests()) {
            if (request.path != QLatin1String("/files/v1/allocate"))
                continue;
            for (int i = 0; i < files; ++i) {
                const QString name = QStringLiteral("Sync/f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
                if (request.body.contains(name.toUtf8()))
                    names.insert(name);
            }
        }
        return names.size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(allocated(), files, 400000);
    QStringList confirms = m_fixture.factory->made();
    // One local confirmation from the speed guard (it carries no uuid). On a
    // loaded machine the watcher may still hand on files while a
    // confirmation runs: the engine then adds an extra local confirmation
    // after it, with the confirmed state's uuid, once per such confirmation.
    const QString madeText = confirms.join(QStringLiteral(" | "));
    QVERIFY2(confirms.size() >= 2, qPrintable(madeText));
    QVERIFY2(confirms.first().startsWith(QLatin1String("full ")), qPrintable(madeText));
    int guards = 0;
    for (int i = 1; i < confirms.size(); ++i) {
        QVERIFY2(confirms.at(i).startsWith(QLatin1String("local ")), qPrintable(madeText));
        if (confirms.at(i).contains(QLatin1String("{00000000-")))
            ++guards;
    }
    QVERIFY2(guards == 1, qPrintable(madeText));
    QCOMPARE(log.count(QStringLiteral("exceeded supported speed 150. Queueing full scan")), 1);
    // The files joined the upload rather than each making one.
    QVERIFY2(m_fixture.factory->events().size() < files / 10,
             qPrintable(QString::number(m_fixture.factory->events().size())));
}

// Events the intake drops, each with its reason; "busy echo" swallows one
// event only.
void TestLocalIntake::drops_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("line");

    QTest::newRow("black-listed") << "file" << int(Event::Added) << "a.tmp" << false << ""
                                  << "Ignoring black-listed > Added file";
    QTest::newRow("download's temporary file")
        << "file" << int(Event::Added) << "a.txt.mivraclouddownload" << false << ""
        << "Ignoring black-listed > Added file";
    QTest::newRow("temporary file renamed to the share dotfile")
        << "file" << int(Event::Moved) << ".~.mivracloud.AbCd1234" << false << ".mivracloud"
        << "Ignoring black-listed > Moved file";
    QTest::newRow("quiet") << "quiet" << int(Event::Added) << "a.txt" << false << ""
                           << "";
    QTest::newRow("blocked") << "blocked" << int(Event::Updated) << "a.txt" << false << ""
                             << "Event blocked Updated file";
    QTest::newRow("busy echo") << "busy" << int(Event::Added) << "a.txt" << false << ""
                               << "Ignoring checkShouldIgnoreAndRelease > Added file";
    QTest::newRow("echo of a folder the engine made")
        << "made folder" << int(Event::Added) << "d" << true << ""
        << "Ignoring checkShouldIgnoreAndRelease > Added dir";
    QTest::newRow("updated folder") << "folder" << int(Event::Updated) << "d" << true << ""
                                    << "Ignoring added is dir > Updated dir";
    QTest::newRow("gone") << "" << int(Event::Added) << "a.txt" << false << ""
                          << "Ignoring don't exist > Added file";
    QTest::newRow(".mivraclouddownload rename")
        << "download" << int(Event::Moved) << "a.txt.mivraclouddownload" << false << "a.txt"
        << "Ignoring rename is mivraclouddownload > Moved file";
    QTest::newRow("confirming") << "confirming" << int(Event::Added) << "a.txt" << false << ""
                                << "Ignoring Confirming > Added file";
    QTest::newRow("cached folder moved") << "cached" << int(Event::Moved) << "d" << true << "e"
                                         << "Ignoring foldercache contains > Moved dir";
}

void TestLocalIntake::drops()
{
    QFETCH(QString, setup);
    QFETCH(int, type);
    QFETCH(QString, path);
    QFETCH(bool, isDir);
    QFETCH(QString, second);
    QFETCH(QString, line);

    Outcome first;
    if (setup == QLatin1String("quiet")) {
        first.ok = false;
        first.authError = true;
    }
    QVERIFY(m_fixture.begin(false, setup == QLatin1String("confirming"), first));
    const QString local = m_fixture.local(path);
    MSync::msynccontext &context = *m_fixture.manager->context();
    if (isDir)
        QVERIFY(QDir().mkpath(m_fixture.local(second.isEmpty() ? path : second)));
    else if (!setup.isEmpty())
        QVERIFY(write(second.isEmpty() ? path : second));
    if (setup == QLatin1String("quiet"))
        QTRY_VERIFY(m_fixture.manager->isAuthFailed());
    else if (setup == QLatin1String("blocked"))
        MSync::BlockIndex::add(MSync::Block(MSync::BlockedUploadFile, local));
    else if (setup == QLatin1String("busy"))
        context.ignoreList->addBusyPath(local, MSync::BusyLocalWrite);
    else if (setup == QLatin1String("made folder"))
        context.ignoreList->addBusyPath(local, MSync::BusyLocalFolderCreate);
    else if (setup == QLatin1String("download")) // as the download event marks its file
        context.ignoreList->addBusyPath(m_fixture.local(second), MSync::BusyLocalWrite);
    else if (setup == QLatin1String("cached"))
        QVERIFY(context.folderCache->ensureParentFolderId(m_fixture.local("e/x")) >= 0);

    TestSupport::LogCapture log;
    send(type, path, isDir, second);
    QCOMPARE(m_fixture.factory->events(), QStringList());
    if (!line.isEmpty())
        QCOMPARE(log.count(line), 1);
    QCOMPARE(m_fixture.manager->hadChangesWhileQuiet(), setup == QLatin1String("quiet"));
    QCOMPARE(m_fixture.manager->hadChangeDuringConfirm(), setup == QLatin1String("confirming"));
    if (setup == QLatin1String("busy")) {
        // The mark answers one echo: the next save is the user's.
        send(type, path, isDir, second);
        QCOMPARE(m_fixture.factory->events(), QStringList{"upload " + path});
    } else if (setup == QLatin1String("download")) {
        // The rename was the download's echo: the user's next save counts.
        send(Event::Updated, second, false);
        QCOMPARE(m_fixture.factory->events(), QStringList{"upload " + second});
    }
}

// The event each change becomes; a kind the intake does not know none.
void TestLocalIntake::events_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("file added") << QStringList{"a.txt"} << int(Event::Added) << "a.txt" << false
                                << "" << QStringList{"upload a.txt"};
    QTest::newRow("file updated") << QStringList{"a.txt"} << int(Event::Updated) << "a.txt" << false
                                  << "" << QStringList{"upload a.txt"};
    QTest::newRow("folder added") << QStringList{"d/"} << int(Event::Added) << "d" << true << ""
                                  << QStringList{"mkdir d"};
    QTest::newRow("file deleted") << QStringList{} << int(Event::Deleted) << "a.txt" << false << ""
                                  << QStringList{"delete a.txt"};
    QTest::newRow("file moved") << QStringList{"b.txt"} << int(Event::Moved) << "a.txt" << false
                                << "b.txt" << QStringList{"move a.txt > b.txt"};
    QTest::newRow("folder moved") << QStringList{"e/"} << int(Event::Moved) << "d" << true << "e"
                                  << QStringList{"move d > e"};
    QTest::newRow("moved from a black-listed name")
        << QStringList{"b.txt"} << int(Event::Moved) << "b.tmp" << false << "b.txt"
        << QStringList{"upload b.txt"};
    QTest::newRow("moved to a black-listed name")
        << QStringList{"a.tmp"} << int(Event::Moved) << "a.txt" << false << "a.tmp"
        << QStringList{"delete a.txt"};
    // The service takes the new name for that of the other entry there (the
    // one whose bytes sort first holds it, none being known): the renamed
    // one stays here, its old name goes.
    QTest::newRow("file moved onto another's letter case")
        << QStringList{"B.TXT", "b.txt"} << int(Event::Moved) << "a.txt" << false << "b.txt"
        << QStringList{"delete a.txt"};
    QTest::newRow("folder moved onto another's letter case")
        << QStringList{"E/", "e/"} << int(Event::Moved) << "d" << true << "e"
        << QStringList{"delete d"};
    QTest::newRow("file moved into a folder kept here")
        << QStringList{"E/", "e/b.txt"} << int(Event::Moved) << "a.txt" << false << "e/b.txt"
        << QStringList{"delete a.txt"};
    QTest::newRow("folder changed")
        << QStringList{"a.txt"} << int(Event::Changed) << "a.txt" << false << "" << QStringList{};
    QTest::newRow("might have moved") << QStringList{"b.txt"} << int(Event::MightHaveMoved)
                                      << "a.txt" << false << "b.txt" << QStringList{};
}

void TestLocalIntake::events()
{
    QFETCH(QStringList, files);
    QFETCH(int, type);
    QFETCH(QString, path);
    QFETCH(bool, isDir);
    QFETCH(QString, second);
    QFETCH(QStringList, events);

    QVERIFY(m_fixture.begin(false, false));
    for (const QString &file : files) {
        if (file.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(m_fixture.local(file)));
        else
            QVERIFY(write(file));
    }
    TestSupport::LogCapture log;
    send(type, path, isDir, second);
    QCOMPARE(m_fixture.factory->events(), events);
    if (events.isEmpty()) {
        QCOMPARE(log.count(QStringLiteral("Invalid local event")), 1);
        QCOMPARE(log.count(QStringLiteral("Unable to create a local event...")), 1);
    }
}

// The guard averages over the seconds that had events among the last six:
// 100 a second never trips it, one second of 900 does, once while its
// local confirmation waits.
void TestLocalIntake::speedGuard()
{
    qint64 now = 1800000000;
    MSync::MSyncManager::setSecondsClock([&now] { return now; });
    QVERIFY(m_fixture.begin(false, true));
    TestSupport::LogCapture log;
    // The held confirmation drops each event after the guard ("Confirming").
    for (int second = 0; second < 8; ++second, ++now) {
        for (int i = 0; i < 100; ++i)
            send(Event::Added, QStringLiteral("gone%1.txt").arg(i), false);
    }
    QCOMPARE(m_fixture.factory->count(), 1);
    for (int i = 0; i < 900; ++i)
        send(Event::Added, QStringLiteral("gone%1.txt").arg(i), false);
    QCOMPARE(m_fixture.factory->made().size(), 2);
    QVERIFY(m_fixture.factory->made().at(1).startsWith(QLatin1String("local ")));
    ++now;
    for (int i = 0; i < 900; ++i)
        send(Event::Added, QStringLiteral("gone%1.txt").arg(i), false);
    QCOMPARE(m_fixture.factory->made().size(), 2);
    QCOMPARE(log.count(QStringLiteral("exceeded supported speed 150")), 1);
}

// A folder that arrived from the service (made by the engine, its echo
// marked) and that the user then renamed, before and without any echo of
// its making: the rename is the user's and reaches the service.
void TestLocalIntake::folderMadeByTheEngineRenamed()
{
    QVERIFY(m_fixture.begin(false, false));
    TestSupport::RemoteTree::Change made;
    made.type = QStringLiteral("CREATE_DIR");
    made.from = IntakeFixture::remote(QStringLiteral("d"));
    m_fixture.push(made);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_fixture.local("d")).isDir(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.queue()->isProcessing(), 20000);
    QCOMPARE(m_fixture.factory->events(), QStringList{"rmkdir R/d"});

    QVERIFY(QDir().rename(m_fixture.local("d"), m_fixture.local("e")));
    send(Event::Moved, "d", true, "e");
    QCOMPARE(m_fixture.factory->events(), (QStringList{"rmkdir R/d", "move d > e"}));
    const QString sent = IntakeFixture::remote("d") + " mvDir=" + IntakeFixture::remote("e");
    QTRY_VERIFY_WITH_TIMEOUT(
        SyncTest::postLines(m_fixture.transfer.fixture.service).contains("/mfs" + sent), 30000);
}

// A new folder whose only entry has a name that is not UTF-8: the watcher
// sees no entry it can name, takes the folder for an empty one and reports
// nothing inside it, so the intake looks through it: the name is reported
// once, and the folder is still made at the service.
void TestLocalIntake::folderHoldingNamesNotText()
{
    QVERIFY(m_fixture.begin(false, false));
    QVERIFY(QDir().mkpath(m_fixture.local("d")));
    const QByteArray bad = QFile::encodeName(m_fixture.local("d")) + "/bad\xff.txt";
    const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::close(fd), 0);
    TestSupport::LogCapture log;
    send(Event::Added, "d", true);
    send(Event::Added, "d", true);
    QCOMPARE(m_fixture.factory->events().first(), QStringLiteral("mkdir d"));
    QCOMPARE(log.count("Not synchronised: " + m_fixture.local("d")
                       + "/bad\\xff.txt: The name is not valid UTF-8"),
             1);
}

// A save that comes moments after a download put the service's version of
// the file in place, where this computer had saved the file in the moments
// before the landing (an editor that saves as it goes), was made over that
// version unseen: both are kept, the service's version under the conflict
// name, never only among the service's earlier versions. A save after a
// landing with no save here shortly before it, or one long after the
// landing, is an edit of what the user has: an ordinary upload. A save by
// rename (a new file written under a temporary name, renamed over the file,
// as many editors save) is judged as a save in place is.
void TestLocalIntake::saveOverDownloaded_data()
{
    QTest::addColumn<int>("savedBefore"); // ms before the landing; -1: no save here
    QTest::addColumn<int>("savedAfter");  // ms after the landing
    QTest::addColumn<bool>("echoedTwice");
    // What the download found: "new" bytes put in place; "same": the file
    // already held the service's bytes, the download set its time only;
    // "new, same": new bytes landed, then a next version of the same bytes;
    // "own": the bytes of the user's earlier save landed (its upload, put
    // back by another device after a delete).
    QTest::addColumn<QString>("landed");
    QTest::addColumn<QStringList>("events");
    // The user's saves written in place when empty, else under this name
    // and renamed over the file.
    QTest::addColumn<QString>("savedAs");
    const QString fresh = QStringLiteral("new");
    // Saved here at most 1.5 s before the landing, again at most 5 s after.
    QTest::newRow("written here just before, saved inside the window")
        << 1000 << 1000 << false << fresh << QStringList{"upload a.txt", "conflict R/a.txt"}
        << QString();
    QTest::newRow("written here just before, saved outside the window")
        << 1000 << 6000 << false << fresh << QStringList{"upload a.txt", "upload a.txt"}
        << QString();
    QTest::newRow("not written here before, saved inside the window")
        << -1 << 1000 << false << fresh << QStringList{"upload a.txt"} << QString();
    QTest::newRow("not written here before, saved outside the window")
        << -1 << 6000 << false << fresh << QStringList{"upload a.txt"} << QString();
    // The user saved, the other device's version came 2.5 s later, and the
    // user saved again: an editor saving as it goes would have saved in
    // between; this save is an edit of what the user has.
    QTest::newRow("written here seconds before, saved inside the window")
        << 2500 << 4000 << false << fresh << QStringList{"upload a.txt", "upload a.txt"}
        << QString();
    QTest::newRow("written here long before, saved inside the window")
        << 8000 << 1000 << false << fresh << QStringList{"upload a.txt", "upload a.txt"}
        << QString();
    // The watcher reports the download's write a second time before its row
    // is updated: still the service's version, no save over it.
    QTest::newRow("the download's write reported again, then saved")
        << 1000 << 1000 << true << fresh << QStringList{"upload a.txt", "conflict R/a.txt"}
        << QString();
    // The service's version held the bytes the user's editor holds too:
    // the save is an edit of it, and a conflict copy would only repeat the
    // user's own bytes.
    QTest::newRow("the file held the service's bytes, saved inside the window")
        << 1000 << 1000 << false << QStringLiteral("same")
        << QStringList{"upload a.txt", "upload a.txt"} << QString();
    QTest::newRow("new bytes landed, then a version of the same bytes, saved inside the window")
        << 1000 << 1000 << false << QStringLiteral("new, same")
        << QStringList{"upload a.txt", "conflict R/a.txt"} << QString();
    // The landing brought back what the user's editor holds: the save is an
    // edit of it, and a conflict copy would repeat the user's own bytes.
    QTest::newRow("the earlier save's own bytes landed, saved inside the window")
        << 1000 << 1000 << false << QStringLiteral("own")
        << QStringList{"upload a.txt", "upload a.txt"} << QString();
    // Saves by rename, from a name never synchronised (one the black list
    // refuses, one no row knows).
    const QString temporary = QStringLiteral("a.txt.tmp");
    const QString unknown = QStringLiteral(".goutputstream-7QX2");
    QTest::newRow("written by rename just before, saved by rename inside the window")
        << 1000 << 1000 << false << fresh << QStringList{"upload a.txt", "conflict R/a.txt"}
        << temporary;
    QTest::newRow("written by rename from an unknown name just before, saved so inside the window")
        << 1000 << 1000 << false << fresh
        << QStringList{"move .goutputstream-7QX2 > a.txt", "conflict R/a.txt"} << unknown;
    QTest::newRow("not written here before, saved by rename inside the window")
        << -1 << 1000 << false << fresh << QStringList{"upload a.txt"} << temporary;
    QTest::newRow("written by rename just before, saved by rename outside the window")
        << 1000 << 6000 << false << fresh << QStringList{"upload a.txt", "upload a.txt"}
        << temporary;
}

void TestLocalIntake::saveOverDownloaded()
{
    QFETCH(int, savedBefore);
    QFETCH(int, savedAfter);
    QFETCH(bool, echoedTwice);
    QFETCH(QString, landed);
    QFETCH(QStringList, events);
    QFETCH(QString, savedAs);

    QVERIFY(m_fixture.begin(false, false));
    MSync::msynccontext &context = *m_fixture.manager->context();
    m_fixture.manager->setConcurrentSaveWindow({1500, 5000});
    // The list outlives the test function (until cleanup): it holds the clock.
    const auto clock = std::make_shared<qint64>(100000);
    qint64 &now = *clock;
    context.ignoreList->setClock([clock] { return *clock; });
    const QString path = m_fixture.local("a.txt");
    // The user's save, in place or by rename, as the watcher reports it.
    const auto save = [&](const QByteArray &bytes) {
        if (savedAs.isEmpty()) {
            if (!write("a.txt", bytes))
                return false;
            send(Event::Updated, "a.txt", false);
            return true;
        }
        if (!write(savedAs, bytes)
            || ::rename(QFile::encodeName(m_fixture.local(savedAs)).constData(),
                        QFile::encodeName(path).constData())
                   != 0)
            return false;
        send(Event::Moved, savedAs, false, "a.txt");
        return true;
    };
    QVERIFY(write("a.txt", "the version before"));
    QVERIFY(SyncTest::recordFile(context, m_fixture.engine.folder->root(), "/a.txt"));
    const qint64 landing = now + qMax(savedBefore, 0);
    if (savedBefore >= 0) {
        // The user's earlier save, sent as any other.
        QVERIFY(save("the user's earlier save"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.queue()->isProcessing()
                                     && !m_fixture.queue()->hasQueued(),
                                 60000);
    }
    now = landing;
    // The service's version put in place (or its time set on the bytes the
    // file held); the download marks its write, and the write's event
    // takes the mark. The row is updated later.
    for (const QString &step : landed.split(QStringLiteral(", "))) {
        const bool newBytes = step != QLatin1String("same");
        if (step == QLatin1String("new"))
            QVERIFY(write("a.txt", "the service's version"));
        else if (step == QLatin1String("own"))
            QVERIFY(write("a.txt", "the user's earlier save"));
        else
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0) == 0);
        context.ignoreList->addBusyWrite(path, MSync::FileStamp::of(path), newBytes);
        // The download records the version it put in place as it lands.
        MSync::MSyncFile row = context.database->getFileByLocalPath(path);
        QFile landedFile(path);
        QVERIFY(row.isValid() && landedFile.open(QIODevice::ReadOnly));
        row.setChecksum(QString::fromLatin1(
            QCryptographicHash::hash(landedFile.readAll(), QCryptographicHash::Md5).toHex()));
        QVERIFY(context.database->updateFile(row));
        QVERIFY(
            context.ignoreList->checkShouldIgnoreAndRelease(path, MUuid(), MSync::BusyLocalWrite));
        now += 100;
    }
    if (echoedTwice)
        send(Event::Updated, "a.txt", false);
    now = landing + savedAfter;
    QVERIFY(save("the user's save, written over it"));
    QCOMPARE(m_fixture.factory->events(), events);
    // One conflict for the download: a second save is an upload again.
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.queue()->isProcessing() && !m_fixture.queue()->hasQueued(),
                             60000);
    QVERIFY(write("a.txt", "and saved once more"));
    send(Event::Updated, "a.txt", false);
    QCOMPARE(m_fixture.factory->events().size(), events.size() + 1);
    QCOMPARE(m_fixture.factory->events().last().left(7), QStringLiteral("upload "));
}

// Where a file's stamp cannot tell a save from a download's write (whole
// seconds), the engine asks whether the file holds the bytes its row
// records: read through the file itself, never through a link.
void TestLocalIntake::landedBytesAsRecorded()
{
    QVERIFY(m_fixture.begin(false, false));
    MSync::msynccontext &context = *m_fixture.manager->context();
    const QString path = m_fixture.local("landed.txt");
    const QByteArray landed = "the service's version";
    QVERIFY(!MSync::MSyncManager::holdsRecordedBytes(context, path));
    QVERIFY(write("landed.txt", landed));
    QVERIFY(!MSync::MSyncManager::holdsRecordedBytes(context, path)); // no row
    QVERIFY(SyncTest::recordFile(context, m_fixture.engine.folder->root(), "/landed.txt"));
    MSync::MSyncFile row = context.database->getFileByLocalPath(path);
    row.setChecksum(QString::fromLatin1(
        QCryptographicHash::hash(landed, QCryptographicHash::Md5).toHex().toUpper()));
    QVERIFY(context.database->updateFile(row));
    QVERIFY(MSync::MSyncManager::holdsRecordedBytes(context, path));
    QVERIFY(write("landed.txt", "the user's version!!!"));
    QVERIFY(!MSync::MSyncManager::holdsRecordedBytes(context, path));
    QVERIFY(write("elsewhere.txt", landed));
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::link(m_fixture.local("elsewhere.txt"), path));
    QVERIFY(!MSync::MSyncManager::holdsRecordedBytes(context, path));
}

// A synced folder deleted and a file saved under its name straight after,
// as the watcher reports it: the folder's file and the folder go at the
// service first, then the file goes up. Taken at once, the upload dropped
// the folder from the cache: the deletes found nothing to delete and the
// service's folder came back.
void TestLocalIntake::folderReplacedByFile()
{
    QVERIFY(m_fixture.begin(false, false));
    MSync::msynccontext &context = *m_fixture.manager->context();
    TestSupport::RemoteTree &tree = m_fixture.transfer.fixture.service.tree();
    QVERIFY(write("y/in.txt", "inside y"));
    QVERIFY(SyncTest::recordFile(context, m_fixture.engine.folder->root(), "/y/in.txt"));
    tree.addFolder(IntakeFixture::remote("y"));
    TestSupport::RemoteTree::File inside;
    inside.size = 8;
    tree.addFile(IntakeFixture::remote("y/in.txt"), inside);

    QVERIFY(QDir(m_fixture.local("y")).removeRecursively());
    QVERIFY(write("y", "y now a file"));
    TestSupport::LogCapture log;
    send(Event::Deleted, "y/in.txt", false);
    send(Event::Deleted, "y", true);
    send(Event::Added, "y", false);
    const auto idle = [&] {
        return m_fixture.factory->events().size() == 3 && !m_fixture.queue()->isProcessing()
               && !m_fixture.queue()->hasQueued();
    };
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
    bool deleted = false;
    QVERIFY(!tree.hasFolder(IntakeFixture::remote("y"), &deleted) || deleted);
    TestSupport::RemoteTree::File old;
    QVERIFY(!tree.hasFile(IntakeFixture::remote("y/in.txt"), &old) || old.deleted);
    QCOMPARE(log.count(QStringLiteral("Never synced, nothing to delete")), 0);
    QCOMPARE(m_fixture.factory->events(),
             (QStringList{"delete y/in.txt", "delete y", "upload y"}));
    QVERIFY(!context.folderCache->hasFolder(m_fixture.local("y")));
    const MSync::MSyncFile sent = context.database->getFileByLocalPath(m_fixture.local("y"));
    QCOMPARE(sent.checksum(), QStringLiteral("0ed2bce41cedae9a10c740ee207ea3b3"));
}

// A change taken in after moves that took its path away follows the moves
// the watcher reported after it: those overtook it. One reported before it
// cannot have: the file renamed, then a new file written under the old name,
// then the folder renamed must not send the new file's bytes as the renamed
// file's. Moves are "move <from> <to> <number>" ("dir" after a folder's),
// the change last: "update <path> <number>".
void TestLocalIntake::changeFollowsLaterMovesOnly_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("moves");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("renamed, new file under the old name, folder renamed")
        << QStringList{"d2/a.txt", "d2/b.txt"}
        << QStringList{"move d/a.txt d/b.txt 1", "move d d2 3 dir"} << "update d/a.txt 2"
        << QStringList{"upload d2/a.txt"};
    QTest::newRow("changed, then renamed")
        << QStringList{"d/b.txt"} << QStringList{"move d/a.txt d/b.txt 2"} << "update d/a.txt 1"
        << QStringList{"upload d/b.txt"};
    QTest::newRow("changed, then renamed, then its folder renamed")
        << QStringList{"d2/b.txt"} << QStringList{"move d/a.txt d/b.txt 2", "move d d2 3 dir"}
        << "update d/a.txt 1" << QStringList{"upload d2/b.txt"};
    QTest::newRow("folder renamed, new folder under the old name, renamed too")
        << QStringList{"e/a.txt", "f/a.txt"} << QStringList{"move d e 1 dir", "move d f 3 dir"}
        << "update d/a.txt 2" << QStringList{"upload f/a.txt"};
}

void TestLocalIntake::changeFollowsLaterMovesOnly()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, moves);
    QFETCH(QString, change);
    QFETCH(QStringList, events);

    QVERIFY(m_fixture.begin(false, false));
    for (const QString &file : files)
        QVERIFY(write(file));
    for (const QString &move : moves) {
        const QStringList part = move.split(QLatin1Char(' '));
        auto event = make_event(Event::Moved,
                                m_fixture.local(part.at(1)),
                                part.size() > 4,
                                m_fixture.local(part.at(2)));
        event->serial = part.at(3).toULongLong();
        m_fixture.manager->local_filesystem_event(event);
    }
    const auto idle = [&] {
        return !m_fixture.queue()->isProcessing() && !m_fixture.queue()->hasQueued();
    };
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
    m_fixture.factory->clearEvents();
    const QStringList part = change.split(QLatin1Char(' '));
    auto event = make_event(Event::Updated, m_fixture.local(part.at(1)), false);
    event->serial = part.at(2).toULongLong();
    m_fixture.manager->local_filesystem_event(event);
    QCOMPARE(m_fixture.factory->events(), events);
}

// Files that came to synced names whole, each of the size and second its
// row holds: the names of two files swapped through a third, reported as new
// files (a walk of a folder that appeared with content reports what is
// there, not the renames inside it) or as a move from a name never synced
// onto a synced one. Their rows look unchanged, but the bytes are another
// file's: the service must get them. Bytes the service holds at the name
// already make no new version there. Events: "add <path>", "move <from>
// <to>".
void TestLocalIntake::arrivedLikeTheRow_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArray>("storedA");
    QTest::addColumn<QByteArray>("storedB");
    QTest::addColumn<int>("versions");

    QTest::newRow("swapped, reported as new files")
        << QStringList{"add s/a.txt", "add s/b.txt"} << QByteArray("plan b") << QByteArray("plan a")
        << 2;
    QTest::newRow("swapped, the last rename from a name never synced")
        << QStringList{"add s/a.txt", "move s/t.txt s/b.txt"} << QByteArray("plan b")
        << QByteArray("plan a") << 2;
    QTest::newRow("not swapped, reported as new files")
        << QStringList{"add s/a.txt", "add s/b.txt"} << QByteArray("plan a") << QByteArray("plan b")
        << 0;
}

void TestLocalIntake::arrivedLikeTheRow()
{
    QFETCH(QStringList, events);
    QFETCH(QByteArray, storedA);
    QFETCH(QByteArray, storedB);
    QFETCH(int, versions);

    QVERIFY(m_fixture.begin(false, false));
    const QDateTime time = QDateTime::fromSecsSinceEpoch(1790000000);
    for (const auto &[name, bytes] : {std::pair{"s/a.txt", "plan a"}, {"s/b.txt", "plan b"}}) {
        QVERIFY(write(name, bytes));
        QFile file(m_fixture.local(name));
        QVERIFY(file.open(QIODevice::ReadWrite)
                && file.setFileTime(time, QFileDevice::FileModificationTime));
    }
    const auto idle = [&] {
        return !m_fixture.queue()->isProcessing() && !m_fixture.queue()->hasQueued();
    };
    const TestSupport::UploadStore &store = m_fixture.transfer.store;
    send(Event::Added, "s", true);
    send(Event::Added, "s/a.txt", false);
    send(Event::Added, "s/b.txt", false);
    QTRY_VERIFY_WITH_TIMEOUT(store.stored("Sync/s/a.txt") == "plan a"
                                 && store.stored("Sync/s/b.txt") == "plan b" && idle(),
                             30000);
    const QHash<QString, int> before = store.completedUploads();
    m_fixture.factory->clearEvents();

    if (storedA != "plan a") {
        QVERIFY(QFile::rename(m_fixture.local("s/a.txt"), m_fixture.local("s/t.txt")));
        QVERIFY(QFile::rename(m_fixture.local("s/b.txt"), m_fixture.local("s/a.txt")));
        QVERIFY(QFile::rename(m_fixture.local("s/t.txt"), m_fixture.local("s/b.txt")));
    }
    for (const QString &event : events) {
        const QStringList part = event.split(QLatin1Char(' '));
        if (part.first() == QLatin1String("add"))
            send(Event::Added, part.at(1), false);
        else
            send(Event::Moved, part.at(1), false, part.at(2));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.factory->events().isEmpty() && idle(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(store.stored("Sync/s/a.txt"), storedA, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(store.stored("Sync/s/b.txt"), storedB, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
    int made = 0;
    const QHash<QString, int> after = store.completedUploads();
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        made += it.value() - before.value(it.key());
    QCOMPARE(made, versions);
    MSync::msynccontext &context = *m_fixture.manager->context();
    const MSync::MSyncFile rowA = context.database->getFileByLocalPath(m_fixture.local("s/a.txt"));
    QCOMPARE(rowA.checksum(),
             QString::fromLatin1(
                 QCryptographicHash::hash(storedA, QCryptographicHash::Md5).toHex()));
}

QTEST_GUILESS_MAIN(TestLocalIntake)
#include "tst_localintake.moc"
