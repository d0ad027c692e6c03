// The problem windows' models end to end, against the loopback test
// service: a backup upload whose allocation the service refuses becomes a
// row of the upload errors' model and comes back through the window's Retry
// as a new allocation; a sync upload refused for a full account reaches the
// synchronisation errors' model through the sync front object as a
// capacity block.
#include "backup/e2ebackup.h"
#include "backup/folderfixture.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/transformmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/problems/uploaderrorwidget.h"
#include "managers/backupmanager.h"
#include "mftp/stub.h"
#include "support/logcapture.h"
#include "support/modeltester.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/sync.h"
#include "sync/eventrun.h"
#include "sync/events/msynceventqueue.h"
#include "sync/events/muploadevent.h"
#include "sync/finishedevents.h"
#include "upload/uploaderrormanager.h"

#include <QFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestSupport::Fault;

namespace {

const QString kAllocate = QStringLiteral("/files/v1/allocate");

} // namespace

class TestProblemsE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void uploadErrorRetried();
    void syncCapacityBlock();

private:
    // Allocations the service received naming the text.
    int allocations(const QString &naming) const;

    ServiceFixture m_service;
    TestSupport::UploadStore m_store;
    QTemporaryDir m_dir;
};

void TestProblemsE2e::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(E2eBackup::startForNewFolders(m_service,
                                          m_store,
                                          m_dir.filePath(QStringLiteral("store"))));
}

void TestProblemsE2e::cleanupTestCase()
{
    mupl::shutdown();
}

int TestProblemsE2e::allocations(const QString &naming) const
{
    int count = 0;
    for (const auto &request : m_service.service.requests()) {
        if (request.path == kAllocate && request.body.contains(naming.toUtf8()))
            ++count;
    }
    return count;
}

// The service answers 500 to the first allocation of a backup: the failed
// upload is listed with its path; Retry asks the upload-error manager for
// every error, which has the file uploaded again.
void TestProblemsE2e::uploadErrorRetried()
{
    const QString root = m_dir.filePath(QStringLiteral("roots/Documents"));
    QVERIFY(QDir().mkpath(root));
    QFile file(root + QStringLiteral("/report.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("quarterly report\n") > 0);
    file.close();
    // The program leaves its own data folder out of backups: it lies apart
    // from the folder backed up.
    const QString db = m_dir.filePath(QStringLiteral("app/org/mivra/db"));
    QVERIFY(QDir().mkpath(db));
    m_service.service.setFault(kAllocate, Fault::status(500).times(1));

    UploadErrorModel model;
    TestSupport::attachModelTester(&model);
    TestSupport::LogCapture log;
    FolderFixture::BackupThread thread;
    std::unique_ptr<E2eBackup::Backup> backup;
    std::unique_ptr<UploadErrorManager> errors;
    thread.run([&] {
        errors = std::make_unique<UploadErrorManager>();
        backup = std::make_unique<E2eBackup::Backup>(db + QStringLiteral("/mm.db"),
                                                     db + QStringLiteral("/sm.db"),
                                                     -1);
        for (PublishSubscribe *manager :
             std::initializer_list<PublishSubscribe *>{backup->scanner.get(),
                                                       backup->network.get(),
                                                       backup->folders.get()}) {
            errors->addSubscriber(manager);
            manager->addSubscriber(errors.get());
        }
        errors->start();
    });
    const auto ending = qScopeGuard([&] {
        thread.run([&] {
            errors->stop(true);
            backup.reset();
            errors.reset();
        });
    });
    // As the backup manager connects them: by signature text, across threads.
    QVERIFY(connect(errors.get(),
                    SIGNAL(addedError(UploadErrorManager::UploadError)),
                    &model,
                    SLOT(addErrorUpload(UploadErrorManager::UploadError))));
    QVERIFY(connect(errors.get(),
                    SIGNAL(updatedError(UploadErrorManager::UploadError)),
                    &model,
                    SLOT(updateErrorUpload(UploadErrorManager::UploadError))));
    QVERIFY(connect(errors.get(), SIGNAL(clearedError(int)), &model, SLOT(removeErrorUpload(int))));
    QVERIFY(connect(&model, SIGNAL(retryPlease(int)), errors.get(), SLOT(retryRequested(int))));
    // The folder comes in as a drop on the main window's list does.
    MountpointModel folders;
    BackupManager::connectFolderModel(&folders, backup->folders.get());
    folders.drop(root);
    QTRY_COMPARE_WITH_TIMEOUT(folders.folderList(), QStringList{root}, 30000);
    const int folder = folders.mountpointAt(folders.index(0, 0))->id;

    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 1, 120000);
    QCOMPARE(model.index(0, UploadErrorModel::PathColumn).data().toString(),
             root + QStringLiteral("/report.txt"));
    QCOMPARE(model.index(0, UploadErrorModel::FileNameColumn).data().toString(),
             QStringLiteral("report.txt"));
    const int refused = allocations(QStringLiteral("report.txt"));
    QVERIFY(refused >= 1);
    QVERIFY(m_store.stored(QStringLiteral("/mfs/PC/Documents/report.txt")).isNull());

    UploadErrorWidget window(folder, &model);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("retry")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(
                                  QStringLiteral("Retry requested of errors for mountpoint: -1")),
                              1,
                              30000);
    QTRY_VERIFY_WITH_TIMEOUT(allocations(QStringLiteral("report.txt")) > refused, 120000);
    QTRY_COMPARE_WITH_TIMEOUT(m_store.stored(QStringLiteral("/mfs/PC/Documents/report.txt")),
                              QByteArray("quarterly report\n"),
                              120000);
}

// A sync upload that the service refuses for a full account (507) becomes a
// capacity block of the block index, which the sync front object hands to
// the model it was attached to.
void TestProblemsE2e::syncCapacityBlock()
{
    transformmodel model;
    TestSupport::attachModelTester(&model);
    MSync::Sync sync(m_service.base(), m_service.base(), QStringLiteral("127.0.0.1"));
    sync.attachIndexes(&model);
    // The front object gave the block index to the engine's thread; the
    // engine's pieces run on this thread here, so it comes back.
    MSync::BlockIndex *blocks = MSync::BlockIndex::instance();
    QThread *here = QThread::currentThread();
    QMetaObject::invokeMethod(
        blocks,
        [blocks, here] { blocks->moveToThread(here); },
        Qt::BlockingQueuedConnection);

    SyncTest::EventRun run;
    QVERIFY(run.isValid());
    MSync::MSyncManager manager;
    run.context->manager = &manager;
    QVERIFY(MSync::BlockIndex::init(run.context));
    SyncTest::FinishedEvents finished;
    auto queue = std::make_unique<MSync::MSyncEventQueue>(run.context);
    connect(queue.get(),
            &MSync::MSyncEventQueue::eventFinished,
            queue.get(),
            [&finished, &queue](MSync::MAbstractEvent *event) {
                finished.emplace_back(event);
                queue->pushNextEvent();
            });
    const auto ending = qScopeGuard([&] {
        queue.reset();
        finished.clear();
        MSync::BlockIndex::clear();
    });

    const QString path = run.local(QStringLiteral("/movie.mkv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("a film that does not fit") > 0);
    file.close();
    m_service.service.setFault(kAllocate, Fault::status(507));
    auto *event = new MSync::MUploadEvent(path, false);
    queue->addEvent(event);
    QVERIFY(SyncTest::waitFinished(finished, event, 60000));
    m_service.service.clearFaults();
    QVERIFY(allocations(QStringLiteral("movie.mkv")) >= 1);

    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 1, 30000);
    const auto *item = static_cast<const blockitem *>(model.index(0, 0).internalPointer());
    QCOMPARE(item->itemType(), int(transformmodeliteminterface::BlockItem));
    QCOMPARE(item->action, int(blockitem::AccountFull));
    QCOMPARE(item->path, path);
    QCOMPARE(model.blockCounts().uploads, 1);
}

QTEST_MAIN(TestProblemsE2e)
#include "tst_problemse2e.moc"
