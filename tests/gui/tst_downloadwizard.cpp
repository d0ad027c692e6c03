// The download wizard over the Browse model, with the changelog parser and
// its committer against the test service: what a selection asks the service
// for and which rows it gives, the checks of the restore folder, Start
// handing the job through the window manager to the backup side, Cancel and
// Escape dropping it, and screenshots of its states.
#include "backuprecorders.h"
#include "download/browse/mwfolder.h"
#include "download/browse/treeitem.h"
#include "download/browse/treemodel.h"
#include "download/jobmanager.h"
#include "download/listingfixtures.h"
#include "downloadbed.h"
#include "foundation/appdata.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/text.h"
#include "gui/restore/mwdownloadwizardcontinue.h"
#include "gui/windowmanager.h"
#include "gui/windowtesting.h"
#include "managers/backupmanager.h"
#include "mftp/clientidentity.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/servicefixture.h"
#include "restorebed.h"
#include "support/logcapture.h"
#include "support/modeltester.h"
#include "support/sqliteprogram.h"
#include "support/testpaths.h"
#include "support/threadnames.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QXmlStreamReader>

#include <memory>

using TestSupport::Fault;

namespace {

const QString DocsPath = QStringLiteral("/anna/Desk/Docs");
const qint64 MiB = 1024 * 1024;
const qint64 GiB = 1024 * MiB;

using ListingFixtures::read;

// A file of a folder listing, its current revision of that number.
QByteArray fileXml(const QString &name, int revision, qint64 size, bool deleted = false)
{
    return "<file name=\"" + name.toUtf8() + "\"" + (deleted ? " deleted=\"yes\"" : "")
           + "><currentRevision><number>" + QByteArray::number(revision)
           + "</number><state>COMPLETED</state><size>" + QByteArray::number(size) + "</size><md5>"
           + QByteArray(32, char('a' + revision)) + "</md5></currentRevision></file>";
}

// A file as the service lists it: its current revision, then the earlier
// ones, newest first, with their times and MD5s.
QByteArray servedFileXml(const QString &name,
                         const QList<TestSupport::RemoteTree::Revision> &revisions,
                         bool deleted = false)
{
    QByteArray xml =
        "<file name=\"" + name.toUtf8() + "\"" + (deleted ? " deleted=\"yes\"" : "") + ">";
    for (int i = revisions.size() - 1; i >= 0; --i) {
        const TestSupport::RemoteTree::Revision &revision = revisions.at(i);
        const QByteArray element = i == revisions.size() - 1 ? "currentRevision" : "revision";
        xml += "<" + element + "><number>" + QByteArray::number(revision.number)
               + "</number><state>COMPLETED</state><created>"
               + TestSupport::RemoteTree::serviceTime(revision.created) + "</created><modified>"
               + TestSupport::RemoteTree::serviceTime(revision.modified) + "</modified><size>"
               + QByteArray::number(revision.size) + "</size><md5>" + revision.md5 + "</md5></"
               + element + ">";
    }
    return xml + "</file>";
}

// The change log of Docs with one 1-byte file "b.txt".
QByteArray docsChangeLog()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<changelog><path>" + DocsPath.toUtf8()
           + "</path><files>\n<file name=\"b.txt\"><path>" + DocsPath.toUtf8()
           + "</path><number>1</number><state>COMPLETED</state><size>1</size><md5>"
           + QByteArray(32, '1') + "</md5></file>\n</files></changelog>\n";
}

// The job manager of the backup side, recording every job it is given
// before it takes it itself: BackupManager calls the slot by its name.
class RecordingJobmanager : public Jobmanager
{
    Q_OBJECT

public:
    using Jobmanager::Jobmanager;

    QList<DownloadJobDescription> given() const
    {
        QMutexLocker lock(&m_mutex);
        return m_given;
    }

public slots:
    void addDownloadJob(DownloadJobDescription job)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_given.append(job);
        }
        Jobmanager::addDownloadJob(job);
    }

private:
    mutable QMutex m_mutex; // guards m_given: recorded on the backup thread
    QList<DownloadJobDescription> m_given;
};

// The backup side on a thread of its own, recording managers but for the
// job manager, and the window manager that relays a wizard's job to it;
// stopped and ended however the test ends.
struct BackupSide
{
    RecordingFactories factories;
    RecordingState state;
    QPointer<RecordingJobmanager> jobs;
    std::unique_ptr<BackupManager> manager;
    QThread thread;
    WindowManager windows{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

    // The wizard's job travels as the main window's relay would send it.
    void follow(mwDownloadWizardContinue *wizard)
    {
        QObject::connect(wizard,
                         &mwDownloadWizardContinue::download_job_started,
                         &windows,
                         &WindowManager::download_job_started);
    }

    bool start()
    {
        BackupFactories made = factories.factories();
        made.jobManager = [this](const QString &dir) {
            auto *jobManager = new RecordingJobmanager(dir);
            jobs = jobManager;
            return jobManager;
        };
        manager = std::make_unique<BackupManager>(nullptr, nullptr, nullptr, nullptr, &state, made);
        QObject::connect(&windows,
                         &WindowManager::download_job_started,
                         manager.get(),
                         &BackupManager::download_job_started);
        thread.start();
        manager->moveToThread(&thread);
        QSignalSpy started(manager.get(), &BackupManager::started);
        QMetaObject::invokeMethod(manager.get(), "prepare", Qt::QueuedConnection);
        QMetaObject::invokeMethod(manager.get(), "start", Qt::QueuedConnection);
        return started.wait(30000) && jobs;
    }

    ~BackupSide()
    {
        if (manager) {
            QSignalSpy stopped(manager.get(), &BackupManager::stopped);
            QMetaObject::invokeMethod(manager.get(), "stop", Qt::QueuedConnection);
            stopped.wait(30000);
        }
        thread.quit();
        thread.wait();
    }
};

} // namespace

class TestDownloadWizard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void selection();
    void cutChangeLog();
    void warnings();
    void startWaitsForTheJob();
    void waitsForTheFolderList();
    void locations_data();
    void locations();
    void typing_data();
    void typing();
    void folderDialog_data();
    void folderDialog();
    void start();
    void cancel_data();
    void cancel();
    void cancelWhilePreparing();
    void restoreEndToEnd();

private:
    QModelIndex rowNamed(const QModelIndex &parent, const QString &name) const;
    QModelIndex trashRow() const;
    // Opens the wizard over the stand-in main window on the rows, as the
    // main window does.
    mwDownloadWizardContinue *open(const QModelIndexList &rows);
    void setLocation(const QString &location);
    QString shown(const char *name) const;
    QPushButton *startButton() const;
    bool ready() const
    {
        return shown("statusLabelValueHeader") == QLatin1String("Ready To Download!");
    }
    QStringList jobFiles() const;
    // The job manager's list of jobs, where the backup side keeps its data.
    static QString jobList() { return app_data_dir() + QStringLiteral("/db/jobs.db"); }
    int changeLogRequests() const;
    // After Start or Cancel: the parser and its committer have ended, so the
    // job file is closed (or removed).
    bool parserGone() const;

    ServiceFixture m_fixture;
    MNetworkAccessManager m_network;
    QTranslator m_english;
    QTemporaryDir m_dir;
    std::unique_ptr<treeModel> m_model;
    std::unique_ptr<QWidget> m_window; // stands for the main window
    QPointer<mwDownloadWizardContinue> m_wizard;
    qint64 m_free = 100 * GiB; // what the wizard's free space reader answers
    QModelIndex m_docs, m_parentLink, m_big, m_olderRevision, m_gone;
};

void TestDownloadWizard::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_fixture.start());
    // The development edition's service host is 127.0.0.1 at this port.
    qputenv("MIVRA_DEV_PORT", QByteArray::number(m_fixture.service.port()));
    MWSettings::instance()->setUname(QStringLiteral("anna"));
    QVERIFY(MWSettings::instance()->serverUrl().startsWith(m_fixture.base()));
    ClientIdentity::set(QStringLiteral("cid"), QStringLiteral("sid"), QStringLiteral("Laptop"));
    QVERIFY(m_english.load(qEnvironmentVariable("MIVRA_EN_CATALOGUE")));
    QCoreApplication::installTranslator(&m_english);
    Log::setRootLevel(static_cast<int>(Log::Level::Trace));
    for (const char *folder : {"good", "Sync/inner", "Sync2", "chosen"})
        QVERIFY(QDir(m_dir.path()).mkpath(QLatin1String(folder)));
}

void TestDownloadWizard::init()
{
    m_fixture.reset();
    m_fixture.service.clearHandlers();
    m_fixture.service.tree().clear();
    m_fixture.service.tree().addMountpoint(DocsPath);
    m_fixture.service.tree().addFolder(DocsPath + QStringLiteral("/Über"));
    TestSupport::RemoteTree::File file;
    file.md5 = QByteArray(32, '1');
    file.size = 300;
    m_fixture.service.tree().addFile(DocsPath + QStringLiteral("/Über/café.txt"), file);
    file.size = 200;
    m_fixture.service.tree().addFile(DocsPath + QStringLiteral("/b.txt"), file);
    QDir(app_data_dir() + QStringLiteral("/db/jobs")).removeRecursively();
    QFile::remove(jobList());
    MWSettings::instance()->setSyncLocalLocation(m_dir.filePath(QStringLiteral("Sync")));
    MWSettings::instance()->setLastDownloadLocation(m_dir.filePath(QStringLiteral("good")));
    m_free = 100 * GiB;

    const MWFolder userListing = ListingFixtures::readFile("browse-user-listing.xml");
    m_model = std::make_unique<treeModel>(&m_network, &userListing);
    TestSupport::attachModelTester(m_model.get());

    // Desk: the folder Docs and the folder Notes with a 1,000,000-byte file
    // and a file of two revisions; the Trash with a deleted file.
    const QModelIndex desk = rowNamed(QModelIndex(), QStringLiteral("Desk"));
    m_model->updateFolder(m_model->itemAt(desk),
                          desk,
                          read("<folder name=\"Desk\"><folders><folder name=\"Docs\"/>"
                               "<folder name=\"Notes\"/></folders></folder>"));
    m_docs = rowNamed(desk, QStringLiteral("Docs"));
    m_parentLink = rowNamed(desk, QStringLiteral(".."));
    const QModelIndex notes = rowNamed(desk, QStringLiteral("Notes"));
    m_model->updateFolder(m_model->itemAt(notes),
                          notes,
                          read("<folder name=\"Notes\"><files>" + fileXml("big.bin", 4, 1000000)
                               + fileXml("plan.txt", 2, 20) + "</files></folder>"));
    m_big = rowNamed(notes, QStringLiteral("big.bin"));
    const QModelIndex plan = rowNamed(notes, QStringLiteral("plan.txt"));
    m_model->updateFolder(
        m_model->itemAt(plan),
        plan,
        read("<file name=\"plan.txt\"><currentRevision><number>2</number><state>COMPLETED"
             "</state><size>20</size><md5>"
             + QByteArray(32, '2')
             + "</md5></currentRevision><revision><number>1</number><state>COMPLETED"
               "</state><size>10</size><md5>"
             + QByteArray(32, '3') + "</md5></revision></file>"));
    for (int row = 0; row < m_model->rowCount(plan); ++row) {
        const QModelIndex revision = m_model->index(row, 0, plan);
        if (m_model->itemAt(revision)->revisionNumber() == 1)
            m_olderRevision = revision;
    }
    const QModelIndex trash = trashRow();
    m_model->updateFolder(m_model->itemAt(trash),
                          trash,
                          read("<folder name=\"Trash\"><files>" + fileXml("gone.txt", 5, 7, true)
                               + "</files></folder>"));
    m_gone = rowNamed(trash, QStringLiteral("gone.txt"));
    QVERIFY(m_docs.isValid() && m_parentLink.isValid() && m_big.isValid());
    QVERIFY(m_olderRevision.isValid() && m_gone.isValid());

    m_window = std::make_unique<QWidget>();
    m_window->resize(1000, 700);
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
}

void TestDownloadWizard::cleanup()
{
    delete m_wizard;
    m_window.reset();
    m_model.reset();
    // The parsers end on their threads; none may outlive its test function.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 0, 30000);
}

QModelIndex TestDownloadWizard::rowNamed(const QModelIndex &parent, const QString &name) const
{
    for (int row = 0; row < m_model->rowCount(parent); ++row) {
        const QModelIndex index = m_model->index(row, 0, parent);
        if (index.data().toString() == name)
            return index;
    }
    return QModelIndex();
}

QModelIndex TestDownloadWizard::trashRow() const
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row, 0);
        if (m_model->itemAt(index)->kind() == TrashKind)
            return index;
    }
    return QModelIndex();
}

mwDownloadWizardContinue *TestDownloadWizard::open(const QModelIndexList &rows)
{
    m_wizard = new mwDownloadWizardContinue(m_model.get(), rows, m_window->size(), m_window.get());
    m_wizard->setFreeSpaceReader([this](const QString &) { return m_free; });
    m_wizard->setFolderList({});
    m_wizard->prepare();
    m_wizard->show();
    return m_wizard;
}

void TestDownloadWizard::setLocation(const QString &location)
{
    auto *edit = m_wizard->findChild<QLineEdit *>(QStringLiteral("choseLocationUri"));
    edit->setText(location);
    emit edit->editingFinished();
}

QString TestDownloadWizard::shown(const char *name) const
{
    const QLabel *label = m_wizard ? m_wizard->findChild<QLabel *>(QLatin1String(name)) : nullptr;
    return label ? label->text() : QString();
}

QPushButton *TestDownloadWizard::startButton() const
{
    return m_wizard->findChild<QPushButton *>(QStringLiteral("startDownloadButton"));
}

QStringList TestDownloadWizard::jobFiles() const
{
    return QDir(app_data_dir() + QStringLiteral("/db/jobs"))
        .entryList({QStringLiteral("dljdb.*.db.db")}, QDir::Files);
}

int TestDownloadWizard::changeLogRequests() const
{
    int count = 0;
    for (const TestSupport::RecordedRequest &request : m_fixture.service.requests()) {
        if (request.query().queryItemValue(QStringLiteral("mode")) == QLatin1String("changelog"))
            ++count;
    }
    return count;
}

bool TestDownloadWizard::parserGone() const
{
    return QTest::qWaitFor(
        [] {
            return TestSupport::threadsNamed(QStringLiteral("MDownloadParser")) == 0
                   && TestSupport::threadsNamed(QStringLiteral("DownloadJobComitter")) == 0;
        },
        30000);
}

// A folder, a file, an older revision, a deleted file under the Trash and
// the ".." row: one change log request for the folder, rows for the three
// files as they are, the ".." row left out.
void TestDownloadWizard::selection()
{
    TestSupport::LogCapture log;
    open({m_docs, m_big, m_olderRevision, m_gone, m_parentLink});
    QTRY_VERIFY_WITH_TIMEOUT(ready(), 60000);
    QCOMPARE(shown("statusLabelValue"), QStringLiteral("5 files - %1").arg(format_size(1000517)));
    QVERIFY(startButton()->isEnabled());

    const auto requests = m_fixture.service.requests();
    QCOMPARE(requests.size(), 1);
    const TestSupport::RecordedRequest &request = requests.first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(QString::fromUtf8(request.path), QStringLiteral("/mfs") + DocsPath);
    QCOMPARE(request.query().queryItemValue(QStringLiteral("mode")), QStringLiteral("changelog"));
    QCOMPARE(request.header("x-mftp-version"), QByteArray("2.4"));
    QCOMPARE(request.header("X-MivraAPIVersion"), QByteArray("2.2"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
    QCOMPARE(log.count(QStringLiteral("Including deleted file anna/Mivra/Trash/gone.txt")), 1);

    QSignalSpy started(m_wizard.data(), &mwDownloadWizardContinue::download_job_started);
    QTest::mouseClick(startButton(), Qt::LeftButton);
    // Handed on once the parser has closed the job's file.
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 30000);
    const auto job = started.first().first().value<DownloadJobDescription>();
    QVERIFY(parserGone());
    QCOMPARE(job.files, 5);
    QCOMPARE(job.bytes, qint64(1000517));
    QCOMPARE(TestSupport::sqlite3(job.databasepath,
                                  QStringLiteral("SELECT relativeuri, uri, revision, bytes FROM "
                                                 "files ORDER BY relativeuri;")),
             QStringLiteral("Docs/b.txt|/anna/Desk/Docs/b.txt|1|200\n"
                            "Docs/Über/café.txt|/anna/Desk/Docs/Über/café.txt|1|300\n"
                            "big.bin|/anna/Desk/Notes/big.bin|4|1000000\n"
                            "gone.txt|/anna/Mivra/Trash/gone.txt|5|7\n"
                            "plan.txt|/anna/Desk/Notes/plan.txt|1|10"));
}

// A change log cut off mid-reply: the panel names the folder and the
// error, and Start stays disabled however good the folder.
void TestDownloadWizard::cutChangeLog()
{
    m_fixture.service.setFault(QStringLiteral("/mfs") + DocsPath,
                               Fault::truncatedBody(docsChangeLog(), 90));
    open({m_docs});
    const QString prefix = QStringLiteral("Could not list %1: ").arg(DocsPath);
    QTRY_VERIFY_WITH_TIMEOUT(shown("statusLabelValue").startsWith(prefix), 60000);
    QVERIFY2(shown("statusLabelValue").size() > prefix.size(),
             qPrintable(shown("statusLabelValue")));
    setLocation(m_dir.filePath(QStringLiteral("good")));
    QVERIFY(!startButton()->isEnabled());
    QVERIFY(!ready());
}

// Names the parser refused reach the panel's log; a name that is fine on
// Linux ("a:b.txt") is neither changed nor counted.
void TestDownloadWizard::warnings()
{
    m_fixture.service.setHandler("GET", QStringLiteral("/mfs") + DocsPath, [](const auto &) {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<changelog><path>"
                         + DocsPath.toUtf8() + "</path><files>\n";
        for (const char *name : {"a:b.txt", ".."})
            xml += "<file name=\"" + QByteArray(name) + "\"><path>" + DocsPath.toUtf8()
                   + "</path><number>1</number><state>COMPLETED</state><size>3</size><md5>"
                   + QByteArray(32, '1') + "</md5></file>\n";
        return TestSupport::Reply::ok(xml + "</files></changelog>\n");
    });
    TestSupport::LogCapture log;
    open({m_docs});
    QTRY_VERIFY_WITH_TIMEOUT(ready(), 60000);
    QCOMPARE(log.count(QStringLiteral("Unable to create 1 files locally. Or fixed 0 paths")), 1);
    QCOMPARE(log.count(QStringLiteral("Replaced character")), 0);
    QCOMPARE(log.count(QStringLiteral("Problem for 1 files when downloading")), 1);
    QCOMPARE(shown("statusLabelValue"), QStringLiteral("1 file - 3 Bytes"));
}

// However good the folder, Start waits for the parser's report.
void TestDownloadWizard::startWaitsForTheJob()
{
    m_fixture.service.setFault(QStringLiteral("/mfs") + DocsPath,
                               Fault::stallAfterHeaders(docsChangeLog()));
    open({m_docs});
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, 30000);
    setLocation(m_dir.filePath(QStringLiteral("good")));
    QCOMPARE(shown("spaceAvaliableValue"),
             QStringLiteral("100.00 GB available in the local folder"));
    QVERIFY(!startButton()->isEnabled());
    QCOMPARE(shown("statusLabelValueHeader"), QStringLiteral("Preparing..."));
    QTRY_VERIFY_WITH_TIMEOUT(!shown("dotdotlabel").isEmpty()
                                 && shown("dotdotlabel") != QLatin1String("....."),
                             5000);
    QVERIFY(WindowTesting::saveScreenshot(m_window.get(), QStringLiteral("preparing")));

    m_fixture.service.releaseStalls();
    QTRY_VERIFY_WITH_TIMEOUT(startButton()->isEnabled(), 60000);
    QVERIFY(ready());
    QCOMPARE(shown("statusLabelValue"), QStringLiteral("1 file - 1 Bytes"));
}

// The check of a good location waits for the backup folders' list, which
// runs it again when it comes.
void TestDownloadWizard::waitsForTheFolderList()
{
    m_wizard =
        new mwDownloadWizardContinue(m_model.get(), {m_big}, m_window->size(), m_window.get());
    m_wizard->setFreeSpaceReader([this](const QString &) { return m_free; });
    m_wizard->prepare();
    QTRY_VERIFY_WITH_TIMEOUT(ready(), 60000);
    QCOMPARE(shown("spaceAvaliableValue"), QStringLiteral("Waiting for database..."));
    QVERIFY(!startButton()->isEnabled());
    m_wizard->setFolderList({QStringLiteral("/home/anna/Documents")});
    QCOMPARE(shown("spaceAvaliableValue"),
             QStringLiteral("100.00 GB available in the local folder"));
    QVERIFY(startButton()->isEnabled());
}

// Each location with the message it gets and whether Start may go; the job
// goes to the cleaned location, and only a location that passed is kept.
void TestDownloadWizard::locations_data()
{
    QTest::addColumn<QString>("location"); // "~" stands for the test's folder
    QTest::addColumn<qint64>("free");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("jobPath"); // with enabled: the job's path
    QTest::addColumn<QString>("screenshot");

    const QString plenty = QStringLiteral("100.00 GB available in the local folder");
    const QString sync = QStringLiteral("Cannot select sync folder as download destination.");
    QTest::newRow("good") << "~/good" << 100 * GiB << plenty << true << "~/good"
                          << "ready";
    QTest::newRow("sync folder") << "~/Sync" << 100 * GiB << sync << false << ""
                                 << "sync-folder";
    QTest::newRow("inside sync folder") << "~/Sync/inner" << 100 * GiB << sync << false << ""
                                        << "";
    QTest::newRow("sibling of sync folder") << "~/Sync2" << 100 * GiB << plenty << true << "~/Sync2"
                                            << "";
    QTest::newRow("missing") << "~/missing" << 100 * GiB << "Folder does not exist." << false << ""
                             << "missing-folder";
    QTest::newRow("relative") << "good" << 100 * GiB << "Folder does not exist." << false << ""
                              << "";
    QTest::newRow("900 MiB free") << "~/good" << 900 * MiB
                                  << "0.88 GB available in the local folder" << true << "~/good"
                                  << "";
    QTest::newRow("free equal to the job")
        << "~/good" << qint64(1000000) << "0.00 GB available in the local folder" << false << ""
        << "too-little-space";
    QTest::newRow("volume cannot be asked")
        << "~/good" << qint64(-1) << "Error getting disk space from system" << false << ""
        << "";
    QTest::newRow("root") << "/" << 100 * GiB << plenty << true << "/"
                          << "";
    QTest::newRow("trailing separators") << "~/good//" << 100 * GiB << plenty << true << "~/good"
                                         << "";
    QTest::newRow("dot parts") << "~/Sync/../good/." << 100 * GiB << plenty << true << "~/good"
                               << "";
}

void TestDownloadWizard::locations()
{
    QFETCH(QString, location);
    QFETCH(qint64, free);
    QFETCH(QString, message);
    QFETCH(bool, enabled);
    QFETCH(QString, jobPath);
    QFETCH(QString, screenshot);
    const auto expand = [this](QString text) {
        return text.startsWith(QLatin1Char('~')) ? m_dir.path() + text.mid(1) : text;
    };
    const QString before = QStringLiteral("/before");
    m_free = free;
    open({m_big});
    QTRY_VERIFY_WITH_TIMEOUT(ready(), 60000);
    MWSettings::instance()->setLastDownloadLocation(before);

    setLocation(expand(location));
    QCOMPARE(shown("spaceAvaliableValue"), message);
    QCOMPARE(startButton()->isEnabled(), enabled);
    QCOMPARE(MWSettings::instance()->lastDownloadLocation(), enabled ? expand(jobPath) : before);
    const auto *icon =
        m_wizard->findChild<QLabel *>(QStringLiteral("spaceAvaliableStatusIconLabel"));
    QVERIFY(icon->isVisible());
    if (!screenshot.isEmpty())
        QVERIFY(WindowTesting::saveScreenshot(m_window.get(), screenshot));

    if (!enabled) {
        // A location refused is checked again every 250 ms, 20 times in
        // all, then left; one with too little room is not.
        const int limit = message.contains(QLatin1String("available")) ? 1 : 20;
        QTRY_COMPARE_WITH_TIMEOUT(m_wizard->spaceChecks(), limit, 30000);
        const auto *retry = m_wizard->findChild<QTimer *>(QStringLiteral("retryTimer"));
        QVERIFY(!retry->isActive());
        QCOMPARE(m_wizard->spaceChecks(), limit);
        return;
    }
    QSignalSpy started(m_wizard.data(), &mwDownloadWizardContinue::download_job_started);
    QTest::mouseClick(startButton(), Qt::LeftButton);
    // Handed on once the parser has closed the job's file.
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 30000);
    QCOMPARE(started.first().first().value<DownloadJobDescription>().path, expand(jobPath));
}

// Typing waits a second after the last key before it checks; a click on
// Start meanwhile checks at once and starts when the location passes, so one
// click starts the download right after typing.
void TestDownloadWizard::typing_data()
{
    QTest::addColumn<QString>("from"); // a folder of the test's folder
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("clicked");    // Start clicked before the check
    QTest::addColumn<QString>("message"); // after the check
    QTest::addColumn<bool>("started");

    const QString plenty = QStringLiteral("100.00 GB available in the local folder");
    QTest::newRow("waited") << "Sync"
                            << "2" << false << plenty << false;
    QTest::newRow("clicked at once") << "Sync"
                                     << "2" << true << plenty << true;
    QTest::newRow("clicked at once, missing folder")
        << "good"
        << "x" << true << "Folder does not exist." << false;
    QTest::newRow("clicked at once, into the sync folder")
        << "Sync2"
        << "/../Sync" << true << "Cannot select sync folder as download destination." << false;
}

void TestDownloadWizard::typing()
{
    QFETCH(QString, from);
    QFETCH(QString, typed);
    QFETCH(bool, clicked);
    QFETCH(QString, message);
    QFETCH(bool, started);
    open({m_big});
    QTRY_VERIFY_WITH_TIMEOUT(ready(), 60000);
    setLocation(m_dir.filePath(from));
    auto *edit = m_wizard->findChild<QLineEdit *>(QStringLiteral("choseLocationUri"));
    edit->setFocus();
    QSignalSpy startedJobs(m_wizard.data(), &mwDownloadWizardContinue::download_job_started);
    QTest::keyClicks(edit, typed);
    QCOMPARE(shown("spaceAvaliableValue"), QStringLiteral("Checking disk space..."));
    if (clicked) {
        QTest::mouseClick(startButton(), Qt::LeftButton);
        if (started) {
            // Handed on once the parser has closed the job's file.
            QTRY_COMPARE_WITH_TIMEOUT(startedJobs.count(), 1, 30000);
            QCOMPARE(startedJobs.first().first().value<DownloadJobDescription>().path,
                     m_dir.filePath(from + typed));
            return;
        }
        QCOMPARE(startedJobs.count(), 0);
        QCOMPARE(shown("spaceAvaliableValue"), message);
        QVERIFY(!startButton()->isEnabled());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(shown("spaceAvaliableValue"), message, 10000);
    QVERIFY(startButton()->isEnabled());
    QCOMPARE(startedJobs.count(), 0);
}

// "Change" opens a folder dialog at the location; a chosen folder replaces
// it and is checked at once, a cancelled dialog changes nothing.
void TestDownloadWizard::folderDialog_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("chosen") << true;
    QTest::newRow("cancelled") << false;
}

void TestDownloadWizard::folderDialog()
{
    QFETCH(bool, accept);
    open({m_big});
    QTRY_VERIFY_WITH_TIMEOUT(ready(), 60000);
    const QString good = m_dir.filePath(QStringLiteral("good"));
    const QString chosen = m_dir.filePath(QStringLiteral("chosen"));
    setLocation(good);
    QString title;
    QString startedAt;
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        title = dialog->windowTitle();
        startedAt = dialog->directory().absolutePath();
        if (accept) {
            dialog->setDirectory(chosen);
            static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept
        } else {
            dialog->reject();
        }
    });
    QTest::mouseClick(m_wizard->findChild<QPushButton *>(
                          QStringLiteral("choseLocationChangeButton")),
                      Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Choose download location"));
    QCOMPARE(startedAt, good);
    auto *edit = m_wizard->findChild<QLineEdit *>(QStringLiteral("choseLocationUri"));
    QCOMPARE(edit->text(), accept ? chosen : good);
    QVERIFY(startButton()->isEnabled());
    QCOMPARE(MWSettings::instance()->lastDownloadLocation(), accept ? chosen : good);
}

// Start: the job travels as the main window's relay would send it, through
// the window manager to the backup side's job manager; its file holds the
// rows, and the panel goes.
void TestDownloadWizard::start()
{
    BackupSide backup;
    QVERIFY(backup.start());
    backup.follow(open({m_docs, m_big}));
    // The job manager opens the job's file under the name the committer's
    // connection held: the job goes on once the committer has ended.
    int committersAtHandOver = -1;
    connect(m_wizard.data(), &mwDownloadWizardContinue::download_job_started, this, [&] {
        committersAtHandOver = TestSupport::threadsNamed(QStringLiteral("DownloadJobComitter"));
    });
    QTRY_VERIFY_WITH_TIMEOUT(ready(), 60000);
    setLocation(m_dir.filePath(QStringLiteral("chosen")) + QStringLiteral("///"));
    QVERIFY(startButton()->isEnabled());
    QTest::mouseClick(startButton(), Qt::LeftButton);
    QVERIFY(m_wizard->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(m_wizard.isNull(), 5000);

    QTRY_COMPARE_WITH_TIMEOUT(backup.jobs->given().size(), 1, 30000);
    QCOMPARE(committersAtHandOver, 0);
    const DownloadJobDescription job = backup.jobs->given().first();
    QCOMPARE(job.path, m_dir.filePath(QStringLiteral("chosen")));
    QCOMPARE(job.files, 3);
    QCOMPARE(job.bytes, qint64(1000500));
    // Beside the job list, in the data folder the program reads at every start.
    QVERIFY(job.databasepath.startsWith(app_data_dir() + QStringLiteral("/db/jobs/")));
    QVERIFY(parserGone());
    QCOMPARE(jobFiles(), QStringList{job.name + QStringLiteral(".db")});
    QCOMPARE(TestSupport::sqlite3(job.databasepath, QStringLiteral("SELECT count(*) FROM files;")),
             QStringLiteral("3"));
    // The job manager has it in its list, restoring into the cleaned path.
    QTRY_COMPARE_WITH_TIMEOUT(TestSupport::sqlite3(jobList(),
                                                   QStringLiteral(
                                                       "SELECT path, databasepath FROM jobs;"),
                                                   20000),
                              job.path + QLatin1Char('|') + job.databasepath,
                              30000);
}

// Cancel and Escape drop the job: nothing handed on, its file removed.
void TestDownloadWizard::cancel_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("cancel") << false;
    QTest::newRow("escape") << true;
}

void TestDownloadWizard::cancel()
{
    QFETCH(bool, escape);
    BackupSide backup;
    QVERIFY(backup.start());
    backup.follow(open({m_docs}));
    QTRY_VERIFY_WITH_TIMEOUT(startButton()->isEnabled(), 60000);
    QCOMPARE(jobFiles().size(), 1);
    QSignalSpy started(m_wizard.data(), &mwDownloadWizardContinue::download_job_started);
    QSignalSpy closed(m_wizard.data(), &mwDownloadWizardContinue::closedByUser);
    if (escape) {
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
    } else {
        QTest::mouseClick(m_wizard->findChild<QPushButton *>(QStringLiteral("cancelButton")),
                          Qt::LeftButton);
    }
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.first().first().toBool(), false);
    QTRY_VERIFY_WITH_TIMEOUT(m_wizard.isNull(), 5000);
    QCOMPARE(started.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(jobFiles(), QStringList(), 30000);
    // Nothing reached the job manager's list (made with its first job).
    QVERIFY(backup.jobs->given().isEmpty());
    if (QFileInfo::exists(jobList()))
        QCOMPARE(TestSupport::sqlite3(jobList(),
                                      QStringLiteral("SELECT count(*) FROM jobs;"),
                                      20000),
                 QStringLiteral("0"));
}

// A cancel while a change log is still arriving ends its request; no other
// follows, and no job file is left.
void TestDownloadWizard::cancelWhilePreparing()
{
    m_fixture.service.setFault(QStringLiteral("/mfs") + DocsPath, Fault::stallAfterHeaders());
    open({m_docs});
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, 30000);
    QCOMPARE(TestSupport::threadsNamed(QStringLiteral("MDownloadParser")), 1);
    QTest::mouseClick(m_wizard->findChild<QPushButton *>(QStringLiteral("cancelButton")),
                      Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_wizard.isNull(), 5000);
    // The parser's thread ends once the parser is gone.
    QTRY_COMPARE_WITH_TIMEOUT(TestSupport::threadsNamed(QStringLiteral("MDownloadParser")),
                              0,
                              30000);
    QCOMPARE(changeLogRequests(), 1);
    QCOMPARE(jobFiles(), QStringList());
}

// A restore from the wizard to the end: a folder of nested non-ASCII names
// with an empty file, a deleted file from the Trash and an older revision
// are chosen, and the job the wizard starts is restored into an empty folder
// by a driver program running the job and download managers against the
// test service. The driver is killed in the middle; started again, it
// finishes the rest: every file whole with the served MD5 and time, no final
// name ever holding part of a file, both databases sound.
void TestDownloadWizard::restoreEndToEnd()
{
    const TestSupport::RemoteTree::Actor actor{QStringLiteral("anna"), QStringLiteral("Desk")};
    TestSupport::RemoteTree &tree = m_fixture.service.tree();
    tree.clear();
    tree.addMountpoint(DocsPath);
    // What each file of the restore must hold, by its path below the target.
    QHash<QString, QPair<QByteArray, qint64>> expected;
    const auto store =
        [&](const QString &remote, const QString &local, const QByteArray &bytes, qint64 modified) {
            QVERIFY(tree.storeContent(remote, bytes, modified, actor));
            expected.insert(local, {bytes, modified});
        };
    for (int i = 0; i < 40; ++i) {
        const QString relative = QStringLiteral("Ürlaub/Çà %1/été %2.bin").arg(i / 10).arg(i);
        const QByteArray bytes = DownloadBed::randomBytes(20000 + 7 * i, quint32(i));
        store(DocsPath + QLatin1Char('/') + relative,
              QStringLiteral("Docs/") + relative,
              bytes,
              1650000000 + i);
        // Slow enough that the driver is killed in the middle.
        m_fixture.service.setFault(QStringLiteral("/mfs") + DocsPath + QLatin1Char('/') + relative,
                                   Fault::trickle(bytes, 1024, 20)
                                       .withHeader("Content-Type", "application/octet-stream"));
    }
    store(DocsPath + QStringLiteral("/Ürlaub/leer.txt"),
          QStringLiteral("Docs/Ürlaub/leer.txt"),
          QByteArray(),
          1650001000);

    // An older revision of a note, and a deleted file in the Trash.
    QList<TestSupport::RemoteTree::Revision> brief;
    for (int number = 1; number <= 2; ++number) {
        const QByteArray bytes = "Brief, Fassung " + QByteArray::number(number);
        const qint64 modified = 1640000000 + number;
        QVERIFY(tree.storeContent(QStringLiteral("/anna/Desk/Notes/brief.txt"),
                                  bytes,
                                  modified,
                                  actor));
        brief.append({number,
                      DownloadBed::md5Of(bytes).toLatin1(),
                      bytes.size(),
                      modified,
                      modified,
                      QString()});
    }
    expected.insert(QStringLiteral("brief.txt"), {"Brief, Fassung 1", 1640000001});
    const QByteArray gone = "weg, aber nicht vergessen";
    QVERIFY(
        tree.storeContent(QStringLiteral("/anna/Mivra/Trash/weg.txt"), gone, 1630000000, actor));
    expected.insert(QStringLiteral("weg.txt"), {gone, 1630000000});

    const QModelIndex desk = rowNamed(QModelIndex(), QStringLiteral("Desk"));
    const QModelIndex notes = rowNamed(desk, QStringLiteral("Notes"));
    m_model->updateFolder(m_model->itemAt(notes),
                          notes,
                          read("<folder name=\"Notes\"><files>"
                               + servedFileXml(QStringLiteral("brief.txt"), brief)
                               + "</files></folder>"));
    const QModelIndex briefRow = rowNamed(notes, QStringLiteral("brief.txt"));
    m_model->updateFolder(m_model->itemAt(briefRow),
                          briefRow,
                          read(servedFileXml(QStringLiteral("brief.txt"), brief)));
    QModelIndex older;
    for (int row = 0; row < m_model->rowCount(briefRow); ++row) {
        const QModelIndex revision = m_model->index(row, 0, briefRow);
        if (m_model->itemAt(revision)->revisionNumber() == 1)
            older = revision;
    }
    const QModelIndex trash = trashRow();
    m_model->updateFolder(m_model->itemAt(trash),
                          trash,
                          read("<folder name=\"Trash\"><files>"
                               + servedFileXml(QStringLiteral("weg.txt"),
                                               {{1,
                                                 DownloadBed::md5Of(gone).toLatin1(),
                                                 gone.size(),
                                                 1630000000,
                                                 1630000000,
                                                 QString()}},
                                               true)
                               + "</files></folder>"));
    const QModelIndex deleted = rowNamed(trash, QStringLiteral("weg.txt"));
    QVERIFY(older.isValid() && deleted.isValid());

    QTemporaryDir work;
    const QString target = work.filePath(QStringLiteral("restored"));
    QVERIFY(QDir().mkpath(target));
    open({m_docs, older, deleted});
    QTRY_VERIFY_WITH_TIMEOUT(ready(), 60000);
    setLocation(target);
    QSignalSpy started(m_wizard.data(), &mwDownloadWizardContinue::download_job_started);
    QTest::mouseClick(startButton(), Qt::LeftButton);
    // Handed on once the parser has closed the job's file.
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 30000);
    QVERIFY(parserGone());
    const auto job = started.first().first().value<DownloadJobDescription>();
    QCOMPARE(job.files, expected.size());
    QCOMPARE(job.path, target);

    // The driver takes the job as the backup side's job manager would.
    QVERIFY(RestoreBed::handToDriver(work.path(), job));
    QProcess driver;
    const QStringList args{m_fixture.base(),
                           m_fixture.service.authorityFile(),
                           QStringLiteral("token-1"),
                           work.path()};
    QVERIFY(RestoreBed::killDriverAfter(driver,
                                        TestPaths::fromEnvironment("RESTORE_DRIVER"),
                                        args,
                                        job.databasepath,
                                        5));

    const QString jobList = work.filePath(QStringLiteral("db/jobs.db"));
    for (const QString &database : {jobList, job.databasepath})
        QCOMPARE(TestSupport::sqlite3(database, QStringLiteral("PRAGMA integrity_check;"), 20000),
                 QStringLiteral("ok"));
    const int doneAtKill = RestoreBed::doneRows(job.databasepath);
    QVERIFY2(doneAtKill < expected.size(), qPrintable(QString::number(doneAtKill)));
    // Under its final name a file is whole or not there at all.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QString path = target + QLatin1Char('/') + it.key();
        if (QFileInfo::exists(path))
            QVERIFY2(DownloadBed::readFile(path) == it.value().first, qPrintable(path));
    }

    m_fixture.service.clearFaults();
    driver.setProcessChannelMode(QProcess::SeparateChannels);
    driver.start(TestPaths::fromEnvironment("RESTORE_DRIVER"), args);
    QVERIFY(driver.waitForFinished(240000));
    QCOMPARE(driver.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(driver.readAllStandardOutput()).trimmed(),
             QStringLiteral("completed %1 0").arg(expected.size()));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QString path = target + QLatin1Char('/') + it.key();
        const QFileInfo info(path);
        QVERIFY2(info.isFile(), qPrintable(path));
        QCOMPARE(DownloadBed::md5Of(DownloadBed::readFile(path)),
                 DownloadBed::md5Of(it.value().first));
        QCOMPARE(info.lastModified().toSecsSinceEpoch(), it.value().second);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".mivraclouddownload")));
    }
    QCOMPARE(TestSupport::sqlite3(jobList, QStringLiteral("PRAGMA integrity_check;"), 20000),
             QStringLiteral("ok"));
    QCOMPARE(TestSupport::sqlite3(jobList, QStringLiteral("SELECT count(*) FROM jobs;"), 20000),
             QStringLiteral("0"));
    QVERIFY(!QFileInfo::exists(job.databasepath));
}

QTEST_MAIN(TestDownloadWizard)
#include "tst_downloadwizard.moc"
