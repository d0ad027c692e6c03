// The application object's window side against the loopback test service:
// the brand's links one request at a time, the file share from the
// file-manager extension to the clipboard, the notification balloons, the
// tray's and window manager's commands, and the models' side of the backup
// managers' connections.
#include "app/applicationstate.h"
#include "app/clientupdater.h"
#include "app/mivraworld.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/aboutwindow.h"
#include "gui/models/downloadmodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/models/uploadmodel.h"
#include "gui/tray/systemtray.h"
#include "gui/windowmanager.h"
#include "managers/backupmanager.h"
#include "managers/backupwrapper.h"
#include "managers/message.h"
#include "mftp/stub.h"
#include "notifications/notificationcenter.h"
#include "programservice.h"
#include "support/connectwarnings.h"
#include "support/linkdesk.h"
#include "support/testservice.h"
#include "worldmodels.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using TestSupport::Fault;
using TestSupport::RecordedRequest;
using TestSupport::RemoteTree;

namespace {

// Searches the top-level widgets, as the tests get no pointer to the box. A closed box that is not
// yet deleted is skipped, and null means that none is showing.
QMessageBox *visibleMessageBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

// All tests share one world, one tray and the stored settings, and init() resets only the
// service's requests and faults, the balloons and the check count. Links, completed set-up and run
// state carry over, so a test sets what it depends on, and a new one should leave the tray visible
// and the settings as it found them.
class TestWiringUi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void brandLinksOneAtATime_data();
    void brandLinksOneAtATime();
    void badLinksRetried();
    void fileShare_data();
    void fileShare();
    void notificationBalloons_data();
    void notificationBalloons();
    void aboutShowsAndChecks();
    void trayCommandsAndIdle();
    void backupStartsWithTheModels();

private:
    int requestsTo(const QString &path) const;

    std::unique_ptr<TestSupport::ConnectWarnings> m_warnings;
    TestSupport::TestService m_service;
    // Built on m_service and declared after it, so it is also destroyed before it.
    std::unique_ptr<TestSupport::LinkDesk> m_links;
    std::unique_ptr<MivraWorld> m_world;
    // Filled by the connection made in initTestCase() for each NewTrayMessage.
    QList<Mivra::TrayMessage> m_balloons;
    // Counts the calls of the check function that initTestCase() gives to the updater.
    int m_checks = 0;
};

void TestWiringUi::initTestCase()
{
    // Made before the world, so that warnings from its set-up steps are collected and can be
    // compared with an empty list at the end.
    m_warnings = std::make_unique<TestSupport::ConnectWarnings>();
    QVERIFY(m_service.start());
    // Done before the stub is made and before any request goes out.
    QVERIFY(TestSupport::useTestService(m_service));
    m_links = std::make_unique<TestSupport::LinkDesk>(m_service);
    Mftp::start_worker();
    MWSettings *settings = MWSettings::instance();
    // These names return in the paths the tests expect, such as /rest/info/linksByUsername/anna
    // and /anna/laptop/Docs.
    settings->setUname(QStringLiteral("anna"));
    settings->setDevName(QStringLiteral("laptop"));
    settings->setNotifyOnCompletedTransfer(true);

    // The order of the program's start-up.
    m_world = std::make_unique<MivraWorld>();
    m_world->setup_appdir();
    m_world->setup_errorhub();
    m_world->setup_models();
    // Needs the models from setup_models(), and watches them from here through all the tests.
    attachModelTesters(*m_world);
    m_world->m_stub = Mftp::make_stub();
    m_world->setup_backup();
    m_world->setup_window_manager();
    m_world->setup_tray();
    m_world->m_updater = std::make_unique<ClientUpdater>(ClientVersion(),
                                                         QStringLiteral("brand"),
                                                         QStringLiteral("channel"),
                                                         QDir::tempPath(),
                                                         QByteArray("ua"));
    // A check then only adds to m_checks, which keeps the request counts free of update traffic.
    m_world->m_updater->setCheckFunction([this] { ++m_checks; });
    connect(Mivra::ApplicationState::instance(),
            &Mivra::ApplicationState::NewTrayMessage,
            this,
            [this](const Mivra::TrayMessage &message) { m_balloons.append(message); });
    QCOMPARE(m_warnings->take(), QStringList());
}

void TestWiringUi::cleanupTestCase()
{
    // The world goes first, while the warnings collector still exists.
    m_world.reset();
    m_warnings.reset();
}

// Runs before every data row too, so each row counts its requests from zero.
void TestWiringUi::init()
{
    m_service.clearRequests();
    m_service.clearFaults();
    m_balloons.clear();
    m_checks = 0;
}

int TestWiringUi::requestsTo(const QString &path) const
{
    int count = 0;
    // The recorded path carries no query, so the comparison is with the bare path in UTF-8; each
    // match adds 1.
    for (const RecordedRequest &request : m_service.requests())
        count += request.path == path.toUtf8();
    return count;
}

void TestWiringUi::brandLinksOneAtATime_data()
{
    QTest::addColumn<bool>("setUp");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("host");

    QTest::newRow("before set-up: the edition's customer group")
        << false << QStringLiteral("/rest/info/linksByBrand/QUELMO")
        << QStringLiteral("https://brand.example");
    // The host must differ from the first row's. The tray keeps its links between rows, so with
    // the same host the wait would pass before this row's answer came.
    QTest::newRow("after set-up: the user's")
        << true << QStringLiteral("/rest/info/linksByUsername/anna")
        << QStringLiteral("https://user.example");
}

void TestWiringUi::brandLinksOneAtATime()
{
    QFETCH(bool, setUp);
    QFETCH(QString, path);
    QFETCH(QString, host);

    {
        // Written to the store directly, because this test also needs the value false. The block
        // ends the QSettings object, which writes its changes out on destruction, before
        // MWSettings is asked.
        QSettings store(QSettings::NativeFormat,
                        QSettings::UserScope,
                        WhiteLabel::currentOrganizationName(),
                        WhiteLabel::currentApplicationName());
        store.setValue(QStringLiteral("setup/completed"), setUp);
    }
    QCOMPARE(MWSettings::instance()->isSetupCompleted(), setUp);
    MWSystemTray *tray = tray_icon();
    m_links->setHost(host);
    // Holds the first answer back for 300 ms, so the second signal falls while that request is
    // still running. The fault applies once; the later request is answered without delay.
    m_service.setFault(path, Fault::delay(300).times(1));

    // Asked again while the first runs: one request.
    emit tray->requestLinks();
    emit tray->requestLinks();
    QTRY_COMPARE_WITH_TIMEOUT(tray->links().url(Mftp::Links::Host), host, 10000);
    // The flag marks a running request and must be down again once the links are in.
    QVERIFY(!m_world->m_linksRequested);
    QCOMPARE(requestsTo(path), 1);
    // The total is compared as well, so a request to any other path, such as the other row's,
    // would show.
    QCOMPARE(m_service.requestCount(), 1);

    // Once it ended, the next one goes out.
    emit tray->requestLinks();
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(path), 2, 10000);
    // Waits for the end of this request too; one still running would hold back the first request
    // of the next row.
    QTRY_VERIFY_WITH_TIMEOUT(!m_world->m_linksRequested, 10000);
}

// A bad record never replaces a good one; with none stored the tray asks
// again by itself.
void TestWiringUi::badLinksRetried()
{
    // Which path is asked depends on the set-up state: without this the request could go to
    // linksByBrand instead.
    MWSettings::instance()->setupCompleted();
    MWSystemTray *tray = tray_icon();
    const QString path = QStringLiteral("/rest/info/linksByUsername/anna");
    m_links->setHost(QStringLiteral("https://kept.example"));
    emit tray->requestLinks();
    QTRY_COMPARE_WITH_TIMEOUT(tray->links().url(Mftp::Links::Host),
                              QStringLiteral("https://kept.example"),
                              10000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_world->m_linksRequested, 10000);

    m_service.setFault(path, Fault::status(500, "<error/>").times(1));
    emit tray->requestLinks();
    // Both waits are needed: the count shows that the request reached the service, the flag that
    // its answer has been dealt with. Only then does an unchanged host mean that the bad record
    // was dropped.
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(path), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_world->m_linksRequested, 10000);
    QCOMPARE(tray->links().url(Mftp::Links::Host), QStringLiteral("https://kept.example"));

    // A fresh tray with nothing stored: the bad answer brings a retry.
    MWSystemTray fresh;
    // Answers are handed to this tray directly. A Links object as constructed serves as the bad
    // record, and setting ok makes the good one.
    fresh.setLinksRetryMs(50);
    QSignalSpy asked(&fresh, &MWSystemTray::requestLinks);
    fresh.receiveLinks(Mftp::Links());
    QVERIFY(asked.wait(5000));
    Mftp::Links good;
    good.ok = true;
    fresh.receiveLinks(good);
    // A good record is stored by now, so the bad one must bring no retry. The 300 ms waited are
    // six times the retry period of 50 ms.
    fresh.receiveLinks(Mftp::Links());
    QVERIFY(!asked.wait(300));
    QCOMPARE(asked.size(), 1);

    // Bad records while a retry waits start no second chain of requests,
    // and a good record stops the waiting retry.
    MWSystemTray again;
    again.setLinksRetryMs(50);
    QSignalSpy retried(&again, &MWSystemTray::requestLinks);
    again.receiveLinks(Mftp::Links());
    // Arrives before the 50 ms of the first retry are over. Two independent retries would give two
    // signals, but the count must stay at 1.
    again.receiveLinks(Mftp::Links());
    QVERIFY(retried.wait(5000));
    QVERIFY(!retried.wait(300));
    QCOMPARE(retried.size(), 1);
    // Starts another retry, which the good record right after it must cancel, so the count is
    // still 1.
    again.receiveLinks(Mftp::Links());
    again.receiveLinks(good);
    QVERIFY(!retried.wait(300));
    QCOMPARE(retried.size(), 1);
}

void TestWiringUi::fileShare_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QByteArray>("reply"); // a 200 reply in place of the service's own
    // For a successful share, this is what the copied link must begin with.
    QTest::addColumn<QString>("base");     // empty: the failure box

    const QString portal = QStringLiteral("https://") + WhiteLabel::instance()->portalHost();
    const QString host = QStringLiteral("https://h.example");
    QTest::newRow("the links' host") << host << true << QByteArray() << host;
    // With an empty host link the share link has to be built on the portal host from the white
    // label.
    QTest::newRow("no host link: the portal") << QString() << true << QByteArray() << portal;
    QTest::newRow("no such file: the box") << host << false << QByteArray() << QString();
    // Answered 200, yet nothing to copy: a failure, not "File shared!".
    QTest::newRow("a file record without a share path: the box")
        << host << true
        << QByteArray("<file name=\"my report.txt\"><path>/anna/laptop/Docs</path>"
                      "<publicSharePath>  </publicSharePath></file>")
        << QString();
    QTest::newRow("no file record at all: the box")
        << host << true << QByteArray("<result>ok</result>") << QString();
    QTest::newRow("a share path that leads to another host: the box")
        << host << true
        << QByteArray("<file><publicSharePath>.evil.example/s/1</publicSharePath></file>")
        << QString();
}

void TestWiringUi::fileShare()
{
    QFETCH(QString, host);
    QFETCH(bool, stored);
    QFETCH(QByteArray, reply);
    QFETCH(QString, base);

    // The space, the non-ASCII letter and the percent sign each need escaping in the request: they
    // become %20, %C3%A4 (two UTF-8 bytes) and %25.
    const QString path = QStringLiteral("/anna/laptop/Docs/my report ä%.txt");
    // The tree outlasts a row, so without this the row with no stored file would find the one
    // added before.
    m_service.tree().clear();
    if (stored)
        m_service.tree().addFile(path, RemoteTree::File{"0123456789abcdef0123456789abcdef", 10});
    if (!reply.isEmpty())
        m_service.setFault(QStringLiteral("/mfs") + path, Fault::status(200, reply).times(1));
    Mftp::Links links;
    links.ok = true;
    links.urls.insert(Mftp::Links::Host, host);
    // Gives the tray its host without a request, so that the share's GET is the only one counted
    // below.
    tray_icon()->receiveLinks(links);
    QClipboard *clipboard = QGuiApplication::clipboard();
    // A known text, by which the failure rows can tell that the clipboard was left alone.
    clipboard->setText(QStringLiteral("before"));

    // As the file-manager extension's request leaves BackupManager.
    emit m_world->m_backup->share_file_path(path);
    QTRY_VERIFY_WITH_TIMEOUT(m_service.requestCount() == 1, 10000);
    const RecordedRequest request = m_service.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    // The path is recorded decoded, while the target checked next keeps the escapes and the query.
    QCOMPARE(request.path, (QStringLiteral("/mfs") + path).toUtf8());
    QVERIFY2(request.target.startsWith("/mfs/anna/laptop/Docs/my%20report%20%C3%A4%25.txt?"),
             request.target.constData());
    QCOMPARE(request.query().queryItemValue(QStringLiteral("mode")), QStringLiteral("enableShare"));

    if (!base.isEmpty()) {
        // The link is the base, the service's share prefix and an ending made from the hash of the
        // path, so a link to some other file would not match.
        const QString link = base + QString::fromLatin1(RemoteTree::ShareLinkPrefix)
                             + QStringLiteral("u-%1").arg(qHash(path));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard->text(), link, 10000);
        QCOMPARE(m_balloons.size(), 1);
        QCOMPARE(m_balloons.at(0).title, QStringLiteral("File shared!"));
        QCOMPARE(m_balloons.at(0).message,
                 QStringLiteral("The link to the shared file was copied to your clipboard"));
        QVERIFY(!visibleMessageBox());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(visibleMessageBox(), 10000);
    QMessageBox *box = visibleMessageBox();
    QCOMPARE(box->text(), QStringLiteral("Unable to share file"));
    QCOMPARE(box->informativeText(), QStringLiteral("The file could not be found on the server"));
    QCOMPARE(clipboard->text(), QStringLiteral("before"));
    QVERIFY(m_balloons.isEmpty());
    box->close();
    // The box must be gone before the next row, whose own search would otherwise find this one.
    QTRY_VERIFY_WITH_TIMEOUT(!visibleMessageBox(), 5000);
}

void TestWiringUi::notificationBalloons_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("subkind");
    QTest::addColumn<int>("files");
    QTest::addColumn<QString>("user"); // shared-folder events
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("notify");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    QTest::newRow("backup upload, several")
        << 2 << 0 << 3 << QString() << QString() << true << "Backup complete"
        << "3 files were uploaded.";
    QTest::newRow("sync download, none counts as one")
        << 0 << 0 << 0 << QString() << QString() << true << "Sync folder updated"
        << "1 file downloaded.";
    // Both names contain placeholder text. If they were inserted one after the other, the %2 in
    // b%2 or the %1 in a%1 could be replaced in turn, and the balloon would show the wrong names.
    QTest::newRow("invitation, names with %1 in them")
        << 3 << 5 << 0 << "b%2"
        << "a%1" << true << "Shared folder"
        << "b%2 has invited you to share a folder called 'a%1'.";
    // Names from outside are shown as they are, whatever bytes they hold.
    QTest::newRow("someone joined, names with control bytes")
        << 3 << 2 << 0 << QStringLiteral("b\x01%1\x02") << QStringLiteral("a\x02%2\x01") << true
        << "Shared folder" << QStringLiteral("b\x01%1\x02 joined the 'a\x02%2\x01' folder.");
    // An unknown kind still gives a balloon, with the fallback text as both title and message.
    QTest::newRow("unknown kind") << 7 << 0 << 1 << QString() << QString() << true
                                  << "Invalid translation"
                                  << "Invalid translation";
    QTest::newRow("balloons off") << 2 << 0 << 3 << QString() << QString() << false << QString()
                                  << QString();
}

void TestWiringUi::notificationBalloons()
{
    QFETCH(int, kind);
    QFETCH(int, subkind);
    QFETCH(int, files);
    QFETCH(QString, user);
    QFETCH(QString, folder);
    QFETCH(bool, notify);
    QFETCH(QString, title);
    QFETCH(QString, text);

    MWSettings::instance()->setNotifyOnCompletedTransfer(notify);
    // The constructors take a callback, but these tests look only at the balloon.
    const auto none = [](std::shared_ptr<notifications::notification>) {
    };
    // Kind 3 is built from the user and folder names, the other kinds from a count: 3 files give
    // Count(3, 30).
    std::shared_ptr<notifications::notification> item =
        kind == 3 ? std::make_shared<notifications::notification>(subkind, user, folder, none)
                  : std::make_shared<notifications::notification>(subkind,
                                                                  kind,
                                                                  Count(files, files * 10),
                                                                  none);
    notifications::post(item);
    // Called directly so that the posted item goes out now; processEvents() then runs what was
    // queued before the balloons are counted.
    notifications::notificationcenter::instance()->deliver();
    QCoreApplication::processEvents();
    // Switched back on before the checks, because a failing one returns at once and would leave
    // balloons off for the tests that follow.
    MWSettings::instance()->setNotifyOnCompletedTransfer(true);
    if (!notify) {
        QVERIFY(m_balloons.isEmpty());
        return;
    }
    QCOMPARE(m_balloons.size(), 1);
    QCOMPARE(m_balloons.at(0).title, title);
    QCOMPARE(m_balloons.at(0).message, text);
}

void TestWiringUi::aboutShowsAndChecks()
{
    WindowManager *windows = m_world->m_windowManager.get();
    emit tray_icon()->showAbout();
    MWAboutWindow *about = windows->aboutWindow();
    QVERIFY(about);
    QVERIFY(about->isVisible());
    // Nothing offered yet: the updater's version is unknown.
    QVERIFY(!about->offeredVersion().isKnown());
    // Opening the window alone runs one check; init() had set the count to 0.
    QCOMPARE(m_checks, 1);

    // The About window's install: the icon goes; with no update downloaded
    // nothing is installed. The button is hidden without an offer, so its
    // signal stands in for the click.
    auto *install = about->findChild<QPushButton *>(QStringLiteral("pushButton"));
    QVERIFY(install);
    QVERIFY(tray_icon()->isVisible());
    emit install->clicked();
    QVERIFY(!tray_icon()->isVisible());
    QVERIFY(!m_world->m_updater->hasUpdateReady());
    // Later tests use the same tray, so the icon hidden by the install signal is brought back.
    tray_icon_show();
}

void TestWiringUi::trayCommandsAndIdle()
{
    MWSystemTray *tray = tray_icon();
    MWSettings::instance()->setupCompleted();

    // Open the main window from the tray: shown while set up, so the
    // customer-group report is pushed.
    QSignalSpy pushes(m_world->m_windowManager.get(), &WindowManager::please_push_intercom);
    emit tray->showMainGui();
    QCOMPARE(pushes.size(), 1);

    // The program is idle when, connected, the folders are and nothing is
    // transferred; the periodic update check follows.
    Mivra::ApplicationState::setNetConnected(true);
    // The tray keeps its own copy of the connection state, which may follow a little later, and
    // the idle checks below rely on it.
    QTRY_VERIFY(tray->state().netConnected);
    tray->setRunState(1);
    QSignalSpy idle(tray, &MWSystemTray::idle);
    // With an empty folder list nothing is left to scan, so the scanner counts as idle.
    m_world->m_mountpointModel->list({});
    // One of three files done counts as transferring, while a download of 0 out of 0 does not. The
    // same signal with 3 of 3 then ends the transfer, so idle is reported and the update timer
    // starts.
    emit m_world->m_uploadModel->uploadProgress(Count(1, 10), Count(3, 30), 0);
    emit m_world->m_downloadModel->downloadProgress(Count(0, 0), Count(0, 0), 0);
    QVERIFY(tray->isScannerIdle());
    QVERIFY(tray->isTransferring());
    QVERIFY(!m_world->m_updater->timer().isActive());
    emit m_world->m_uploadModel->uploadProgress(Count(3, 30), Count(3, 30), 0);
    QVERIFY(!tray->isTransferring());
    QVERIFY(!idle.isEmpty());
    // The signal's first argument is the new state, true for idle; only the last report matters
    // here.
    QCOMPARE(idle.last().at(0).toBool(), true);
    QVERIFY(m_world->m_updater->timer().isActive());

    // A busy backup folder makes it busy again, and the wait ends.
    Mountpoint folder(QStringLiteral("Docs"), QStringLiteral("/home/anna/Docs"), 0);
    folder.id = 4;
    folder.present = true;
    // Scanning is what makes the folder busy; the empty Error passed with it reports success.
    folder.status = Mountpoint::Scanning;
    m_world->m_mountpointModel->added(folder, Error());
    QCOMPARE(idle.last().at(0).toBool(), false);
    QVERIFY(!m_world->m_updater->timer().isActive());
    // Removing the only folder takes the scanning away with it, so the program is idle again.
    m_world->m_mountpointModel->deleted(folder, Error());
    QCOMPARE(idle.last().at(0).toBool(), true);

    // The pause switch reaches the folder model.
    MWSettings::instance()->setPaused(true);
    QVERIFY(m_world->m_mountpointModel->isPaused());
    // Pausing is a stored setting shared with the other tests, so it is switched off again here.
    MWSettings::instance()->setPaused(false);
    QVERIFY(!m_world->m_mountpointModel->isPaused());
}

// Last: the real managers on the backup thread connect to the program's
// models, every signal and slot found, every argument type known.
void TestWiringUi::backupStartsWithTheModels()
{
    // Discards the warnings gathered so far, so that the comparison at the end covers just the
    // managers' start and stop.
    m_warnings->take();
    m_world->m_backupThread.start();
    QList<int> answers;
    // Each callback appends its error type, and 0 means no error: the list is {0} after the start
    // and {0, 0} after the stop.
    m_world->m_backup->start([&answers](Error e) { answers.append(e.type()); });
    QTRY_COMPARE_WITH_TIMEOUT(answers, QList<int>({0}), 20000);
    QVERIFY(m_world->m_backupManager->manager(1));

    // A failed upload reaches the error model through the bus manager's
    // queued signal.
    QObject *errors = m_world->m_backupManager->manager(Message::UploadError);
    QVERIFY(errors);
    UploadErrorManager::UploadError failed;
    failed.error = Error(Error::ConnectionError, QStringLiteral("refused"));
    failed.id = 12;
    failed.path = QStringLiteral("/home/anna/Docs/a.txt");
    // A queued call copies its argument and runs later in the thread of the receiving object. Qt
    // must know the argument's type for that; a result of false means that the call was not
    // queued.
    QVERIFY(QMetaObject::invokeMethod(errors,
                                      "addedError",
                                      Qt::QueuedConnection,
                                      Q_ARG(UploadErrorManager::UploadError, failed)));
    QTRY_COMPARE_WITH_TIMEOUT(m_world->m_uploadErrorModel->errorCount(Error::ConnectionError),
                              1,
                              5000);

    // The managers are stopped and their answer awaited before cleanupTestCase() destroys the
    // world.
    m_world->m_backup->stop([&answers](Error e) { answers.append(e.type()); });
    QTRY_COMPARE_WITH_TIMEOUT(answers, QList<int>({0, 0}), 20000);
    QCOMPARE(m_warnings->take(), QStringList());
}

// Tray, clipboard and message boxes need a full QApplication, which this macro creates when the
// widgets module is used.
QTEST_MAIN(TestWiringUi)
#include "tst_wiringui.moc"
