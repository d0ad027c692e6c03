/*
 * Adds paths to a client that works against a fake helper and follows them through the queue to
 * their completion. An added path gets an id, waits its turn, is copied into a folder named by
 * that id and completes once, with success, a copy error or Cancelled. Retries happen inside that
 * one completion and show in the attempts and in the work requests the helper counted. The helper
 * is shared by all the tests and set back before each, while each test makes its own client and
 * folders.
 */
#include "vssfixture.h"

#include <sys/stat.h>

using TestSupport::FakeVssHelper;
namespace Protocol = MVss::Protocol;

// The client's queue: one copy at a time, newest first, retries, room and
// each copy in a private folder of its own.
class TestVssClient : public QObject
{
    Q_OBJECT

    FakeVssHelper helper{VssTest::Port};

    // The permission bits with setuid, setgid and sticky, or -1 when the path cannot be examined,
    // which equals no real mode. lstat looks at a link itself and not at its target, so a link in
    // place of a folder does not pass for one.
    static int mode(const QString &path)
    {
        struct stat st = {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777)
                                                                      : -1;
    }

private slots:
    void initTestCase()
    {
        VssTest::shortPeriods();
        QVERIFY(helper.start());
    }
    void init()
    {
        helper.clear();
        helper.setScript(FakeVssHelper::success());
    }

    // A path that is still in the queue is refused with -8. The refusal uses up no id: the next
    // accepted add gets 3. Once the copy has completed, the same path can be added again.
    void secondAddOfAPathUntilTheFirstCompletes()
    {
        VssTest::ClientFixture f;
        f.make();
        const QString path = f.file(QStringLiteral("m.pst"));
        QCOMPARE(f.add(path), 2);
        QCOMPARE(f.add(path), -8);
        QVERIFY(f.waitFor(2));
        QCOMPARE(f.add(path), 3);
        QVERIFY(f.waitFor(3));
        QCOMPARE(f.completed.size(), 2);
        QCOMPARE(helper.works().size(), 2);
    }

    // The first runs at once; after it the newest of the others.
    void newestFirst()
    {
        VssTest::ClientFixture f;
        f.make();
        const QString a = f.file(QStringLiteral("a/m.pst"));
        const QString b = f.file(QStringLiteral("b/m.pst"));
        const QString c = f.file(QStringLiteral("c/m.pst"));
        QCOMPARE(f.add(a), 2);
        QCOMPARE(f.add(b), 3);
        QCOMPARE(f.add(c), 4);
        // Id 3 is b, which comes last: a runs at once, then c (4) as the newest, then b. Waiting
        // for it therefore covers all three.
        QVERIFY(f.waitFor(3));
        QCOMPARE(f.completed.size(), 3);
        const auto works = helper.works();
        QCOMPARE(works.size(), 3);
        QCOMPARE(works.at(0).paths, QStringList{a});
        QCOMPARE(works.at(1).paths, QStringList{c});
        QCOMPARE(works.at(2).paths, QStringList{b});
        // Each into a private folder named by its id, never a shared one.
        for (const auto &request : qAsConst(f.completed)) {
            QCOMPARE(request->error.type(), 0);
            QCOMPARE(request->location,
                     f.copyRoot() + QLatin1Char('/') + QString::number(request->id));
            QCOMPARE(request->destination, request->location + QStringLiteral("/m.pst"));
            QCOMPARE(mode(request->location), 0700);
            QVERIFY(QFileInfo(request->destination).isFile());
        }
        QCOMPARE(mode(f.copyRoot()), 0700);
        // Takes the path of the copied file but removes the private folder around it too.
        QVERIFY(f.client->removeCopy(f.completed.first()->destination));
        QVERIFY(!QFileInfo::exists(f.completed.first()->location));
        // Only copies of its own.
        QVERIFY(!f.client->removeCopy(a));
        QVERIFY(QFileInfo::exists(a));
    }

    void retries_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("attempts");
        // The attempts field counts the failed tries: three failures and a success on the fourth
        // try leave 3. A fourth failure ends the copy with error 3.
        QTest::newRow("three failures, then success") << 3 << 0 << 3;
        QTest::newRow("four failures") << 4 << 3 << 4;
    }
    void retries()
    {
        QFETCH(int, failures);
        QFETCH(int, error);
        QFETCH(int, attempts);
        // Each queued script answers one work request; when they are used up, the success script
        // set in init answers the rest.
        for (int i = 0; i < failures; ++i)
            helper.queueScript(VssTest::answer({Protocol::Fail}));
        VssTest::ClientFixture f;
        f.make();
        const int id = f.add(f.file(QStringLiteral("m.pst")));
        const auto done = f.waitFor(id);
        QVERIFY(done);
        QCOMPARE(done->error.type(), error);
        QCOMPARE(done->attempts, attempts);
        // Under load an attempt can end by the client's reply limit before
        // the helper has read it: the helper still sees every attempt.
        QTRY_COMPARE_WITH_TIMEOUT(helper.works().size(), qMin(failures + 1, 4), 10000);
        QTest::qWait(200);
        QCOMPARE(f.completed.size(), 1);
        // A failed copy leaves nothing behind; a made one stays for its reader.
        QCOMPARE(QFileInfo::exists(done->location), error == 0);
    }

    void noRoom()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a small volume needs root");
        VssTest::ClientFixture f;
        SmallTmpfs small(f.dir.filePath(QStringLiteral("small")), 1024);
        QVERIFY2(small.isMounted(), qPrintable(QString::number(small.error())));
        // Only the copies lie on the small volume; the source file is made outside it.
        f.make(f.dir.filePath(QStringLiteral("small/copies")));
        const int id = f.add(f.file(QStringLiteral("m.pst")));
        const auto done = f.waitFor(id);
        QVERIFY(done);
        QCOMPARE(done->error.type(), 3);
        QCOMPARE(done->error.message(), QStringLiteral("Out of space"));
        QCOMPARE(done->attempts, 4);
        // The room is checked before the helper is asked, so all four attempts fail without a work
        // request.
        QVERIFY(helper.works().isEmpty());
        // Locals are destroyed in reverse order, so the volume would go before the fixture and its
        // client. The client has to be gone first, as its copy folder lies on that volume.
        f.client.reset();
    }

    // Asked to end while the helper works: no further try, Cancelled once.
    void cancelWinsOverTheRetry()
    {
        // With no answer parts the helper takes the work and stays silent, which keeps the copy
        // running until it is cancelled.
        helper.setScript(VssTest::answer({}));
        VssTest::ClientFixture f;
        f.make();
        const QString path = f.file(QStringLiteral("m.pst"));
        const int id = f.add(path);
        // Cancelling before the helper has the work would test the waiting case instead of the
        // running one.
        QVERIFY(QTest::qWaitFor([&] { return helper.works().size() == 1; }, 10000));
        f.client->cancel(path);
        const auto done = f.waitFor(id);
        QVERIFY(done);
        QCOMPARE(done->error.type(), int(Error::Cancelled));
        // Time for a retry to show up, if cancelling had not stopped it.
        QTest::qWait(300);
        QCOMPARE(f.completed.size(), 1);
        QCOMPARE(helper.works().size(), 1);
        QVERIFY(!QFileInfo::exists(done->location));

        // Waiting in the queue: ended at once.
        const QString other = f.file(QStringLiteral("n.pst"));
        const QString third = f.file(QStringLiteral("o.pst"));
        const int running = f.add(other);
        const int waiting = f.add(third);
        f.client->cancel(third);
        // The shorter limit and the started flag below show that a waiting copy ends without its
        // turn, while the one ahead of it is still running.
        const auto ended = f.waitFor(waiting, 2000);
        QVERIFY(ended);
        QCOMPARE(ended->error.type(), int(Error::Cancelled));
        QVERIFY(!ended->started);
        QVERIFY(!f.waitFor(running, 100));
        // The helper will not answer, so the running copy is cancelled too and completes before
        // the fixture goes.
        f.client->cancel(other);
        QVERIFY(f.waitFor(running));
    }

    // Leftovers from an earlier run are laid out before the client exists: a numbered folder with
    // a file, a hidden file and a root folder open to everyone. Making the client must remove the
    // contents and bring the mode back to 0700.
    void copyFolderEmptiedAtStart()
    {
        VssTest::ClientFixture f;
        QDir().mkpath(f.copyRoot() + QStringLiteral("/7"));
        f.file(QStringLiteral("copies/7/m.pst"));
        f.file(QStringLiteral("copies/.hidden"));
        // Qt's permission flags are hexadecimal digits, not octal: 0x7777 gives read, write and
        // execute to owner, user, group and others.
        QFile::setPermissions(f.copyRoot(), QFile::Permissions(0x7777));
        f.make();
        QVERIFY(QDir(f.copyRoot()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QCOMPARE(mode(f.copyRoot()), 0700);
    }
};

QTEST_GUILESS_MAIN(TestVssClient)
#include "tst_vssclient.moc"
