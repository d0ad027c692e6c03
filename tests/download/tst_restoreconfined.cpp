// A restore writes only inside its target folder: links planted below it (by
// the user or by another local account that can write there) at one or two
// levels, at the file's name or at its temporary name, and parts at the
// temporary name that the job did not write are refused and reported; the
// job counts them as errors, nothing outside changes and nothing is
// appended. A part the job recorded writing is resumed. The target folder
// itself is held to what it was when the job started: a link there, planted
// or swapped in, is refused too.
#include "downloadbed.h"
#include "restorebed.h"
#include "restorerun.h"
#include "support/logcapture.h"
#include "support/sqliteprogram.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace DownloadBed;
using RestoreBed::RestoreRun;

namespace {

constexpr int Wait = 60000;
constexpr uid_t OtherAccount = 65534; // "nobody"
constexpr int Size = 4000;

enum class Plant {
    FolderLinkOneLevel,
    FolderLinkTwoLevels,
    LinkAsTheFile,
    PartLink,
    PartOfAnotherAccount,
    OwnPartNotWritten,
    OtherAccountFolderWithLink,
    OwnPartWritten,
};

QByteArray plantFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return content;
}

bool link(const QString &to, const QString &at)
{
    QDir().mkpath(QFileInfo(at).absolutePath());
    return ::symlink(QFile::encodeName(to).constData(), QFile::encodeName(at).constData()) == 0;
}

// Every entry below the folder with its bytes (links as their text).
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        entries.insert(path, info.isSymLink() ? info.symLinkTarget().toUtf8()
                                              : (info.isFile() ? readFile(path) : "<dir>"));
    }
    return entries;
}

// Waits for the job's end, moving the worker's clock on: a failed try comes
// back after 30 s on it.
bool ended(RestoreRun &run)
{
    return QTest::qWaitFor(
        [&] {
            run.now += 31;
            return !run.ended.isEmpty();
        },
        Wait);
}

} // namespace

Q_DECLARE_METATYPE(Plant)

class RestoreConfinedTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init() { m_fixture.reset(); }

    void plantedEntries_data()
    {
        QTest::addColumn<Plant>("plant");
        QTest::addColumn<QString>("relative"); // the refused row's place in the target
        QTest::addColumn<bool>("handed");      // the job recorded handing it out before
        QTest::addColumn<bool>("refused");
        QTest::newRow("link to a folder outside, one level down")
            << Plant::FolderLinkOneLevel << "sub/evil.desktop" << false << true;
        QTest::newRow("link to a folder outside, two levels down")
            << Plant::FolderLinkTwoLevels << "a/b/evil.desktop" << false << true;
        QTest::newRow("link as the file") << Plant::LinkAsTheFile << "f.bin" << false << true;
        QTest::newRow("part at the temporary name is a link")
            << Plant::PartLink << "f.bin" << true << true;
        QTest::newRow("part of another account")
            << Plant::PartOfAnotherAccount << "f.bin" << true << true;
        QTest::newRow("part of the user's own that the job did not write")
            << Plant::OwnPartNotWritten << "f.bin" << false << true;
        QTest::newRow("another account's folder holding a link")
            << Plant::OtherAccountFolderWithLink << "shared/in/evil.desktop" << false << true;
        QTest::newRow("part the job recorded writing is resumed")
            << Plant::OwnPartWritten << "f.bin" << true << false;
    }

    void plantedEntries()
    {
        QFETCH(Plant, plant);
        QFETCH(QString, relative);
        QFETCH(bool, handed);
        QFETCH(bool, refused);
        const bool otherAccount =
            plant == Plant::PartOfAnotherAccount || plant == Plant::OtherAccountFolderWithLink;
        if (otherAccount && ::geteuid() != 0)
            QSKIP("a second local account's files need root to make (chown); not root here");

        TestSupport::LogCapture log;
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/restore");
        const QString outside = dir.path() + QStringLiteral("/home");
        const QString victim = outside + QStringLiteral("/.bashrc");
        plantFile(victim, "the user's own shell set-up\n");
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/autostart")));
        const QString part = target + QLatin1Char('/') + relative + ".mivraclouddownload";
        const Remote remote = putRemote(m_fixture.service, relative, Size);
        const Remote ok = putRemote(m_fixture.service, QStringLiteral("ok.bin"), 1000);

        switch (plant) {
        case Plant::FolderLinkOneLevel:
            QVERIFY(link(outside + QStringLiteral("/autostart"), target + QStringLiteral("/sub")));
            break;
        case Plant::FolderLinkTwoLevels:
            QVERIFY(link(outside + QStringLiteral("/autostart"), target + QStringLiteral("/a/b")));
            break;
        case Plant::LinkAsTheFile:
            QVERIFY(link(victim, target + QStringLiteral("/f.bin")));
            break;
        case Plant::PartLink:
            QVERIFY(link(victim, part));
            break;
        case Plant::PartOfAnotherAccount:
            plantFile(part, remote.content.left(1500));
            if (::chown(QFile::encodeName(part).constData(), OtherAccount, OtherAccount) != 0)
                QSKIP(qPrintable(QStringLiteral("chown to a second account failed: %1")
                                     .arg(QString::fromLocal8Bit(strerror(errno)))));
            break;
        case Plant::OwnPartNotWritten:
        case Plant::OwnPartWritten:
            plantFile(part, remote.content.left(1500));
            break;
        case Plant::OtherAccountFolderWithLink: {
            const QString shared = target + QStringLiteral("/shared");
            QVERIFY(QDir().mkpath(shared));
            QVERIFY(link(outside + QStringLiteral("/autostart"), shared + QStringLiteral("/in")));
            const QByteArray in = QFile::encodeName(shared + QStringLiteral("/in"));
            if (::chown(QFile::encodeName(shared).constData(), OtherAccount, OtherAccount) != 0
                || ::chmod(QFile::encodeName(shared).constData(), 0777) != 0
                || ::lchown(in.constData(), OtherAccount, OtherAccount) != 0)
                QSKIP(qPrintable(QStringLiteral("chown to a second account failed: %1")
                                     .arg(QString::fromLocal8Bit(strerror(errno)))));
            break;
        }
        }
        const QMap<QString, QByteArray> before = snapshot(outside);
        const QByteArray planted = QFileInfo(part).isSymLink() ? QByteArray() : readFile(part);

        RestoreRun run(dir.path());
        const DownloadJobDescription job = RestoreBed::makeJob(
            run.db,
            target,
            QStringLiteral("dljdb.c"),
            {RestoreBed::row(relative, Size, md5Of(remote.content)),
             RestoreBed::row(QStringLiteral("ok.bin"), 1000, md5Of(ok.content))});
        QVERIFY(!job.name.isEmpty());
        if (handed)
            QCOMPARE(TestSupport::sqlite3(job.databasepath,
                                          QStringLiteral("UPDATE files SET handed = 1; "
                                                         "SELECT changes();")),
                     QStringLiteral("2"));
        run.jobs.addDownloadJob(job);
        QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), 1, Wait);

        QCOMPARE(snapshot(outside), before);
        QCOMPARE(readFile(target + QStringLiteral("/ok.bin")), ok.content);
        if (!refused) {
            QCOMPARE(run.ended.first().second, Count());
            QCOMPARE(readFile(target + QLatin1Char('/') + relative), remote.content);
            // The part was planted readable by all; the file is the user's alone.
            struct stat resumed;
            QCOMPARE(::stat(QFile::encodeName(target + QLatin1Char('/') + relative).constData(),
                            &resumed),
                     0);
            QCOMPARE(QString::number(resumed.st_mode & 07777, 8), QStringLiteral("600"));
            bool ranged = false;
            for (const TestSupport::RecordedRequest &request : m_fixture.service.requests())
                ranged = ranged || request.header("Range") == "bytes=1500-3999";
            QVERIFY(ranged);
            return;
        }
        QCOMPARE(run.ended.first().first, Count(1, 1000));
        QCOMPARE(run.ended.first().second, Count(1, Size));
        QVERIFY2(log.count(QStringLiteral("Refused ")) >= 1, "the refusal is not reported");
        if (!planted.isEmpty())
            QCOMPARE(readFile(part), planted);
        if (plant == Plant::LinkAsTheFile)
            QVERIFY(QFileInfo(target + QStringLiteral("/f.bin")).isSymLink());
    }

    // An entry swapped while the file downloads: its folder moved away and
    // a link to a folder outside put in its place, a link planted at the
    // file's name, or the part itself replaced by a link. Nothing outside
    // changes; the file is never put through a link (the first two count
    // as an error), and a part that became a link is dropped and the file
    // fetched again.
    void swappedDuringTheDownload_data()
    {
        QTest::addColumn<QString>("swap");
        QTest::addColumn<int>("errors");
        QTest::newRow("folder swapped for a link") << "folder" << 1;
        QTest::newRow("link planted at the file's name") << "name" << 1;
        QTest::newRow("part swapped for a link") << "part" << 0;
    }

    void swappedDuringTheDownload()
    {
        QFETCH(QString, swap);
        QFETCH(int, errors);
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/restore");
        const QString outside = dir.path() + QStringLiteral("/home");
        const QString victim = outside + QStringLiteral("/autostart/f.bin");
        plantFile(victim, "the user's own file\n");
        const QString folder = target + QStringLiteral("/sub");
        const QString part = folder + QStringLiteral("/f.bin.mivraclouddownload");
        const Remote remote = putRemote(m_fixture.service, QStringLiteral("sub/f.bin"), Size);
        stallOnce(remote);
        const QMap<QString, QByteArray> before = snapshot(outside);

        RestoreRun run(dir.path());
        run.startJob(target,
                     QStringLiteral("dljdb.swap"),
                     {RestoreBed::row(QStringLiteral("sub/f.bin"), Size, md5Of(remote.content))});
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, Wait);
        QVERIFY(QFileInfo(part).isFile());
        if (swap == QLatin1String("folder")) {
            QVERIFY(QDir().rename(folder, target + QStringLiteral("/moved")));
            QVERIFY(link(outside + QStringLiteral("/autostart"), folder));
        } else if (swap == QLatin1String("name")) {
            QVERIFY(link(victim, folder + QStringLiteral("/f.bin")));
        } else {
            QVERIFY(QFile::remove(part));
            QVERIFY(link(victim, part));
        }
        m_fixture.service.releaseStalls();
        QVERIFY(ended(run));

        QCOMPARE(snapshot(outside), before);
        QCOMPARE(run.ended.first().second.files, errors);
        if (swap == QLatin1String("part"))
            QCOMPARE(readFile(folder + QStringLiteral("/f.bin")), remote.content);
        else if (swap == QLatin1String("name"))
            QVERIFY(QFileInfo(folder + QStringLiteral("/f.bin")).isSymLink());
        else
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/moved/f.bin")));
    }

    // The target folder itself a link to a folder outside: planted before
    // the job, or put in the folder's place (the folder moved away) while
    // the first of two files downloads, one download at a time. Nothing is
    // written outside; the job reports both files refused, and the one that
    // was downloading is not put in place in the folder moved away either.
    void linkAtTheTarget_data()
    {
        QTest::addColumn<bool>("beforeTheJob");
        QTest::newRow("the target itself is a link") << true;
        QTest::newRow("the target swapped for a link between two files") << false;
    }

    void linkAtTheTarget()
    {
        QFETCH(bool, beforeTheJob);
        TestSupport::LogCapture log;
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/restore");
        const QString outside = dir.path() + QStringLiteral("/home");
        const QString autostart = outside + QStringLiteral("/autostart");
        plantFile(autostart + QStringLiteral("/own.desktop"), "the user's own entry\n");
        const Remote first = putRemote(m_fixture.service, QStringLiteral("evil.desktop"), Size);
        const Remote second = putRemote(m_fixture.service, QStringLiteral(".bash_profile"), 1000);
        const QMap<QString, QByteArray> before = snapshot(outside);
        if (beforeTheJob)
            QVERIFY(link(autostart, target));
        else
            stallOnce(first);

        RestoreRun run(dir.path(), 1);
        run.startJob(target,
                     QStringLiteral("dljdb.target"),
                     {RestoreBed::row(QStringLiteral("evil.desktop"), Size, md5Of(first.content)),
                      RestoreBed::row(QStringLiteral(".bash_profile"),
                                      1000,
                                      md5Of(second.content))});
        const QString moved = dir.path() + QStringLiteral("/moved");
        if (!beforeTheJob) {
            QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, Wait);
            QVERIFY(QDir().rename(target, moved));
            QVERIFY(link(autostart, target));
            m_fixture.service.releaseStalls();
        }
        QVERIFY(ended(run));

        QCOMPARE(snapshot(outside), before);
        QCOMPARE(run.ended.first().first, Count());
        QCOMPARE(run.ended.first().second.files, 2);
        QVERIFY2(run.failures.first().startsWith(QStringLiteral("Refused ")),
                 qPrintable(run.failures.first()));
        QVERIFY2(log.count(QStringLiteral("Refused ")) >= 2, "the refusals are not reported");
        QVERIFY(!QFileInfo::exists(moved + QStringLiteral("/evil.desktop")));
        QVERIFY(!QFileInfo::exists(moved + QStringLiteral("/.bash_profile")));
    }

    // The program stops while the first of two files downloads; another
    // account puts a folder of its own (a real one, not a link) in the
    // target's place before the next start. The job loaded again keeps to
    // the folder it opened: nothing goes into the new one.
    void folderSwappedWhileStopped()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/restore");
        const Remote first = putRemote(m_fixture.service, QStringLiteral("a.txt"), Size);
        const Remote second = putRemote(m_fixture.service, QStringLiteral("b.txt"), 1000);
        stallOnce(first);
        {
            RestoreRun run(dir.path(), 1);
            run.startJob(target,
                         QStringLiteral("dljdb.swapped"),
                         {RestoreBed::row(QStringLiteral("a.txt"), Size, md5Of(first.content)),
                          RestoreBed::row(QStringLiteral("b.txt"), 1000, md5Of(second.content))});
            QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, Wait);
        }
        m_fixture.service.releaseStalls();
        QVERIFY(QFileInfo(target).isDir());
        QVERIFY(QDir().rename(target, dir.path() + QStringLiteral("/moved")));
        QVERIFY(QDir().mkdir(target));

        TestSupport::LogCapture log;
        RestoreRun run(dir.path(), 1);
        QVERIFY(ended(run));
        QCOMPARE(snapshot(target), (QMap<QString, QByteArray>()));
        QCOMPARE(run.ended.first().first, Count());
        QCOMPARE(run.ended.first().second.files, 2);
        QVERIFY2(run.failures.first().startsWith(QStringLiteral("Refused ")),
                 qPrintable(run.failures.first()));
    }

private:
    // The first download of the file stalls after its headers until
    // releaseStalls().
    void stallOnce(const Remote &remote)
    {
        m_fixture.service.setFault(remote.servicePath(),
                                   TestSupport::Fault::stallAfterHeaders(remote.content)
                                       .withHeader("Content-Type", "application/octet-stream")
                                       .times(1));
    }

    ServiceFixture m_fixture;
};

QTEST_GUILESS_MAIN(RestoreConfinedTest)
#include "tst_restoreconfined.moc"
