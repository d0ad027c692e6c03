#include "app/applicationstate.h"
#include "app/backupwiring.h"
#include "errors/exceptionmanager.h"
#include "foundation/count.h"
#include "foundation/settings/mwsettings.h"
#include "gui/models/downloadmodel.h"
#include "gui/models/downloadqueuemodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "managers/backupmanager.h"
#include "managers/backupwrapper.h"
#include "managers/message.h"
#include "managers/messages/downloadjobdescription.h"
#include "managers/messages/exceptionmanagermessage.h"
#include "managers/messages/mountpoint.h"
#include "managers/publishsubscribe.h"
#include "support/connectwarnings.h"
#include "upload/uploaderrormanager.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <memory>

// The backup side as the application builds it: BackupManager with the real
// managers from the application's factories and the state interface over
// the application state hub, against the program's four item models, whose
// signals and slots it connects by signature.

// Keeps the actions of the exception manager's messages it receives.
class ExceptionProbe : public PublishSubscribe
{
    Q_OBJECT

public:
    QList<int> actions;

protected:
    void processInbox() override
    {
        while (const Message *message = take()) {
            if (const auto *content = message->contentAs<ExceptionManagerMessage>())
                actions.append(content->action);
        }
    }
};

class TestBackupWiring : public QObject
{
    Q_OBJECT

private slots:
    void theRealManagersStartAndStop()
    {
        Mivra::ApplicationState hub;
        TestSupport::ConnectWarnings warnings;
        DownloadModel downloads;
        DownloadQueueModel downloadQueue;
        MountpointModel folders;
        UploadErrorModel uploadErrors;
        std::unique_ptr<BackupState> state = make_backup_state();
        BackupManager bm(&downloads,
                         &downloadQueue,
                         &folders,
                         &uploadErrors,
                         state.get(),
                         make_backup_factories());
        QThread thread;
        // Ends the backup thread also when a check fails.
        const std::unique_ptr<QThread, void (*)(QThread *)> ending(&thread, [](QThread *t) {
            t->quit();
            t->wait(20000);
        });
        thread.start();
        bm.moveToThread(&thread);
        QVERIFY(QMetaObject::invokeMethod(&bm, "prepare", Qt::QueuedConnection));
        QTRY_VERIFY_WITH_TIMEOUT(bm.exceptionManager() != nullptr, 5000);
        auto *em = qobject_cast<ExceptionManager *>(bm.exceptionManager());
        QVERIFY(em);
        ExceptionProbe probe;
        QVERIFY(em->addSubscriber(&probe));
        warnings.take();

        // A write-locked account, through the hub and the state interface,
        // reaches the exception manager, which announces it on the bus.
        Mivra::AccountInfo locked;
        locked.writeLocked = true;
        locked.lockCause = Error(Error::ErrorType(43), QStringLiteral("locked"));
        QVERIFY(Mivra::ApplicationState::setAccountInfo(locked));
        QTRY_COMPARE_WITH_TIMEOUT(probe.actions,
                                  QList<int>({ExceptionManagerMessage::Locked}),
                                  5000);

        backupwrapper backup(&bm);
        QList<int> answers;
        backup.start([&answers](Error e) { answers.append(e.type()); });
        QTRY_COMPARE_WITH_TIMEOUT(answers, QList<int>({0}), 10000);
        QVERIFY(backup.is_running());

        // Every manager is the real one, and every connection of the table
        // found its signal and its slot.
        const QList<QPair<int, QString>> expected = {
            {1, "MountpointManager"},
            {2, "ScanManager"},
            {3, "Downloadmanager"},
            {4, "NetworkManager"},
            {6, "TaskManagerProxy"},
            {7, "Taskmanager"},
            {9, "UploadErrorManager"},
            {10, "ShellManager"},
            {11, "Jobmanager"},
        };
        for (const auto &entry : expected) {
            QVERIFY2(bm.manager(entry.first), qPrintable(entry.second));
            QCOMPARE(QString::fromLatin1(bm.manager(entry.first)->metaObject()->className()),
                     entry.second);
        }
        QCOMPARE(warnings.take(), QStringList());

        // Still locked at start: nothing new to announce.
        QCOMPARE(em->lockState(), 1);
        QCOMPARE(probe.actions, QList<int>({ExceptionManagerMessage::Locked}));

        // An unlocked account, through the hub and the state interface.
        QVERIFY(Mivra::ApplicationState::setAccountInfo(Mivra::AccountInfo()));
        QTRY_COMPARE_WITH_TIMEOUT(probe.actions,
                                  QList<int>({ExceptionManagerMessage::Locked,
                                              ExceptionManagerMessage::LockChanged}),
                                  5000);

        // A finished restore job becomes a tray notice through the hub, only
        // while the user wants completion notices.
        QList<Mivra::TrayMessage> notices;
        connect(&hub,
                &Mivra::ApplicationState::NewTrayMessage,
                this,
                [&notices](Mivra::TrayMessage message) { notices.append(message); });
        const auto completeJob = [&bm] {
            Count done;
            done.files = 3;
            done.bytes = 2048;
            QVERIFY(
                QMetaObject::invokeMethod(&bm,
                                          "download_job_completed",
                                          Qt::QueuedConnection,
                                          Q_ARG(Count, done),
                                          Q_ARG(Count, Count()),
                                          Q_ARG(DownloadJobDescription, DownloadJobDescription())));
            // Waits until the backup thread has handled it.
            QMetaObject::invokeMethod(
                &bm,
                [] {},
                Qt::BlockingQueuedConnection);
        };
        MWSettings::instance()->setNotifyOnCompletedTransfer(false);
        completeJob();
        QCoreApplication::processEvents();
        QCOMPARE(notices.size(), 0);
        MWSettings::instance()->setNotifyOnCompletedTransfer(true);
        completeJob();
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 5000);
        QCOMPARE(notices.at(0).title, QStringLiteral("Download completed!"));
        QCOMPARE(notices.at(0).message, QStringLiteral("3 files 2.00 KB was downloaded"));

        // The mountpoint manager answers the ordered stop.
        backup.stop([&answers](Error e) { answers.append(e.type()); });
        QTRY_COMPARE_WITH_TIMEOUT(answers, QList<int>({0, 0}), 20000);
        QVERIFY(!backup.is_running());
    }
};

QTEST_MAIN(TestBackupWiring)
#include "tst_backupwiring.moc"
