// The download queue window over the queue model, fed from a second thread
// by the job manager's signals connected by signature text as BackupManager
// connects them: each row's Abort or Clear button, rebuilt as rows come, go
// and complete; the clicks reaching the model and the job manager; a
// language change; an abort of a job the managers restore from the test
// service; screenshots under the test's home.
#include "download/downloadmanager.h"
#include "download/jobmanager.h"
#include "downloadbed.h"
#include "gui/models/downloadqueuemodel.h"
#include "gui/restore/downloadqueuewidget.h"
#include "gui/windowtesting.h"
#include "managers/messages/jobmanagermessage.h"
#include "restorebed.h"
#include "support/logcapture.h"
#include "support/modeltester.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTranslator>

#include <memory>

namespace {

// A second catalogue, held in memory: the window's texts in another language.
class GermanTexts : public QTranslator
{
public:
    QString translate(const char *context,
                      const char *source,
                      const char * = nullptr,
                      int = -1) const override
    {
        if (qstrcmp(context, "DownloadQueueWidget") != 0)
            return QString();
        if (qstrcmp(source, "Download queues") == 0)
            return QStringLiteral("Download-Warteschlangen");
        if (qstrcmp(source, "Below is a list of all the downloads you have started.") == 0)
            return QStringLiteral("Unten stehen alle Downloads, die Sie gestartet haben.");
        return QString();
    }
    bool isEmpty() const override { return false; }
};

DownloadJobDescription job(const QString &from)
{
    DownloadJobDescription description;
    description.uri = from;
    description.path = QStringLiteral("/home/anna/Restored");
    description.name = QStringLiteral("dljdb.1700000000.db");
    return description;
}

CountPair counts(int doneFiles, qint64 doneBytes, int files, qint64 bytes)
{
    return CountPair{Count(doneFiles, doneBytes), Count(files, bytes)};
}

} // namespace

class TestDownloadQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void buttonByCounts_data();
    void buttonByCounts();
    void rowsCompleteAndClear();
    void endedWithFailures();
    void refusals();
    void abortReachesTheJobManager();
    void abortEndToEnd();
    void languageChange();

private:
    // Links the model and the job manager by signature text, as
    // BackupManager links them.
    void link(Jobmanager *jobs);
    // Emits on the job manager's thread and waits until the model has it.
    void fromJobManager(const std::function<void(Jobmanager *)> &emitter);
    QWidget *editorAt(int row) const;
    QString buttonAt(int row) const;
    QPushButton *pushButtonAt(int row) const;

    QThread m_thread;
    Jobmanager *m_jobs = nullptr; // lives on m_thread
    RestoreBed::BusProbe m_bus;   // what m_jobs publishes
    std::unique_ptr<DownloadQueueModel> m_model;
    QPointer<DownloadQueueWidget> m_window;
};

void TestDownloadQueue::initTestCase()
{
    JobmanagerMessage::registerMetaTypes();
    Count::registerMetaTypes();
    m_thread.setObjectName(QStringLiteral("backup"));
    m_jobs = new Jobmanager(QDir::currentPath());
    m_jobs->addSubscriber(&m_bus);
    m_jobs->moveToThread(&m_thread);
    m_thread.start();
}

void TestDownloadQueue::cleanupTestCase()
{
    QMetaObject::invokeMethod(
        m_jobs,
        [this] { delete m_jobs; },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void TestDownloadQueue::init()
{
    m_model = std::make_unique<DownloadQueueModel>();
    TestSupport::attachModelTester(m_model.get());
    // Across threads.
    link(m_jobs);
    m_window = new DownloadQueueWidget(m_model.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestDownloadQueue::cleanup()
{
    delete m_window;
    disconnect(m_jobs, nullptr, m_model.get(), nullptr);
    m_model.reset();
}

void TestDownloadQueue::link(Jobmanager *jobs)
{
    QVERIFY(connect(jobs,
                    SIGNAL(started_download_queue(int, DownloadJobDescription, CountPair)),
                    m_model.get(),
                    SLOT(queue_started(int, DownloadJobDescription, CountPair))));
    QVERIFY(connect(jobs,
                    SIGNAL(updated_download_queue(int, CountPair)),
                    m_model.get(),
                    SLOT(queue_updated(int, CountPair))));
    QVERIFY(connect(jobs,
                    SIGNAL(completed_download_queue(int)),
                    m_model.get(),
                    SLOT(queue_completed(int))));
    QVERIFY(connect(m_model.get(), SIGNAL(abort_please(int)), jobs, SLOT(abortDownloadJob(int))));
}

void TestDownloadQueue::fromJobManager(const std::function<void(Jobmanager *)> &emitter)
{
    bool delivered = false;
    QMetaObject::invokeMethod(
        m_jobs,
        [&] {
            emitter(m_jobs);
            // Queued after the signals, so it arrives after them.
            QMetaObject::invokeMethod(
                m_model.get(),
                [&delivered] { delivered = true; },
                Qt::QueuedConnection);
        },
        Qt::BlockingQueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(delivered, 10000);
}

QWidget *TestDownloadQueue::editorAt(int row) const
{
    auto *view = m_window->findChild<QTableView *>(QStringLiteral("tableView"));
    return view->indexWidget(m_model->index(row, m_model->columnCount() - 1));
}

QPushButton *TestDownloadQueue::pushButtonAt(int row) const
{
    QWidget *editor = editorAt(row);
    return editor ? editor->findChild<QPushButton *>() : nullptr;
}

QString TestDownloadQueue::buttonAt(int row) const
{
    QPushButton *button = pushButtonAt(row);
    return button ? button->text() : QStringLiteral("<none>");
}

void TestDownloadQueue::buttonByCounts_data()
{
    QTest::addColumn<CountPair>("counts");
    QTest::addColumn<QString>("button");

    QTest::newRow("running") << counts(3, 300, 10, 1000) << "Abort";
    QTest::newRow("complete") << counts(10, 1000, 10, 1000) << "Clear";
    QTest::newRow("0 of 0 files and bytes") << counts(0, 0, 0, 0) << "Clear";
    QTest::newRow("files done, bytes not") << counts(10, 900, 10, 1000) << "Abort";
    QTest::newRow("bytes done, files not") << counts(9, 1000, 10, 1000) << "Abort";
}

// A row started while the window is open gets its button at once, by its
// counts.
void TestDownloadQueue::buttonByCounts()
{
    QFETCH(CountPair, counts);
    QFETCH(QString, button);

    fromJobManager([&](Jobmanager *jobs) {
        emit jobs->started_download_queue(7, job(QStringLiteral("/laptop/Documents")), counts);
    });
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(buttonAt(0), button);
    QCOMPARE(pushButtonAt(0)->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(pushButtonAt(0)->focusPolicy(), Qt::StrongFocus);
}

// A running and a complete row; the running one completes and its Abort
// turns into Clear at the next update; Clear removes a complete row.
void TestDownloadQueue::rowsCompleteAndClear()
{
    fromJobManager([](Jobmanager *jobs) {
        emit jobs->started_download_queue(1,
                                          job(QStringLiteral("/laptop/Documents")),
                                          counts(2, 2048, 5, 5120));
        emit jobs->started_download_queue(2,
                                          job(QStringLiteral("/laptop/Photos")),
                                          counts(3, 3072, 3, 3072));
    });
    QCOMPARE(buttonAt(0), QStringLiteral("Abort"));
    QCOMPARE(buttonAt(1), QStringLiteral("Clear"));
    m_window->resize(1073, 293);
    QVERIFY(
        WindowTesting::saveScreenshot(m_window, QStringLiteral("downloadqueue-running-complete")));

    const QPointer<QWidget> before = editorAt(0);
    fromJobManager([](Jobmanager *jobs) {
        emit jobs->updated_download_queue(1, counts(5, 5120, 5, 5120));
        emit jobs->completed_download_queue(1);
    });
    QCOMPARE(m_model->rowCount(), 2);
    QCOMPARE(buttonAt(0), QStringLiteral("Clear"));
    // Every rebuild replaces the editors.
    QTRY_VERIFY(!before);

    QTest::mouseClick(pushButtonAt(1), Qt::LeftButton);
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->index(0, 0).data().toInt(), 1);
    QCOMPARE(buttonAt(0), QStringLiteral("Clear"));
    QTest::mouseClick(pushButtonAt(0), Qt::LeftButton);
    QCOMPARE(m_model->rowCount(), 0);
}

// A job that ended with files it could not restore (a link in the way of
// its folder, say) is over: its row offers Clear, which takes it away, and
// not an Abort that nothing would ever answer.
void TestDownloadQueue::endedWithFailures()
{
    fromJobManager([](Jobmanager *jobs) {
        emit jobs->started_download_queue(5,
                                          job(QStringLiteral("/laptop/Docs")),
                                          counts(0, 0, 10, 58));
        emit jobs->completed_download_queue(5);
    });
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(buttonAt(0), QStringLiteral("Clear"));
    QTest::mouseClick(pushButtonAt(0), Qt::LeftButton);
    QCOMPARE(m_model->rowCount(), 0);

    // An abort that reaches a job already ended (the window showed its
    // Abort a moment before) takes its row away too.
    fromJobManager([](Jobmanager *jobs) {
        emit jobs->started_download_queue(6,
                                          job(QStringLiteral("/laptop/Docs")),
                                          counts(0, 0, 10, 58));
        emit jobs->completed_download_queue(6);
    });
    m_model->abort(6);
    QCOMPARE(m_model->rowCount(), 0);
}

// The model refuses to clear what it does not hold or what is not complete.
void TestDownloadQueue::refusals()
{
    fromJobManager([](Jobmanager *jobs) {
        emit jobs->started_download_queue(3,
                                          job(QStringLiteral("/laptop/Music")),
                                          counts(1, 10, 4, 40));
    });
    TestSupport::LogCapture log;
    m_model->clear(8);
    QCOMPARE(log.count(QStringLiteral("No such queue to clear : 8")), 1);
    m_model->clear(3);
    QCOMPARE(log.count(QStringLiteral("Cannot clear incomplete download : 3")), 1);
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(buttonAt(0), QStringLiteral("Abort"));
}

// A click on Abort: the model logs it and asks the job manager, on its own
// thread, to abort the job, which it tells the bus; its completion then takes
// the row away.
void TestDownloadQueue::abortReachesTheJobManager()
{
    fromJobManager([](Jobmanager *jobs) {
        emit jobs->started_download_queue(4,
                                          job(QStringLiteral("/laptop/Videos")),
                                          counts(1, 100, 9, 900));
    });
    TestSupport::LogCapture log;
    QSignalSpy asked(m_model.get(), &DownloadQueueModel::abort_please);
    QTest::mouseClick(pushButtonAt(0), Qt::LeftButton);
    QCOMPARE(log.count(QStringLiteral("Abort : 4 : /laptop/Videos")), 1);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).at(0).toInt(), 4);
    QTRY_VERIFY_WITH_TIMEOUT(m_bus.jobActions.contains(int(JobmanagerMessage::Abort)), 10000);

    fromJobManager([](Jobmanager *jobs) { emit jobs->completed_download_queue(4); });
    QCOMPARE(m_model->rowCount(), 0);
}

// A job the job manager and the download manager restore from the test
// service, its downloads held there: a click on its Abort is logged, the job
// manager tells the bus, the held download ends and no other file of the job
// is asked for.
void TestDownloadQueue::abortEndToEnd()
{
    ServiceFixture fixture;
    QVERIFY(fixture.start());
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("db"));
    Downloadmanager downloads(1, 0, db, Downloadmanager::Credentials());
    Jobmanager jobs(db);
    RestoreBed::BusProbe probe;
    downloads.addSubscriber(&jobs);
    jobs.addSubscriber(&downloads);
    jobs.addSubscriber(&probe);
    disconnect(m_jobs, nullptr, m_model.get(), nullptr);
    disconnect(m_model.get(), nullptr, m_jobs, nullptr);
    link(&jobs);
    QSignalSpy ended(&jobs, &Jobmanager::download_job_completed);
    downloads.start();
    jobs.start();
    const auto stop = qScopeGuard([&] {
        jobs.stop(false);
        downloads.stop(false);
    });

    QList<RestoreBed::File> rows;
    for (const DownloadBed::Remote &remote :
         DownloadBed::putHeld(fixture.service, QStringLiteral("q/"), 5, 900))
        rows.append(RestoreBed::row(remote.path.mid(QStringLiteral("/u/dev/").size()),
                                    remote.content.size(),
                                    DownloadBed::md5Of(remote.content)));
    jobs.addDownloadJob(RestoreBed::makeJob(db,
                                            dir.filePath(QStringLiteral("restore")),
                                            QStringLiteral("dljdb.1700000001.db"),
                                            rows));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.service.activeStalls(), 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(m_model->rowCount(), 1, 10000);
    QCOMPARE(buttonAt(0), QStringLiteral("Abort"));
    const int id = m_model->index(0, 0).data().toInt();

    TestSupport::LogCapture log;
    QTest::mouseClick(pushButtonAt(0), Qt::LeftButton);
    QCOMPARE(log.count(QStringLiteral("Abort : %1 : /u/dev").arg(id)), 1);
    QTRY_VERIFY_WITH_TIMEOUT(probe.jobActions.contains(int(JobmanagerMessage::Abort)), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.service.activeStalls(), 0, 60000);
    fixture.service.releaseStalls();
    QTRY_COMPARE_WITH_TIMEOUT(DownloadBed::rowsInState(db), 0, 60000);
    QCOMPARE(fixture.service.requestCount(), 1);
}

// A second catalogue retitles the window and its label; closing the window
// emits closed and deletes it.
void TestDownloadQueue::languageChange()
{
    auto *label = m_window->findChild<QLabel *>(QStringLiteral("descriptionLabel"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Download queues"));
    QCOMPARE(label->text(),
             QStringLiteral("Below is a list of all the downloads you have started."));

    GermanTexts german;
    QVERIFY(QCoreApplication::installTranslator(&german));
    QTRY_COMPARE(m_window->windowTitle(), QStringLiteral("Download-Warteschlangen"));
    QCOMPARE(label->text(),
             QStringLiteral("Unten stehen alle Downloads, die Sie gestartet haben."));
    QCoreApplication::removeTranslator(&german);
    QTRY_COMPARE(m_window->windowTitle(), QStringLiteral("Download queues"));

    QSignalSpy closed(m_window.data(), &DownloadQueueWidget::closed);
    m_window->close();
    QCOMPARE(closed.size(), 1);
    QTRY_VERIFY(!m_window);
}

QTEST_MAIN(TestDownloadQueue)
#include "tst_downloadqueue.moc"
