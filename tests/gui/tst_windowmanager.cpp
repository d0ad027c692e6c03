// The window manager over stand-in main windows that record what reaches
// them, made by a test factory; the real main window's factory for the fit
// to the screen; a stand-in account-information source whose deliveries the
// test runs. The screen is 1024×768 (QT_SCALE_FACTOR 0.78125 on the
// offscreen platform's 800×600).
#include "foundation/settings/mwsettings.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/mainwindowinterface.h"
#include "gui/mountpointcreatedialog.h"
#include "gui/windowmanager.h"
#include "mainwindowfixture.h"
#include "windowtesting.h"

#include <QApplication>
#include <QHideEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

namespace {

// What reached the stand-in windows, kept apart from them so that a test
// can see that nothing reached a window after it was closed.
struct Record
{
    int built = 0;
    int accountFullDialogs = 0;
    QStringList calls; // "<window number>:<call>"
};

class StandInWindow : public MainWindowInterface
{
    Q_OBJECT

public:
    StandInWindow(Record *record, int number)
        : m_record(record)
        , m_number(number)
    {}

    void setPauseButton(bool enabled, const QString &text) override
    {
        note(QStringLiteral("pause %1 %2").arg(enabled).arg(text));
    }
    void forceUpdate(const QString &text, const QString &informativeText) override
    {
        note(QStringLiteral("force %1|%2").arg(text, informativeText));
    }
    void setEmail(const QString &email) override { note(QStringLiteral("email ") + email); }
    void showAccountFullDialog() override { ++m_record->accountFullDialogs; }
    void sync_toggle_result(Error error) override
    {
        note(QStringLiteral("toggled %1").arg(int(error.type())));
    }
    void move_sync_result(Error error) override
    {
        note(QStringLiteral("moved %1").arg(int(error.type())));
    }
    void syncFolderLocationChange(const QString &path) override
    {
        note(QStringLiteral("location ") + path);
    }
    void AccountInfoChanged(Mivra::AccountInfo) override {}
    void ApplicationPaused() override {}
    void ApplicationResumed() override {}

    int hides = 0;

protected:
    void hideEvent(QHideEvent *event) override
    {
        ++hides;
        MainWindowInterface::hideEvent(event);
    }

private:
    void note(const QString &call)
    {
        m_record->calls.append(QStringLiteral("%1:%2").arg(m_number).arg(call));
    }

    Record *m_record;
    int m_number;
};

// The account information as the window manager sees it: callbacks kept
// until the test delivers, as accountinfo runs them once and forgets them.
struct AccountStandIn
{
    QList<std::function<void()>> pending;
    QString email = QStringLiteral("ann@example.com");

    WindowManager::AccountSource source()
    {
        return {[this](std::function<void()> callback) { pending.append(std::move(callback)); },
                [this] {
                    return email;
                }};
    }
    void deliver()
    {
        const auto callbacks = pending;
        pending.clear();
        for (const auto &callback : callbacks)
            callback();
    }
};

// Emits the backup manager's new-name request from a thread of its own.
class NameRequester : public QObject
{
    Q_OBJECT

signals:
    void new_name_please(QString path,
                         QString defaultname,
                         QString reason,
                         std::function<void(QString, QString)> answer);
};

} // namespace

class TestWindowManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void screenIsTheTestOne();
    void showingBuildsOnceAndRepeatsTheSteps();
    void fit_data();
    void fit();
    void minimized_data();
    void minimized();
    void closing_data();
    void closing();
    void stopWithoutWindow();
    void relays_data();
    void relays();
    void forwardsToTheWindow();
    void newNameFromAnotherThread();
    void realWindowFit();

private:
    StandInWindow *window() const { return static_cast<StandInWindow *>(m_manager->mainWindow()); }

    Record m_record;
    AccountStandIn m_account;
    std::unique_ptr<WindowManager> m_manager;
    QSize m_initialSize{700, 500};
};

void TestWindowManager::initTestCase()
{
    qRegisterMetaType<std::function<void(QString, QString)>>(
        "std::function<void(QString,QString)>");
}

void TestWindowManager::init()
{
    m_record = Record();
    m_account = AccountStandIn();
    m_initialSize = QSize(700, 500);
    m_manager =
        std::make_unique<WindowManager>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    m_manager->setWindowFactory([this](const MainWindowInterface::Models &) {
        auto *made = new StandInWindow(&m_record, ++m_record.built);
        made->resize(m_initialSize);
        return made;
    });
    m_manager->setAccountSource(m_account.source());
}

void TestWindowManager::cleanup()
{
    m_manager.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestWindowManager::screenIsTheTestOne()
{
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1024, 768));
}

// Two showings build one window and run the later steps twice; the forced
// update and the attribute push only once they apply, and each showing
// refreshes the e-mail once.
void TestWindowManager::showingBuildsOnceAndRepeatsTheSteps()
{
    QSignalSpy pushes(m_manager.get(), &WindowManager::please_push_intercom);
    QVERIFY(!MWSettings::instance()->isSetupCompleted());

    m_manager->showMainWindow();
    m_manager->showMainWindow();
    QCOMPARE(m_record.built, 1);
    QVERIFY(window()->isVisible());
    QCOMPARE(m_record.accountFullDialogs, 2);
    QVERIFY(m_record.calls.isEmpty()); // no forced update, no e-mail
    QCOMPARE(pushes.size(), 0);
    QVERIFY(m_account.pending.isEmpty());

    // An empty text is no forced update.
    m_manager->setForcedUpdateMessage(QString(), QStringLiteral("ignored"));
    m_manager->showMainWindow();
    QVERIFY(m_record.calls.isEmpty());

    m_manager->setForcedUpdateMessage(QStringLiteral("Client requires update"),
                                      QStringLiteral("Please update."));
    MWSettings::instance()->setupCompleted();
    m_manager->showMainWindow();
    m_manager->showMainWindow();
    QCOMPARE(m_record.built, 1);
    QCOMPARE(m_record.accountFullDialogs, 5);
    QCOMPARE(pushes.size(), 2);
    QCOMPARE(m_account.pending.size(), 2);
    m_account.deliver();
    QCOMPARE(m_record.calls,
             QStringList({"1:force Client requires update|Please update.",
                          "1:force Client requires update|Please update.",
                          "1:email ann@example.com",
                          "1:email ann@example.com"}));
    // Delivered once: a later delivery runs nothing of them.
    m_account.deliver();
    QCOMPARE(m_record.calls.size(), 4);
}

void TestWindowManager::fit_data()
{
    QTest::addColumn<QSize>("initial");
    QTest::addColumn<QSize>("fitted");
    QTest::newRow("too tall") << QSize(800, 1000) << QSize(800, 700);
    QTest::newRow("too wide") << QSize(1100, 600) << QSize(1000, 600);
    QTest::newRow("both") << QSize(1250, 900) << QSize(950, 700);
    QTest::newRow("exactly the screen") << QSize(1024, 768) << QSize(1024, 768);
    QTest::newRow("smaller") << QSize(640, 480) << QSize(640, 480);
}

// Too large a window shrinks by 100 pixels at a time until it fits; one
// that fits keeps its size. Again at the second showing.
void TestWindowManager::fit()
{
    QFETCH(QSize, initial);
    QFETCH(QSize, fitted);
    m_initialSize = initial;
    m_manager->showMainWindow();
    QCOMPARE(window()->size(), fitted);
    window()->resize(initial);
    m_manager->showMainWindow();
    QCOMPARE(window()->size(), fitted);
}

void TestWindowManager::minimized_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("after");
    QTest::newRow("minimized alone") << int(Qt::WindowMinimized) << int(Qt::WindowActive);
    QTest::newRow("minimized and maximized") << int(Qt::WindowMinimized | Qt::WindowMaximized)
                                             << int(Qt::WindowMinimized | Qt::WindowMaximized);
    QTest::newRow("normal") << int(Qt::WindowNoState) << int(Qt::WindowNoState);
}

// The second showing restores a window minimized alone; a window minimized
// from the maximized state keeps it. Either way it is shown and raised.
void TestWindowManager::minimized()
{
    QFETCH(int, state);
    QFETCH(int, after);
    m_manager->showMainWindow();
    window()->setWindowState(Qt::WindowStates(state));
    m_manager->showMainWindow();
    QCOMPARE(int(window()->windowState() & ~Qt::WindowActive), after & ~Qt::WindowActive);
    if (state == Qt::WindowMinimized)
        QVERIFY(!window()->isMinimized());
    QVERIFY(window()->isVisible());
}

void TestWindowManager::closing_data()
{
    QTest::addColumn<bool>("byUser");
    QTest::addColumn<bool>("hiddenFirst");
    QTest::newRow("user close") << true << false;
    QTest::newRow("stop") << false << false;
    QTest::newRow("stop of a hidden window") << false << true;
}

// A closed window is deleted (a hidden one without another hide); what
// arrives afterwards touches nothing, a late e-mail callback included, and
// the next showing builds a new window that gets what is set now.
void TestWindowManager::closing()
{
    QFETCH(bool, byUser);
    QFETCH(bool, hiddenFirst);
    MWSettings::instance()->setupCompleted();
    m_manager->showMainWindow();
    QPointer<StandInWindow> first = window();
    QCOMPARE(m_account.pending.size(), 1);
    if (hiddenFirst)
        first->hide();
    const int hides = first->hides;

    if (byUser)
        emit first->windowClosedByUser();
    else
        m_manager->stop();
    QVERIFY(!m_manager->mainWindow());
    QCOMPARE(first->hides, hiddenFirst ? hides : hides + 1);
    QVERIFY(first->isHidden());
    // Not deleted yet: still never touched.
    m_account.deliver();
    m_manager->setPauseButton(true, QStringLiteral("Pause"));
    m_manager->sync_toggle_result(Error());
    m_manager->move_sync_result(Error());
    MWSettings::instance()->setSyncLocalLocation(QStringLiteral("/home/ann/Sync"));
    QTRY_VERIFY(first.isNull());
    QVERIFY(m_record.calls.isEmpty());

    m_manager->setForcedUpdateMessage(QStringLiteral("Update"), QStringLiteral("now"));
    m_manager->showMainWindow();
    QCOMPARE(m_record.built, 2);
    QVERIFY(window()->isVisible());
    m_account.deliver();
    QCOMPARE(m_record.calls, QStringList({"2:force Update|now", "2:email ann@example.com"}));
}

void TestWindowManager::stopWithoutWindow()
{
    // A box the program opened without a parent, still open as it ends, is
    // closed and deleted with the stop; a window it keeps is left alone.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning,
                                                QStringLiteral("Mivra"),
                                                QStringLiteral("The folder cannot be listed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    QWidget kept;
    kept.show();
    m_manager->stop();
    QTRY_VERIFY(box.isNull());
    QVERIFY(kept.isVisible());

    m_manager->stop();
    QCOMPARE(m_record.built, 0);
    QVERIFY(!m_manager->mainWindow());
    // And twice after a window went.
    m_manager->showMainWindow();
    m_manager->stop();
    m_manager->stop();
    QCOMPARE(m_record.built, 1);
}

void TestWindowManager::relays_data()
{
    QTest::addColumn<QString>("signalName");
    QTest::newRow("pause") << "paused_clicked";
    QTest::newRow("sync switch") << "sync_toggled";
    QTest::newRow("sync folder move") << "move_sync_to";
    QTest::newRow("restore job") << "download_job_started";
    QTest::newRow("forced update") << "update_button_clicked";
    QTest::newRow("close") << "windowClosedByUser";
}

// Each of the window's signals reaches its receiver once, with its values.
void TestWindowManager::relays()
{
    QFETCH(QString, signalName);
    m_manager->showMainWindow();
    StandInWindow *shown = window();
    QSignalSpy paused(m_manager.get(), &WindowManager::paused_toggled);
    QSignalSpy toggled(m_manager.get(), &WindowManager::sync_toggled);
    QSignalSpy moved(m_manager.get(), &WindowManager::move_sync_to);
    QSignalSpy jobs(m_manager.get(), &WindowManager::download_job_started);
    QSignalSpy updates(m_manager.get(), &WindowManager::update_button_clicked);
    QSignalSpy closes(m_manager.get(), &WindowManager::userRequestedClose);
    DownloadJobDescription job;
    job.path = QStringLiteral("/home/ann/restore");
    if (signalName == "paused_clicked")
        emit shown->paused_clicked();
    else if (signalName == "sync_toggled")
        emit shown->sync_toggled(true);
    else if (signalName == "move_sync_to")
        emit shown->move_sync_to(QStringLiteral("/media/disk"));
    else if (signalName == "download_job_started")
        emit shown->download_job_started(job);
    else if (signalName == "update_button_clicked")
        emit shown->update_button_clicked();
    else
        emit shown->windowClosedByUser();

    QCOMPARE(paused.size(), signalName == "paused_clicked" ? 1 : 0);
    QCOMPARE(toggled.size(), signalName == "sync_toggled" ? 1 : 0);
    QCOMPARE(moved.size(), signalName == "move_sync_to" ? 1 : 0);
    QCOMPARE(jobs.size(), signalName == "download_job_started" ? 1 : 0);
    QCOMPARE(updates.size(), signalName == "update_button_clicked" ? 1 : 0);
    // The close deletes the window; it never ends the program.
    QCOMPARE(closes.size(), 0);
    QCOMPARE(m_manager->mainWindow() == nullptr, signalName == "windowClosedByUser");
    if (!toggled.isEmpty())
        QCOMPARE(toggled.first().first().toBool(), true);
    if (!moved.isEmpty())
        QCOMPARE(moved.first().first().toString(), QStringLiteral("/media/disk"));
    if (!jobs.isEmpty())
        QCOMPARE(jobs.first().first().value<DownloadJobDescription>().path, job.path);
}

// The application's results and state changes reach the window.
void TestWindowManager::forwardsToTheWindow()
{
    // Before any window they are dropped.
    m_manager->setPauseButton(false, QStringLiteral("Pausing..."));
    m_manager->sync_toggle_result(Error(Error::InvalidState, QString()));
    m_manager->showMainWindow();
    QVERIFY(m_record.calls.isEmpty());

    m_manager->setPauseButton(false, QStringLiteral("Resuming..."));
    m_manager->sync_toggle_result(Error(Error::InvalidState, QString()));
    m_manager->move_sync_result(Error());
    MWSettings::instance()->setSyncLocalLocation(QStringLiteral("/home/ann/Elsewhere"));
    QCOMPARE(m_record.calls,
             QStringList({"1:pause 0 Resuming...",
                          QStringLiteral("1:toggled %1").arg(int(Error::InvalidState)),
                          "1:moved 0",
                          "1:location /home/ann/Elsewhere"}));
}

// The backup thread's request arrives queued and opens the dialog, whose
// answer reaches the request's callback.
void TestWindowManager::newNameFromAnotherThread()
{
    QThread thread;
    NameRequester requester;
    requester.moveToThread(&thread);
    connect(&requester,
            &NameRequester::new_name_please,
            m_manager.get(),
            &WindowManager::mountpoint_new_name);
    thread.start();
    QStringList answers;
    QMetaObject::invokeMethod(
        &requester,
        [&requester, &answers, guiThread = QThread::currentThread()] {
            emit requester.new_name_please(QStringLiteral("/home/ann/Photos"),
                                           QStringLiteral("Photos"),
                                           QStringLiteral("The name is taken"),
                                           [&answers, guiThread](QString path, QString name) {
                                               if (QThread::currentThread() == guiThread)
                                                   answers.append(path + "|" + name);
                                           });
        },
        Qt::QueuedConnection);
    MountpointCreateDialog *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog =
                                  [] {
                                      for (QWidget *top : QApplication::topLevelWidgets())
                                          if (auto *found =
                                                  qobject_cast<MountpointCreateDialog *>(top))
                                              return found;
                                      return static_cast<MountpointCreateDialog *>(nullptr);
                                  }())
                                 != nullptr,
                             10000);
    thread.quit();
    thread.wait();
    QVERIFY(dialog->isVisible());
    auto *input = dialog->findChild<QLineEdit *>(QStringLiteral("input"));
    QVERIFY(input);
    input->clear();
    QTest::keyClicks(input, QStringLiteral("Holiday photos"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("submitButton")),
                      Qt::LeftButton);
    QCOMPARE(answers, QStringList{"/home/ann/Photos|Holiday photos"});
}

// The real main window through its factory: too tall for the screen, it
// comes back 100 pixels at a time.
void TestWindowManager::realWindowFit()
{
    MainWindowTesting::FakeState state;
    MainWindowTesting::Models models;
    // A running client: no start-up overlay holds the window's size.
    MWSettings::instance()->setStartupMode(StartupMode::Done);
    WindowManager manager(&models.uploads,
                          &models.uploadErrors,
                          &models.folders,
                          &models.downloads,
                          &models.downloadQueue,
                          &models.transforms);
    manager.setWindowFactory(mwGui::factory());
    manager.showMainWindow();
    MainWindowInterface *shown = manager.mainWindow();
    QVERIFY(qobject_cast<mwGui *>(shown));
    QVERIFY(shown->isVisible());
    const QSize first = shown->size();
    QVERIFY(first.width() <= 1024 && first.height() <= 768);

    shown->resize(first.width(), 1000);
    QCOMPARE(shown->height(), 1000);
    manager.showMainWindow();
    QCOMPARE(manager.mainWindow(), shown);
    QCOMPARE(shown->size(), QSize(first.width(), 700));
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    // The layout follows the new size in the event loop.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(WindowTesting::saveRendered(shown, QStringLiteral("mainwindow-fitted-1024x768")));
}

QTEST_MAIN(TestWindowManager)
#include "tst_windowmanager.moc"
