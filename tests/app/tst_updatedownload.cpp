// The download of an offered update and its installation, against the test
// service's update route and files: files already present (right or wrong),
// fresh files that do not match their entry, refused names and addresses,
// the retry, a newer version after a finished pass, and the install script
// started with its arguments, refused when a file changed after the pass.
#include "app/clientupdater.h"
#include "app/mivraworld.h"
#include "foundation/settings/mwsettings.h"
#include "gui/tray/systemtray.h"
#include "mftp/net/tlsconfig.h"
#include "support/logcapture.h"
#include "support/testservice.h"
#include "worldmodels.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>

#include <sys/resource.h>

using TestSupport::RecordedRequest;
using TestSupport::Reply;

namespace {

const QByteArray kUserAgent = QByteArrayLiteral("Mivra-test/3.2.90.974");

// What the service offers as one file. entry() derives the announced size and MD5 from content, so
// an entry and its file agree unless a test serves other bytes at the same address.
struct File
{
    QByteArray url;
    QByteArray name;
    QByteArray content;
};

QByteArray md5(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
}

// Nothing is escaped, so the url and the name must not contain characters that are special in XML.
// The size and MD5 always describe file.content, whatever a handler later serves.
QByteArray entry(const char *tag, const File &file)
{
    return QByteArray("<") + tag + "><url>" + file.url + "</url><size>"
           + QByteArray::number(file.content.size()) + "</size><md5>" + md5(file.content)
           + "</md5><name>" + file.name + "</name></" + tag + ">";
}

// A complete channel (both platforms, each entry with a size and an MD5)
// unless `complete` is false, which leaves out the other platform.
QByteArray channelXml(const QByteArray &version,
                      const File &installer,
                      const File &script,
                      bool complete = true)
{
    QByteArray xml = "<channel><version>" + version + "</version><pc>" + entry("bin", installer)
                     + entry("script", script) + "</pc>";
    // The files of the other platform are just announced; serve() sets up no handlers for them.
    if (complete)
        xml += "<mac>" + entry("bin", File{"/files/m.dmg", "m.dmg", "dmg"})
               + entry("script", File{"/files/m.sh", "m.sh", "sh"}) + "</mac>";
    return xml + "</channel>";
}

} // namespace

// Most tests follow one path: serve() announces a version and its two files, makeUpdater() builds
// an updater older than that version, and checkOnce() or a log message tells how the pass ended.
// The request counts and the temporary folder then show what was fetched and kept.
class TestUpdateDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void installerPresentAndRight();
    void installerPresentAndWrong();
    void tempFolderIsUserOnly();
    void linkedTempFolderIsRefused();
    void failedPassIsRetried_data();
    void failedPassIsRetried();
    void incompleteChannelGivesUp();
    void failedWriteFailsThePass();
    void nothingReachesTheWorkerAfterShutdown();
    void refusedNamesAndAddresses_data();
    void refusedNamesAndAddresses();
    void newerVersionStartsAFreshPass();
    void installStartsTheScript();
    void installRefusesAChangedFile();
    void installEndsTheProgramInOrder();

private:
    std::unique_ptr<ClientUpdater> makeUpdater();
    // Serves the channel and the files; returns the counter of file requests.
    void serve(const QByteArray &version, const File &installer, const File &script);
    // One check and the report it ends with.
    QList<QVariant> checkOnce(ClientUpdater &updater, int waitMs = 20000);
    // An empty name gives the folder itself, with a trailing slash.
    QString tempPath(const QByteArray &name) const
    {
        return m_temp->path() + QStringLiteral("/update/") + QString::fromLatin1(name);
    }
    int fileRequests(const QByteArray &path) const;

    // Started once and shared by all tests, so init() clears its handlers, faults and recorded
    // requests.
    TestSupport::TestService m_service;
    // Replaced before each test, which deletes the previous folder with everything downloaded into
    // it.
    std::unique_ptr<QTemporaryDir> m_temp;
    File m_installer{"/files/setup.bin", "setup.bin", "installer bytes, version one"};
    File m_script{"/files/update.sh", "update.sh", "#!/bin/sh\nexit 0\n"};
};

void TestUpdateDownload::initTestCase()
{
    QVERIFY(m_service.start());
    QVERIFY(TLSConfig(m_service.authority().certificatePem()).isValid());
    // The port is known only once the service has started, so this has to follow start().
    qputenv("MIVRA_DEV_PORT", QByteArray::number(m_service.port()));
}

void TestUpdateDownload::init()
{
    m_service.clearHandlers();
    m_service.clearFaults();
    m_service.clearRequests();
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
}

std::unique_ptr<ClientUpdater> TestUpdateDownload::makeUpdater()
{
    auto updater = std::make_unique<ClientUpdater>(ClientVersion::fromString("3.2.90.974"),
                                                   QStringLiteral("QuelMo"),
                                                   QStringLiteral("Beta"),
                                                   m_temp->path() + QStringLiteral("/update"),
                                                   kUserAgent);
    // Short, so that a failed pass is repeated well within the waiting time of checkOnce(). Tests
    // that must look at the state between two passes set a longer delay.
    updater->setRetryDelay(50);
    return updater;
}

void TestUpdateDownload::serve(const QByteArray &version, const File &installer, const File &script)
{
    const QByteArray xml = channelXml(version, installer, script);
    // The handlers outlive this call, so they capture the XML and the contents by value.
    m_service.setHandler("GET", QStringLiteral("/update/.*"), [xml](const RecordedRequest &) {
        return Reply::ok(xml);
    });
    for (const File &file : {installer, script}) {
        const QByteArray content = file.content;
        m_service.setHandler("GET",
                             QString::fromLatin1(file.url),
                             [content](const RecordedRequest &) {
                                 return Reply::ok(content, "application/octet-stream");
                             });
    }
}

// Returns the two arguments of the report, the success flag and the version. The list is empty
// when no report came in time or more than one did; callers using value(0).toBool() then read
// false and fail without an index error.
QList<QVariant> TestUpdateDownload::checkOnce(ClientUpdater &updater, int waitMs)
{
    // The spy is attached before check(), so that a report sent at once is not missed.
    QSignalSpy reports(&updater, &ClientUpdater::updateAvailiable);
    updater.check();
    if (!reports.wait(waitMs) || reports.size() != 1)
        return {};
    return reports.takeFirst();
}

// Compares the whole path and counts each request whatever its answer, so failed fetches and
// retries are included.
int TestUpdateDownload::fileRequests(const QByteArray &path) const
{
    int count = 0;
    for (const RecordedRequest &request : m_service.requests())
        count += request.path == path ? 1 : 0;
    return count;
}

void TestUpdateDownload::installerPresentAndRight()
{
    serve("3.3.0.0", m_installer, m_script);
    QVERIFY(QDir().mkpath(tempPath("")));
    QFile present(tempPath(m_installer.name));
    QVERIFY(present.open(QIODevice::WriteOnly));
    present.write(m_installer.content);
    present.close();

    auto updater = makeUpdater();
    QSignalSpy progress(updater.get(), &ClientUpdater::downloadProgress);
    const QList<QVariant> report = checkOnce(*updater);
    QCOMPARE(report.size(), 2);
    QCOMPARE(report.at(0).toBool(), true);
    QCOMPARE(report.at(1).value<ClientVersion>().toString(), QStringLiteral("3.3.0.0"));
    // Only the script is fetched; the pass starts at 1 of 2 files.
    QCOMPARE(fileRequests(m_installer.url), 0);
    QCOMPARE(fileRequests(m_script.url), 1);
    QVERIFY(!progress.isEmpty());
    // The installer has 28 bytes and the script 17. The first progress signal therefore reads 1
    // file and 28 bytes, out of 2 files and 45 bytes.
    QCOMPARE(progress.first().at(0).value<Count>(), Count(1, m_installer.content.size()));
    QCOMPARE(progress.first().at(1).value<Count>(),
             Count(2, m_installer.content.size() + m_script.content.size()));
    // The installer is not fetched, so the last recorded request is the one for the script.
    const RecordedRequest fetch = m_service.requests().last();
    QCOMPARE(fetch.header("User-Agent"), kUserAgent);
    QFile script(tempPath(m_script.name));
    QVERIFY(script.open(QIODevice::ReadOnly));
    QCOMPARE(script.readAll(), m_script.content);
}

void TestUpdateDownload::installerPresentAndWrong()
{
    serve("3.3.0.0", m_installer, m_script);
    QVERIFY(QDir().mkpath(tempPath("")));
    QFile present(tempPath(m_installer.name));
    QVERIFY(present.open(QIODevice::WriteOnly));
    // A longer old file: nothing of its tail may remain.
    present.write(m_installer.content + " and an old tail that is longer");
    present.close();

    auto updater = makeUpdater();
    const QList<QVariant> report = checkOnce(*updater);
    QCOMPARE(report.size(), 2);
    QCOMPARE(report.at(0).toBool(), true);
    QCOMPARE(fileRequests(m_installer.url), 1);
    QVERIFY(present.open(QIODevice::ReadOnly));
    QCOMPARE(present.readAll(), m_installer.content);
    // The comparison is of the whole folder, so a partial download left beside the two files would
    // fail it as well.
    QCOMPARE(QDir(tempPath("")).entryList(QDir::Files), QStringList({"setup.bin", "update.sh"}));
}

void TestUpdateDownload::tempFolderIsUserOnly()
{
    // A folder left readable and writable by others is made this user's own
    // before anything is written there to be run later.
    serve("3.3.0.0", m_installer, m_script);
    QVERIFY(QDir().mkpath(tempPath("")));
    // These flags make mode 0775: the group may write, and others may read and enter.
    QVERIFY(QFile::setPermissions(tempPath(""),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                      | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther));

    auto updater = makeUpdater();
    QCOMPARE(checkOnce(*updater).value(0).toBool(), true);
    // Keeps the six group and other bits and expects none of them; the owner's bits are not
    // compared.
    QCOMPARE(QFileInfo(tempPath("")).permissions()
                 & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
             QFileDevice::Permissions());
    QCOMPARE(QDir(tempPath("")).entryList(QDir::Files), QStringList({"setup.bin", "update.sh"}));
}

void TestUpdateDownload::linkedTempFolderIsRefused()
{
    // A link in place of the folder is never followed: nothing is fetched.
    serve("3.3.0.0", m_installer, m_script);
    // The target is a real, writable folder, so following the link would succeed and leave files
    // that the last check finds.
    const QString elsewhere = m_temp->path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, m_temp->path() + QStringLiteral("/update")));

    TestSupport::LogCapture log;
    auto updater = makeUpdater();
    updater->check();
    // The log message is the sign to wait for, as no successful report is expected. With a delay
    // of 50 ms several passes may already have failed, hence "at least one".
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Retrying soon")) >= 1, 20000);
    // Ends the retries first, so that no pass is still running while the requests and the folder
    // are examined.
    updater->shutdown();
    QCOMPARE(fileRequests(m_installer.url), 0);
    QCOMPARE(fileRequests(m_script.url), 0);
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestUpdateDownload::failedPassIsRetried_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("served");
    QTest::newRow("404") << 404 << QByteArray("not here");
    // Both this body and the announced script are 17 bytes long, so the size check passes and the
    // MD5 alone tells them apart.
    QTest::newRow("same size, other bytes") << 200 << QByteArray("#!/bin/sh\nrm -rf\n");
    QTest::newRow("longer than announced") << 200 << QByteArray("#!/bin/sh\nexit 0\n# and more");
    // 10 bytes arrive where 17 are announced; the row above sends 27.
    QTest::newRow("shorter than announced") << 200 << QByteArray("#!/bin/sh\n");
}

void TestUpdateDownload::failedPassIsRetried()
{
    QFETCH(int, status);
    QFETCH(QByteArray, served);
    serve("3.3.0.0", m_installer, m_script);
    // The first answer is wrong, the retry's right.
    auto calls = std::make_shared<std::atomic<int>>(0);
    const QByteArray right = m_script.content;
    m_service.setHandler("GET",
                         QString::fromLatin1(m_script.url),
                         [calls, status, served, right](const RecordedRequest &) {
                             // The counter is read before it is raised: the first request sees 0
                             // and gets the wrong answer, the retry sees 1 and gets the right one.
                             // It is shared and atomic because the handler is copied and may run
                             // on another thread.
                             if ((*calls)++ > 0)
                                 return Reply::ok(right, "application/octet-stream");
                             Reply reply = Reply::ok(served, "application/octet-stream");
                             reply.status = status;
                             return reply;
                         });
    TestSupport::LogCapture log;
    auto updater = makeUpdater();
    QCOMPARE(makeUpdater()->retryDelay(), 50);
    // An updater that never had setRetryDelay() called shows the default, 5000 ms.
    QCOMPARE(ClientUpdater(ClientVersion(), "b", "c", m_temp->path(), kUserAgent).retryDelay(),
             5000);

    // Spans both passes. The first report to arrive is already the successful one, so the failed
    // pass must not have sent a report of its own.
    const QList<QVariant> report = checkOnce(*updater);
    QCOMPARE(report.size(), 2);
    QCOMPARE(report.at(0).toBool(), true);
    QCOMPARE(log.count(QStringLiteral(
                 "Download of update failed : Unable to download all required files. 1 error")),
             1);
    QCOMPARE(log.count(QStringLiteral("Retrying soon")), 1);
    // One request for the wrong answer and one for the retry.
    QCOMPARE(fileRequests(m_script.url), 2);
    // The installer of the first pass is kept and not fetched again.
    QCOMPARE(fileRequests(m_installer.url), 1);
    QFile script(tempPath(m_script.name));
    QVERIFY(script.open(QIODevice::ReadOnly));
    QCOMPARE(script.readAll(), m_script.content);
    QCOMPARE(QDir(tempPath("")).entryList(QDir::Files), QStringList({"setup.bin", "update.sh"}));
}

void TestUpdateDownload::failedWriteFailsThePass()
{
    // The disk takes no more than a few bytes of this process's files: the
    // writes of a large installer fail, the pass fails and is retried.
    const File installer{"/files/setup.bin", "setup.bin", QByteArray(512 * 1024, 'i')};
    serve("3.3.0.0", installer, m_script);
    TestSupport::LogCapture log;
    auto updater = makeUpdater();
    // Leaves five seconds after the failure to lift the limit and check the folder before the next
    // pass could download the installer successfully.
    updater->setRetryDelay(5000);
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignored while the limit holds, because the signal's default action would end the test
    // program at the first oversized write.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    updater->check();
    // The outcome is stored and checked after the limit is lifted. A check that failed here would
    // return from the test and leave the later ones unable to write larger files.
    const bool failed =
        QTest::qWaitFor([&log] { return log.count(QStringLiteral("Retrying soon")) >= 1; }, 20000);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(failed);
    QCOMPARE(log.count(QStringLiteral(
                 "Download of update failed : Unable to download all required files. 1 error")),
             1);
    QVERIFY(!QFile::exists(tempPath(installer.name)));
    // Neither the final name nor the ".part" name may remain, so a later pass finds no truncated
    // file to mistake for a download.
    QVERIFY(!QFile::exists(tempPath(installer.name + ".part")));
}

void TestUpdateDownload::nothingReachesTheWorkerAfterShutdown()
{
    // The script is never there: every pass fails and is retried.
    serve("3.3.0.0", m_installer, m_script);
    m_service.setHandler("GET", QString::fromLatin1(m_script.url), [](const RecordedRequest &) {
        Reply reply = Reply::ok("not here", "text/plain");
        reply.status = 404;
        return reply;
    });
    TestSupport::LogCapture log;
    auto updater = makeUpdater();
    // Long enough for the pending retry to be seen before it fires.
    updater->setRetryDelay(500);
    updater->check();
    QTRY_VERIFY_WITH_TIMEOUT(updater->retryTimer().isActive(), 20000);
    // Both counts are taken while the retry is pending and no pass is running, so any later
    // increase comes from something that got past shutdown().
    const int passes = log.count(QStringLiteral("Retrying soon"));
    const int requests = m_service.requestCount();

    // The worker goes with its thread: the pending retry, a check, the
    // periodic check and an installation must not reach it.
    updater->shutdown();
    QVERIFY(!updater->retryTimer().isActive());
    updater->check();
    updater->startChecking();
    QVERIFY(!updater->timer().isActive());
    updater->update();
    // Waits 1000 ms, twice the retry delay, so a retry that was still alive would have fired and
    // logged by now.
    QTest::qWait(2 * updater->retryDelay());
    QCOMPARE(log.count(QStringLiteral("Retrying soon")), passes);
    QCOMPARE(m_service.requestCount(), requests);
}

void TestUpdateDownload::incompleteChannelGivesUp()
{
    const QByteArray xml = channelXml("3.3.0.0", m_installer, m_script, false);
    m_service.setHandler("GET", QStringLiteral("/update/.*"), [xml](const RecordedRequest &) {
        return Reply::ok(xml);
    });
    // The files are not there (404).
    TestSupport::LogCapture log;
    auto updater = makeUpdater();
    const QList<QVariant> report = checkOnce(*updater);
    QCOMPARE(report.size(), 2);
    // Giving up is a report of its own: false with a default version. A failed pass, by contrast,
    // logs "Retrying soon" and tries again, which the count of zero below rules out.
    QCOMPARE(report.at(0).toBool(), false);
    QCOMPARE(report.at(1).value<ClientVersion>().toString(), ClientVersion().toString());
    QCOMPARE(log.count(QStringLiteral("Retrying soon")), 0);
    QCOMPARE(QDir(tempPath("")).entryList(QDir::Files), QStringList());
}

void TestUpdateDownload::refusedNamesAndAddresses_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("name");
    // This name would lead out of the update folder. The next ones point below it, or at the
    // folder itself.
    QTest::newRow("parent") << QByteArray("/files/x") << QByteArray("../x");
    QTest::newRow("sub-folder") << QByteArray("/files/x") << QByteArray("a/b");
    QTest::newRow("empty") << QByteArray("/files/x") << QByteArray("");
    QTest::newRow("dot") << QByteArray("/files/x") << QByteArray(".");
    // The name is harmless in itself, but the script would take the place of the installer of the
    // same pass.
    QTest::newRow("the installer's name") << QByteArray("/files/x") << QByteArray("setup.bin");
    // Prefixed with the update host, this names another host.
    QTest::newRow("other host") << QByteArray("@localhost/files/x") << QByteArray("x");
}

void TestUpdateDownload::refusedNamesAndAddresses()
{
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, name);
    const File bad{url, name, "#!/bin/sh\ntouch pwned\n"};
    // The refused entry takes the script's place, and its address gets a handler too. A fetch of
    // /files/x would thus succeed and be counted.
    serve("3.3.0.0", m_installer, bad);
    TestSupport::LogCapture log;
    auto updater = makeUpdater();
    // Not retried within this test.
    updater->setRetryDelay(600000);
    QSignalSpy progress(updater.get(), &ClientUpdater::downloadProgress);
    updater->check();
    // Exactly one message can be expected because the next pass is ten minutes away.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Retrying soon")) == 1, 20000);
    QCOMPARE(log.count(QStringLiteral("Refused update file")), 1);
    QCOMPARE(fileRequests("/files/x"), 0);
    // Nothing written for it, here or above.
    QCOMPARE(QDir(tempPath("")).entryList(QDir::Files), QStringList({"setup.bin"}));
    // This is the folder where "../x" would have ended up.
    QCOMPARE(QDir(m_temp->path()).entryList(QDir::Files), QStringList());
}

void TestUpdateDownload::newerVersionStartsAFreshPass()
{
    serve("3.3.0.0", m_installer, m_script);
    auto updater = makeUpdater();
    QCOMPARE(checkOnce(*updater).value(0).toBool(), true);
    QCOMPARE(fileRequests(m_installer.url), 1);

    // The same version again: reported at once, nothing fetched.
    QCOMPARE(checkOnce(*updater).value(0).toBool(), true);
    // Still one request, left over from the first check. The finished pass is remembered by this
    // updater, which is why the test keeps using the same one.
    QCOMPARE(fileRequests(m_installer.url), 1);

    // A newer one has files of its own.
    const File installer{"/files/setup2.bin", "setup.bin", "installer bytes, version two!"};
    serve("3.4.0.0", installer, m_script);
    const QList<QVariant> report = checkOnce(*updater);
    QCOMPARE(report.value(0).toBool(), true);
    QCOMPARE(report.value(1).value<ClientVersion>().toString(), QStringLiteral("3.4.0.0"));
    QCOMPARE(fileRequests(installer.url), 1);
    QFile file(tempPath(installer.name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), installer.content);
}

void TestUpdateDownload::installStartsTheScript()
{
    // The served script records its arguments and its session.
    const QString record = m_temp->path() + QStringLiteral("/record");
    // Writes one line each for its own path, its arguments, its process id and field 6 of its
    // /proc stat entry, the session id. It writes to a ".tmp" file and renames it, so once the
    // record exists it is complete.
    const File script{"/files/update.sh",
                      "update.sh",
                      "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" \"$$\" "
                      "\"$(cut -d' ' -f6 /proc/$$/stat)\" > \""
                          + record.toUtf8() + ".tmp\"\nmv \"" + record.toUtf8() + ".tmp\" \""
                          + record.toUtf8() + "\"\n"};
    serve("3.3.0.0", m_installer, script);
    auto updater = makeUpdater();
    QCOMPARE(checkOnce(*updater).value(0).toBool(), true);

    QSignalSpy started(updater.get(), &ClientUpdater::installStarted);
    QSignalSpy failed(updater.get(), &ClientUpdater::updateError);
    updater->update();
    QVERIFY(started.wait(20000));
    QCOMPARE(failed.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // Four lines mean exactly one argument was passed, the installer's path checked below.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), tempPath(script.name));
    QCOMPARE(lines.at(1), tempPath(m_installer.name));
    // The script leads a session of its own.
    QCOMPARE(lines.at(3), lines.at(2));
    // Once only.
    updater->update();
    // Gives a second start time to show itself before the count is compared.
    QTest::qWait(50);
    QCOMPARE(started.count(), 1);
}

void TestUpdateDownload::installRefusesAChangedFile()
{
    const QString record = m_temp->path() + QStringLiteral("/ran");
    // The script's one effect is to create the record, so a missing record shows that it never
    // ran.
    const File script{"/files/update.sh",
                      "update.sh",
                      "#!/bin/sh\ntouch \"" + record.toUtf8() + "\"\n"};
    serve("3.3.0.0", m_installer, script);
    auto updater = makeUpdater();
    QCOMPARE(checkOnce(*updater).value(0).toBool(), true);

    // Changed after the pass, same size.
    QFile installer(tempPath(m_installer.name));
    // ReadWrite does not truncate: "X" overwrites the first byte and the length stays 28. A check
    // of the size alone would miss the change.
    QVERIFY(installer.open(QIODevice::ReadWrite));
    installer.write("X");
    installer.close();

    QSignalSpy started(updater.get(), &ClientUpdater::installStarted);
    QSignalSpy failed(updater.get(), &ClientUpdater::updateError);
    updater->update();
    QVERIFY(failed.wait(20000));
    QCOMPARE(started.count(), 0);
    // The changed file is deleted on refusal, which is what makes the next check download it
    // again.
    QVERIFY(!QFile::exists(tempPath(m_installer.name)));
    QVERIFY(!QFile::exists(record));
    // The next check fetches it again.
    QCOMPARE(checkOnce(*updater).value(0).toBool(), true);
    // One request from the first pass and one from the check after the refusal.
    QCOMPARE(fileRequests(m_installer.url), 2);
}

void TestUpdateDownload::installEndsTheProgramInOrder()
{
    MWSettings::instance()->setupIncomplete();
    tray_icon_create();
    TestSupport::LogCapture log;
    auto world = std::make_unique<MivraWorld>();
    world->setup_appdir();
    world->setup_errorhub();
    world->setup_models();
    attachModelTesters(*world);
    world->setup_window_manager();
    world->setup_updater();
    // The periodic check is replaced by an empty function, so that no update check is made during
    // this test.
    world->m_updater->setCheckFunction([] {});
    int ended = 0;
    // Counts the call instead of ending the event loop, which the test still needs for its own
    // waiting.
    world->m_endEventLoop = [&ended] {
        ++ended;
    };

    // The install script runs: the program's own shut-down, not a bare quit.
    emit world->m_updater->installStarted();
    // Checked straight after the emit, without running the event loop, so the shut-down must begin
    // inside the signal. Its end may come later, hence the wait for the counter.
    QVERIFY(world->m_shutdownClock.isValid());
    QCOMPARE(log.count(QStringLiteral("MivraWorld::begin_shutdown")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 20000);
    // Destroyed explicitly because the callback holds a reference to ended. Local variables go in
    // reverse order, so ended would otherwise be gone before world.
    world.reset();
}

// This program needs the variant with a GUI application object, because the last test creates a
// tray icon and a window manager.
QTEST_MAIN(TestUpdateDownload)
#include "tst_updatedownload.moc"
