// Restores through the job manager and the download manager on the bus,
// against the test service: a job of three files, a file already at a
// target, retries with their clock, aborts, and what the job manager reads
// of the download manager's messages.
#include "download/downloadmanager.h"
#include "download/jobmanager.h"
#include "download/jobmanagerworker.h"
#include "downloadbed.h"
#include "foundation/conflictnames.h"
#include "managers/message.h"
#include "managers/messages/downloadmanagermessage.h"
#include "managers/messages/jobmanagermessage.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/publishsubscribe.h"
#include "restorebed.h"
#include "restorerun.h"
#include "support/logcapture.h"
#include "support/privileges.h"
#include "support/sqliteprogram.h"
#include "support/testpaths.h"

#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace DownloadBed;
using RestoreBed::BusProbe;
using RestoreBed::File;
using RestoreBed::RestoreRun;
using TestSupport::Fault;

namespace {

QString g_mountNamespace; // why the process has no mount namespace of its own

constexpr int Wait = 60000;
constexpr qint64 Start = RestoreRun::Start;

// The GETs the service received for a path below /u/dev/.
int getsOf(const TestSupport::TestService &service, const QString &relative)
{
    int count = 0;
    for (const TestSupport::RecordedRequest &request : service.requests())
        count += request.path == "/mfs/u/dev/" + relative.toUtf8() ? 1 : 0;
    return count;
}

QByteArray writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return content;
}

// The names in the folder as their bytes, percent-encoded, sorted.
QStringList entryBytes(const QByteArray &folder)
{
    QStringList names;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return {QStringLiteral("<no folder>")};
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QString::fromLatin1(name.toPercentEncoding()));
    }
    ::closedir(dir);
    names.sort();
    return names;
}

QString percent(const QString &name)
{
    return QString::fromLatin1(QFile::encodeName(name).toPercentEncoding());
}

// count held files "<prefix><i>.bin" (putHeld) as rows of a job.
QList<File> heldRows(TestSupport::TestService &service, const QString &prefix, int count, int size)
{
    QList<File> rows;
    for (const Remote &remote : putHeld(service, prefix, count, size))
        rows.append(RestoreBed::row(remote.path.mid(QStringLiteral("/u/dev/").size()),
                                    remote.content.size(),
                                    md5Of(remote.content)));
    return rows;
}

} // namespace

class RestoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init() { m_fixture.reset(); }

    // Three files, one of them empty: two GETs, the files in place with
    // their MD5 and time; nothing of the job is left.
    void threeFiles()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/restore");
        const Remote a = putRemote(m_fixture.service, QStringLiteral("t/a.bin"), 30000);
        const Remote b = putRemote(m_fixture.service, QStringLiteral("t/sub/b.bin"), 4000);
        RestoreRun run(dir.path());
        const DownloadJobDescription job = RestoreBed::makeJob(
            run.db,
            target,
            QStringLiteral("dljdb.1"),
            {RestoreBed::row(QStringLiteral("t/a.bin"), 30000, md5Of(a.content)),
             RestoreBed::row(QStringLiteral("t/sub/b.bin"), 4000, md5Of(b.content)),
             RestoreBed::row(QStringLiteral("t/empty.txt"), 0)});
        run.jobs.addDownloadJob(job);
        QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), 1, Wait);
        QCOMPARE(run.ended.first().first, Count(3, 34000));
        QCOMPARE(run.ended.first().second, Count());
        QCOMPARE(m_fixture.service.requestCount(), 2);
        const TestSupport::RecordedRequest get = m_fixture.service.lastRequest();
        QCOMPARE(get.query().queryItemValue(QStringLiteral("mode")), QStringLiteral("bin"));
        QCOMPARE(get.query().queryItemValue(QStringLiteral("revision")), QStringLiteral("4"));
        QCOMPARE(readFile(target + QStringLiteral("/t/a.bin")), a.content);
        QCOMPARE(readFile(target + QStringLiteral("/t/sub/b.bin")), b.content);
        QCOMPARE(QFileInfo(target + QStringLiteral("/t/a.bin")).lastModified().toSecsSinceEpoch(),
                 qint64(1650000000));
        const QFileInfo empty(target + QStringLiteral("/t/empty.txt"));
        QVERIFY(empty.isFile());
        QCOMPARE(empty.size(), qint64(0));
        QCOMPARE(empty.lastModified().toSecsSinceEpoch(), qint64(1650000000));
        QVERIFY(!QFileInfo::exists(job.databasepath));
        QCOMPARE(TestSupport::sqlite3(run.db + QStringLiteral("/jobs.db"),
                                      QStringLiteral("SELECT count(*) FROM jobs;")),
                 QStringLiteral("0"));
        QTRY_COMPARE_WITH_TIMEOUT(rowsInState(run.db), 0, Wait);
        QVERIFY(run.probe.jobActions.contains(JobmanagerMessage::Started));
    }

    // Files already at the targets are the user's and stay: a failed try
    // leaves one as it was; the verified download of other bytes goes beside
    // it under the conflict name, as does an empty revision beside a file
    // with content; a file with the same bytes is left alone, with no copy.
    void fileAlreadyAtTheTarget()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/restore");
        const QByteArray old =
            writeFile(target + QStringLiteral("/x.bin"), "the old content, kept");
        writeFile(target + QStringLiteral("/z.txt"), "not empty");
        const Remote x = putRemote(m_fixture.service, QStringLiteral("x.bin"), 20000);
        const Remote same = putRemote(m_fixture.service, QStringLiteral("same.bin"), 5000);
        writeFile(target + QStringLiteral("/same.bin"), same.content);
        m_fixture.service.setFault(x.servicePath(), Fault::status(500).times(1));
        RestoreRun run(dir.path());
        run.jobs.addDownloadJob(RestoreBed::makeJob(
            run.db,
            target,
            QStringLiteral("dljdb.2"),
            {RestoreBed::row(QStringLiteral("x.bin"), 20000, md5Of(x.content)),
             RestoreBed::row(QStringLiteral("same.bin"), 5000, md5Of(same.content)),
             RestoreBed::row(QStringLiteral("z.txt"), 0)}));
        QTRY_COMPARE_WITH_TIMEOUT(run.updates.size(), 2, Wait);
        QCOMPARE(getsOf(m_fixture.service, QStringLiteral("x.bin")), 1);
        QCOMPARE(readFile(target + QStringLiteral("/x.bin")), old);
        QCOMPARE(readFile(target + QStringLiteral("/z.txt")), QByteArray("not empty"));
        QCOMPARE(QFileInfo(target + QStringLiteral("/z(Conflicted).txt")).size(), qint64(0));

        run.now = Start + 31;
        QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), 1, Wait);
        QCOMPARE(run.ended.first().first, Count(3, 25000));
        QCOMPARE(run.ended.first().second, Count());
        QCOMPARE(readFile(target + QStringLiteral("/x.bin")), old);
        QCOMPARE(readFile(target + QStringLiteral("/x(Conflicted).bin")), x.content);
        QCOMPARE(readFile(target + QStringLiteral("/same.bin")), same.content);
        QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 (QStringList{QStringLiteral("same.bin"),
                              QStringLiteral("x(Conflicted).bin"),
                              QStringLiteral("x.bin"),
                              QStringLiteral("z(Conflicted).txt"),
                              QStringLiteral("z.txt")}));
    }

    // The service keeps names composed; a file the user keeps under the
    // decomposed form of the name is the file at that name: the same bytes
    // leave it alone, other bytes go beside it under the conflict name. No
    // second entry that only looks like the first appears (the backup then
    // refuses both).
    void decomposedNameAtTheTarget()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/restore");
        const QString same = QString::fromUtf8("caf\u00e9.bin");
        const QString other = QString::fromUtf8("r\u00e9sum\u00e9.bin");
        const Remote sameRemote = putRemote(m_fixture.service, same, 3000);
        const Remote otherRemote = putRemote(m_fixture.service, other, 2000);
        const auto decomposed = [](const QString &name) {
            return name.normalized(QString::NormalizationForm_D);
        };
        writeFile(target + QLatin1Char('/') + decomposed(same), sameRemote.content);
        const QByteArray kept =
            writeFile(target + QLatin1Char('/') + decomposed(other), "the user's own");
        RestoreRun run(dir.path());
        run.jobs.addDownloadJob(
            RestoreBed::makeJob(run.db,
                                target,
                                QStringLiteral("dljdb.7"),
                                {RestoreBed::row(same, 3000, md5Of(sameRemote.content)),
                                 RestoreBed::row(other, 2000, md5Of(otherRemote.content))}));
        QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), 1, Wait);
        QCOMPARE(run.ended.first().second, Count());
        QCOMPARE(readFile(target + QLatin1Char('/') + decomposed(same)), sameRemote.content);
        QCOMPARE(readFile(target + QLatin1Char('/') + decomposed(other)), kept);
        QCOMPARE(readFile(target + QString::fromUtf8("/r\u00e9sum\u00e9(Conflicted).bin")),
                 otherRemote.content);
        QStringList names = QDir(target).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (QString &name : names)
            name = QString::fromUtf8(name.toUtf8().toPercentEncoding());
        QStringList expected{QString::fromUtf8(decomposed(same).toUtf8().toPercentEncoding()),
                             QString::fromUtf8(decomposed(other).toUtf8().toPercentEncoding()),
                             QString::fromUtf8(QString::fromUtf8("r\u00e9sum\u00e9(Conflicted).bin")
                                                   .toUtf8()
                                                   .toPercentEncoding())};
        names.sort();
        expected.sort();
        QCOMPARE(names, expected);
    }

    // A folder the user keeps under another Unicode form of the name is the
    // folder at that name: the restore goes into it (a download, an empty
    // file, a folder below it) and no second folder that only looks like it
    // appears. A link or a file under the other form is in the way as it is
    // under the name itself: refused, nothing written through the link nor
    // over the file. A name that is not UTF-8 is nobody's other form.
    void decomposedFolderAtTheTarget()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/restore");
        const QString outside = dir.path() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        const auto nfd = [](const QString &name) {
            return name.normalized(QString::NormalizationForm_D);
        };
        const QString folder = QString::fromUtf8("r\u00e9sum\u00e9");
        const QString linked = QString::fromUtf8("li\u00e9");
        const QString filed = QString::fromUtf8("fich\u00e9");
        const QByteArray own =
            writeFile(target + QLatin1Char('/') + nfd(folder) + QStringLiteral("/own.txt"),
                      "the user's own");
        QVERIFY(::symlink(QFile::encodeName(outside).constData(),
                          QFile::encodeName(target + QLatin1Char('/') + nfd(linked)).constData())
                == 0);
        const QByteArray file =
            writeFile(target + QLatin1Char('/') + nfd(filed), "a file, not a folder");
        // "r\xe9sum\xe9": the name in another encoding, bytes that are not UTF-8.
        const QByteArray latin1 = QFile::encodeName(target) + "/r\xe9sum\xe9";
        QCOMPARE(::mkdir(latin1.constData(), 0700), 0);
        // Qt cannot name it to remove it with the rest.
        const std::unique_ptr<const char, void (*)(const char *)>
            removeLatin1(latin1.constData(), [](const char *path) { ::rmdir(path); });
        const Remote a = putRemote(m_fixture.service, folder + QStringLiteral("/a.bin"), 3000);
        const Remote b = putRemote(m_fixture.service, folder + QStringLiteral("/sub/b.bin"), 2000);
        const Remote c = putRemote(m_fixture.service, linked + QStringLiteral("/c.bin"), 1000);
        const Remote d = putRemote(m_fixture.service, filed + QStringLiteral("/d.bin"), 1500);
        RestoreRun run(dir.path());
        run.jobs.addDownloadJob(RestoreBed::makeJob(
            run.db,
            target,
            QStringLiteral("dljdb.8"),
            {RestoreBed::row(folder + QStringLiteral("/a.bin"), 3000, md5Of(a.content)),
             RestoreBed::row(folder + QStringLiteral("/sub/b.bin"), 2000, md5Of(b.content)),
             RestoreBed::row(folder + QStringLiteral("/empty.txt"), 0),
             RestoreBed::row(linked + QStringLiteral("/c.bin"), 1000, md5Of(c.content)),
             RestoreBed::row(filed + QStringLiteral("/d.bin"), 1500, md5Of(d.content))}));
        QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), 1, Wait);
        // Only what was there: no entry beside one that looks the same.
        QStringList expected{percent(nfd(folder)),
                             percent(nfd(linked)),
                             percent(nfd(filed)),
                             QStringLiteral("r%E9sum%E9")};
        expected.sort();
        QCOMPARE(entryBytes(QFile::encodeName(target)).join(QLatin1Char(' ')),
                 expected.join(QLatin1Char(' ')));
        QCOMPARE(run.ended.first().first, Count(3, 5000));
        QCOMPARE(run.ended.first().second, Count(2, 2500));
        const QString into = target + QLatin1Char('/') + nfd(folder);
        QCOMPARE(readFile(into + QStringLiteral("/own.txt")), own);
        QCOMPARE(readFile(into + QStringLiteral("/a.bin")), a.content);
        QCOMPARE(readFile(into + QStringLiteral("/sub/b.bin")), b.content);
        QVERIFY(QFileInfo(into + QStringLiteral("/empty.txt")).isFile());
        QCOMPARE(readFile(target + QLatin1Char('/') + nfd(filed)), file);
        QVERIFY(QDir(outside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System
                                      | QDir::NoDotAndDotDot));
        QCOMPARE(entryBytes(latin1), QStringList());
        QCOMPARE(entryBytes(QFile::encodeName(into)),
                 (QStringList{QStringLiteral("a.bin"),
                              QStringLiteral("empty.txt"),
                              QStringLiteral("own.txt"),
                              QStringLiteral("sub")}));
    }

    // Writes refused for good: a target folder the user may not write (the
    // files in it, in a folder below it, in one to be made in it), a target
    // that cannot be made, a read-only volume and a full one. Each file fails
    // at once, without a GET and without waiting for a retry (the clock
    // stays), with the folder and the system's reason; each job ends with
    // its errors and its first reason, and a job queued behind them all runs
    // to its end.
    void lastingWriteRefusals()
    {
        TestSupport::LogCapture log;
        QTemporaryDir dir;
        const QString locked = dir.path() + QStringLiteral("/locked");
        const QString unmade = locked + QStringLiteral("/new");
        const QString readOnly = dir.path() + QStringLiteral("/readonly");
        const QString full = dir.path() + QStringLiteral("/full");
        const QString open = dir.path() + QStringLiteral("/open");
        QVERIFY(QDir().mkpath(locked + QStringLiteral("/in")));
        struct Job
        {
            QString target;
            QList<File> rows;
            Count errors;
            QString failure;
        };
        QList<Job> jobs;
        const auto row = [&](const QString &name, int size) {
            const Remote remote = putRemote(m_fixture.service, name, size);
            return RestoreBed::row(name, size, md5Of(remote.content));
        };
        jobs.append({locked,
                     {row(QStringLiteral("la.bin"), 3000),
                      row(QStringLiteral("lsub/b.bin"), 2000),
                      row(QStringLiteral("in/c.bin"), 1000),
                      RestoreBed::row(QStringLiteral("le.txt"), 0)},
                     Count(4, 6000),
                     QStringLiteral("Unable to write in %1 : Permission denied").arg(locked)});
        jobs.append({unmade,
                     {row(QStringLiteral("u.bin"), 1200)},
                     Count(1, 1200),
                     QStringLiteral("Unable to write in %1 : Permission denied").arg(unmade)});
        std::unique_ptr<SmallTmpfs> readOnlyVolume;
        std::unique_ptr<SmallTmpfs> fullVolume;
        if (g_mountNamespace.isEmpty()) {
            readOnlyVolume = std::make_unique<SmallTmpfs>(readOnly, 256);
            fullVolume = std::make_unique<SmallTmpfs>(full, 64);
            QVERIFY(readOnlyVolume->isMounted() && fullVolume->isMounted());
            QCOMPARE(::mount(nullptr,
                             QFile::encodeName(readOnly).constData(),
                             nullptr,
                             MS_REMOUNT | MS_RDONLY,
                             nullptr),
                     0);
            jobs.append(
                {readOnly,
                 {row(QStringLiteral("r.bin"), 1300)},
                 Count(1, 1300),
                 QStringLiteral("Unable to write in %1 : Read-only file system").arg(readOnly)});
            jobs.append({full,
                         {row(QStringLiteral("f.bin"), 1400)},
                         Count(1, 1400),
                         QStringLiteral("Not enough free space in %1 : ").arg(full)});
        } else {
            qWarning("no volumes of its own: %s", qPrintable(g_mountNamespace));
        }
        const Remote okRemote = putRemote(m_fixture.service, QStringLiteral("ok.bin"), 1500);
        jobs.append({open,
                     {RestoreBed::row(QStringLiteral("ok.bin"), 1500, md5Of(okRemote.content))},
                     Count(),
                     QString()});
        QVERIFY(::chmod(QFile::encodeName(locked + QStringLiteral("/in")).constData(), 0555) == 0);
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0555) == 0);
        {
            // Before the run's threads start: they inherit it.
            PermissionBitsApply bits;
            if (!bits.applies())
                QSKIP("permission bits do not stop this process");
            RestoreRun run(dir.path());
            for (int i = 0; i < jobs.size(); ++i)
                run.jobs.addDownloadJob(RestoreBed::makeJob(run.db,
                                                            jobs.at(i).target,
                                                            QStringLiteral("dljdb.r%1").arg(i),
                                                            jobs.at(i).rows));
            QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), jobs.size(), Wait);
            for (int i = 0; i < jobs.size(); ++i) {
                const Job &job = jobs.at(i);
                QVERIFY2(run.ended.at(i).second == job.errors, qPrintable(job.target));
                QVERIFY2(run.failures.at(i).startsWith(job.failure)
                             && run.failures.at(i).isEmpty() == job.failure.isEmpty(),
                         qPrintable(run.failures.at(i)));
            }
            QCOMPARE(run.ended.last().first, Count(1, 1500));
            QCOMPARE(m_fixture.service.requestCount(), 1);
            QCOMPARE(log.count(QStringLiteral("Adding back [")), 0);
            // Each file's line names the folder it could not write and why.
            for (const QString &folder : {locked, locked, locked + QStringLiteral("/in")})
                QVERIFY2(log.count(
                             QStringLiteral("error: Unable to write in %1 : Permission denied")
                                 .arg(folder))
                             >= 1,
                         qPrintable(folder));
        }
        QCOMPARE(readFile(open + QStringLiteral("/ok.bin")), okRemote.content);
        QCOMPARE(entryBytes(QFile::encodeName(locked)), QStringList{QStringLiteral("in")});
        QCOMPARE(entryBytes(QFile::encodeName(locked + QStringLiteral("/in"))), QStringList());
        QVERIFY(::chmod(QFile::encodeName(locked + QStringLiteral("/in")).constData(), 0700) == 0);
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0700) == 0);
    }

    // A file whose bytes never match: five GETs, each more than 30 s (on
    // the worker's clock) after the failure before; the fifth keeps its part
    // under the temporary name; the target never appears.
    void fiveTriesThenGivenUp()
    {
        TestSupport::LogCapture log;
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/restore");
        const QByteArray wrong(5000, 'w');
        m_fixture.service.setHandler("GET",
                                     QStringLiteral("/mfs/u/dev/bad.bin"),
                                     [&](const TestSupport::RecordedRequest &) {
                                         return TestSupport::Reply::ok(wrong,
                                                                       "application/octet-stream");
                                     });
        const Remote good = putRemote(m_fixture.service, QStringLiteral("good.bin"), 3000);
        RestoreRun run(dir.path());
        run.jobs.addDownloadJob(RestoreBed::makeJob(
            run.db,
            target,
            QStringLiteral("dljdb.3"),
            {RestoreBed::row(QStringLiteral("bad.bin"), 5000, md5Of("the right bytes")),
             RestoreBed::row(QStringLiteral("good.bin"), 3000, md5Of(good.content))}));
        const QString part = target + QStringLiteral("/bad.bin.mivraclouddownload");
        for (int get = 1; get <= 5; ++get) {
            QTRY_COMPARE_WITH_TIMEOUT(getsOf(m_fixture.service, QStringLiteral("bad.bin")),
                                      get,
                                      Wait);
            QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("] attempt: %1 ").arg(get)),
                                      1,
                                      Wait);
            // Tries one to four remove what failed the check; the fifth keeps it.
            QCOMPARE(QFileInfo::exists(part), get == 5);
            if (get < 5) {
                // Not before 30 s have passed on its clock.
                run.now = run.now + 30;
                const int ended = run.ended.size();
                run.jobs.addDownloadJob(
                    RestoreBed::makeJob(run.db, target, QStringLiteral("dljdb.e%1").arg(get), {}));
                QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), ended + 1, Wait);
                QCOMPARE(getsOf(m_fixture.service, QStringLiteral("bad.bin")), get);
                run.now = run.now + 1;
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(!run.ended.isEmpty() && run.ended.last().second.files == 1, Wait);
        QCOMPARE(run.ended.last().first, Count(1, 3000));
        QCOMPARE(run.ended.last().second, Count(1, 5000));
        QCOMPARE(readFile(part), wrong);
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/bad.bin")));
        QCOMPARE(log.count(QStringLiteral("Download error - giving up [")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Completed job but there were errors. "
                                                           "ok files: 1 files")),
                                  1,
                                  Wait);
    }

    // The abort goes on the bus before the worker hears of it: the download
    // manager cancels the job's files, and the job leaves nothing behind.
    void abortOfARunningJob()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/restore");
        QList<File> rows;
        rows += heldRows(m_fixture.service, QStringLiteral("ab/"), 5, 900);
        RestoreRun run(dir.path(), 1);
        const DownloadJobDescription job =
            RestoreBed::makeJob(run.db, target, QStringLiteral("dljdb.4"), rows);
        run.jobs.addDownloadJob(job);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, Wait);
        run.jobs.abortDownloadJob(1);
        QCOMPARE(run.probe.jobActions.last(), int(JobmanagerMessage::Abort));
        QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), 1, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 0, Wait);
        m_fixture.service.releaseStalls();
        QTRY_COMPARE_WITH_TIMEOUT(rowsInState(run.db), 0, Wait);
        QCOMPARE(m_fixture.service.requestCount(), 1);
        QVERIFY(!QFileInfo::exists(job.databasepath));
        QCOMPARE(TestSupport::sqlite3(run.db + QStringLiteral("/jobs.db"),
                                      QStringLiteral("SELECT count(*) FROM jobs;")),
                 QStringLiteral("0"));
    }

    // The job manager reads a finished file of a job only: a sync outcome is
    // ignored, and of a message's files only the first is used.
    void whatTheJobManagerReads()
    {
        TestSupport::LogCapture log;
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/restore");
        RestoreRun run(dir.path());
        run.startJob(target,
                     QStringLiteral("dljdb.5"),
                     heldRows(m_fixture.service, QStringLiteral("m/"), 2, 700));
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 2, Wait);

        // As the download manager would report them, the first written.
        QList<Mftp::FileMetaData> files;
        for (int i = 0; i < 2; ++i) {
            Mftp::FileMetaData meta;
            meta.queue = 1;
            meta.id = i + 1;
            meta.size = 700 + i;
            meta.localPath = target + QStringLiteral("/m/%1.bin.mivraclouddownload").arg(i);
            meta.remotepath = QStringLiteral("/u/dev/m/%1.bin").arg(i);
            files.append(meta);
        }
        writeFile(files.first().localPath, QByteArray(700, 'x'));
        Mftp::FileMetaData sync = files.first();
        sync.queue = -1;
        run.probe.send(Message::Downloader,
                       std::make_unique<DownloadManagerMessage>(sync, Error()));
        auto both = std::make_unique<DownloadManagerMessage>(files.first(), Error());
        both->files = files;
        run.probe.send(Message::Downloader, std::move(both));
        QTRY_COMPARE_WITH_TIMEOUT(run.updates.size(), 1, Wait);
        QCOMPARE(run.updates.first().completed, Count(1, 700));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/m/0.bin")));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/m/1.bin")));

        m_fixture.service.clearFaults();
        m_fixture.service.releaseStalls();
        QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), 1, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Completed job ok: 2 files 1.37 KB")),
                                  1,
                                  Wait);
    }

    // Stop of work through the bus: the loaded job is dropped and nothing
    // more is fetched; start of work resets its rows and goes on.
    void stopAndStartOfWork()
    {
        TestSupport::LogCapture log;
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/restore");
        RestoreRun run(dir.path());
        run.startJob(target,
                     QStringLiteral("dljdb.6"),
                     heldRows(m_fixture.service, QStringLiteral("w/"), 3, 600));
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 3, Wait);
        run.probe.send(Message::MountpointMessage,
                       std::make_unique<MountpointMessage>(MountpointMessage::StopWork, 0));
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Clearing 1 jobs")), 1, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 0, Wait);
        m_fixture.service.clearFaults();
        m_fixture.service.releaseStalls();
        QCOMPARE(m_fixture.service.requestCount(), 3);
        QVERIFY(run.ended.isEmpty());

        run.probe.send(Message::MountpointMessage,
                       std::make_unique<MountpointMessage>(MountpointMessage::AllStarted, 0));
        QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), 1, Wait);
        QCOMPARE(log.count(QStringLiteral("Reset 3 files for queue 1 @ ")), 1);
        QCOMPARE(run.ended.first().first, Count(3, 600 + 601 + 602));
        QCOMPARE(m_fixture.service.requestCount(), 6);
    }

    // A driver restoring 500 files, killed: after its restart only the rows
    // not done are fetched again, no final name ever held part of a file, and
    // the files already at their targets stay (the restored ones beside).
    void killedAndRestarted()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/restore");
        QList<File> rows;
        QHash<QString, QByteArray> contents;
        QHash<QString, QByteArray> old;
        for (int i = 0; i < 500; ++i) {
            const QString relative = QStringLiteral("k/%1/%2.bin").arg(i / 50).arg(i);
            const Remote remote = putRemote(m_fixture.service, relative, 6000 + 13 * i);
            m_fixture.service.setFault(remote.servicePath(),
                                       Fault::trickle(remote.content, 2048, 20)
                                           .withHeader("Content-Type", "application/octet-stream"));
            rows.append(RestoreBed::row(relative, remote.content.size(), md5Of(remote.content)));
            contents.insert(relative, remote.content);
            if (i % 7 == 0)
                old.insert(relative,
                           writeFile(target + QLatin1Char('/') + relative,
                                     "old " + relative.toUtf8()));
        }
        const DownloadJobDescription job = RestoreBed::makeJob(dir.path() + QStringLiteral("/db"),
                                                               target,
                                                               QStringLiteral("dljdb.7"),
                                                               rows);
        QVERIFY(RestoreBed::handToDriver(dir.path(), job));

        QProcess driver;
        const QStringList args{m_fixture.base(),
                               m_fixture.service.authorityFile(),
                               QStringLiteral("token-1"),
                               dir.path()};
        QVERIFY(RestoreBed::killDriverAfter(driver,
                                            TestPaths::fromEnvironment("RESTORE_DRIVER"),
                                            args,
                                            job.databasepath,
                                            40));

        // Both databases open after the kill; what they call done is whole.
        QCOMPARE(TestSupport::sqlite3(dir.filePath(QStringLiteral("db/jobs.db")),
                                      QStringLiteral("PRAGMA integrity_check;")),
                 QStringLiteral("ok"));
        QCOMPARE(TestSupport::sqlite3(job.databasepath, QStringLiteral("PRAGMA integrity_check;")),
                 QStringLiteral("ok"));
        const QStringList unfinished =
            TestSupport::sqlite3(job.databasepath,
                                 QStringLiteral("SELECT relativeuri FROM files WHERE status != 3;"))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(unfinished.size() < 500 && unfinished.size() > 0,
                 qPrintable(QString::number(unfinished.size())));
        // A file already there stays; its restored version goes beside it.
        const auto restoredAt = [&](const QString &relative) {
            const QString path = target + QLatin1Char('/') + relative;
            return old.contains(relative) ? conflicted_path(path) : path;
        };
        for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
            if (old.contains(it.key()))
                QCOMPARE(readFile(target + QLatin1Char('/') + it.key()), old.value(it.key()));
            const QString path = restoredAt(it.key());
            if (!unfinished.contains(it.key()))
                QCOMPARE(readFile(path), it.value());
            else if (QFileInfo::exists(path))
                QCOMPARE(readFile(path), it.value());
        }

        m_fixture.service.clearFaults();
        m_fixture.service.clearRequests();
        driver.setProcessChannelMode(QProcess::SeparateChannels);
        driver.start(TestPaths::fromEnvironment("RESTORE_DRIVER"), args);
        QVERIFY(driver.waitForFinished(240000));
        QCOMPARE(driver.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(driver.readAllStandardOutput()).trimmed(),
                 QStringLiteral("completed 500 0"));
        QSet<QString> fetched;
        for (const TestSupport::RecordedRequest &request : m_fixture.service.requests())
            fetched.insert(
                QString::fromUtf8(request.path).mid(QStringLiteral("/mfs/u/dev/").size()));
        // Only rows not done are fetched (a part that was whole at the kill
        // needs no GET: it is checked and put in place).
        const QSet<QString> notDone(unfinished.cbegin(), unfinished.cend());
        QVERIFY(!fetched.isEmpty());
        QVERIFY2(notDone.contains(fetched),
                 qPrintable(QStringList((fetched - notDone).values()).join(QLatin1Char(' '))));
        for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
            const QString path = target + QLatin1Char('/') + it.key();
            QCOMPARE(readFile(restoredAt(it.key())), it.value());
            if (old.contains(it.key()))
                QCOMPARE(readFile(path), old.value(it.key()));
            QVERIFY(!QFileInfo::exists(path + QStringLiteral(".mivraclouddownload")));
        }
        QVERIFY(!QFileInfo::exists(job.databasepath));
    }

private:
    ServiceFixture m_fixture;
};

int main(int argc, char **argv)
{
    // Before any thread: the refusals' case mounts volumes of its own.
    g_mountNamespace = enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    RestoreTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_restore.moc"
