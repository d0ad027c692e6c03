#pragma once

#include "enginefixture.h"
#include "managers/message.h"
#include "managers/messages/exceptionmanagermessage.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/messages/scanmanagermessage.h"
#include "managers/messages/uploaderrormanagermessage.h"
#include "managers/publishsubscribe.h"
#include "upload/uploaderrormanager.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QThread>

#include <atomic>
#include <memory>

// The upload-error manager on a backup thread of the test, the process's
// upload engine against the test service, and around them: a test peer on
// the bus that publishes types 1, 2 and 8 and records what the manager
// publishes, a recording upload-error model on the test thread and a clock
// the test moves.

// Publishes any message type and records the upload-error manager's messages.
class BusPeer : public PublishSubscribe
{
public:
    struct Seen
    {
        int kind = 0;
        UploadErrorManagerMessage::RescanMap rescan;
        UploadErrorManagerMessage::CountMap counts;
    };

    void send(int type, std::unique_ptr<MessageContent> content)
    {
        publish(std::make_unique<Message>(type, std::move(content)));
    }

    QList<Seen> ofKind(int kind) const
    {
        QList<Seen> found;
        for (const Seen &s : seen)
            if (s.kind == kind)
                found.append(s);
        return found;
    }

    QList<Seen> seen;

protected:
    void processInbox() override
    {
        while (const Message *message = take()) {
            const auto *content = message->contentAs<UploadErrorManagerMessage>();
            if (message->type() != Message::UploadError || !content)
                continue;
            seen.append({content->kind, content->rescan, content->counts});
        }
    }
};

// The upload-error model as the manager's signals reach it: the rows by file
// id and a journal of the calls.
class RecordingModel : public QObject
{
    Q_OBJECT

public:
    QHash<int, UploadErrorManager::UploadError> rows;
    QStringList journal;

public slots:
    void addErrorUpload(UploadErrorManager::UploadError error)
    {
        rows.insert(error.id, error);
        journal.append(QStringLiteral("added %1").arg(error.id));
    }
    void updateErrorUpload(UploadErrorManager::UploadError error)
    {
        rows.insert(error.id, error);
        journal.append(QStringLiteral("updated %1").arg(error.id));
    }
    void removeErrorUpload(int id)
    {
        rows.remove(id);
        journal.append(QStringLiteral("removed %1").arg(id));
    }
};

struct ErrorManagerFixture
{
    EngineFixture e;
    QThread backup;
    UploadErrorManager *manager = nullptr;
    BusPeer peer;
    RecordingModel model;
    // Monotonic milliseconds as the manager sees them; starts far from 0.
    std::shared_ptr<std::atomic<qint64>> clock = std::make_shared<std::atomic<qint64>>(1000000);

    bool start()
    {
        if (!e.start())
            return false;
        backup.setObjectName(QStringLiteral("Backup"));
        backup.start();
        return true;
    }

    // A fresh manager, started on the backup thread, wired to the model and the peer.
    bool makeManager()
    {
        dropManager();
        // What the peer published for the last manager stays in its store
        // until purged; a new subscriber would read it all.
        peer.purge();
        peer.seen.clear();
        model.rows.clear();
        model.journal.clear();
        manager = new UploadErrorManager;
        const auto now = clock;
        manager->setClock([now] { return now->load(); });
        manager->moveToThread(&backup);
        if (!peer.addSubscriber(manager) || !manager->addSubscriber(&peer))
            return false;
        QObject::connect(manager,
                         &UploadErrorManager::addedError,
                         &model,
                         &RecordingModel::addErrorUpload);
        QObject::connect(manager,
                         &UploadErrorManager::updatedError,
                         &model,
                         &RecordingModel::updateErrorUpload);
        QObject::connect(manager,
                         &UploadErrorManager::clearedError,
                         &model,
                         &RecordingModel::removeErrorUpload);
        onBackup([this] { manager->start(); });
        return true;
    }

    void dropManager()
    {
        if (!manager)
            return;
        UploadErrorManager *old = manager;
        manager = nullptr;
        QMetaObject::invokeMethod(
            old,
            [old] {
                old->stop(true);
                delete old;
            },
            Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
    }

    void stop()
    {
        dropManager();
        backup.quit();
        backup.wait(10000);
    }

    // Runs fn on the backup thread after what was posted there before.
    template<typename Fn>
    void onBackup(Fn fn)
    {
        QMetaObject::invokeMethod(manager, fn, Qt::BlockingQueuedConnection);
    }
    // Lets the backup thread take what was posted to it, then lets the test
    // thread take what came back.
    void sync()
    {
        onBackup([] {});
        QCoreApplication::processEvents();
    }

    void advance(qint64 msecs) { clock->fetch_add(msecs); }

    // Upload data of a file below the fixture's root, as the scanner makes it.
    std::shared_ptr<mupl::uploaddata> data(const QString &name,
                                           int id,
                                           int parent,
                                           int tag,
                                           const QByteArray &content = "content\n")
    {
        const QString path = e.t.dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        auto made = e.t.file(name, content);
        if (!made)
            return {};
        QMap<QString, QVariant> meta;
        meta.insert(QStringLiteral("id"), id);
        meta.insert(QStringLiteral("parent"), parent);
        made->meta = meta;
        made->tag = tag;
        return made;
    }

    // Uploads through the test's stub, with the allocation answering
    // `status` once (0: normally), and waits for its end.
    int upload(const std::shared_ptr<mupl::uploaddata> &made,
               int status = 500,
               const QByteArray &body = QByteArray())
    {
        if (status != 0)
            e.t.fixture.service
                .setFault(QStringLiteral("/files/v1/allocate"),
                          TestSupport::Fault::status(status, body, "application/json").times(1));
        const auto id = e.stub->start(made);
        e.waitAll({id});
        e.t.fixture.service.clearFaults();
        sync();
        return e.error(id);
    }

    // A failed upload of a new file: its path.
    QString fail(const QString &name,
                 int id,
                 int parent,
                 int tag,
                 int status = 500,
                 const QByteArray &body = QByteArray())
    {
        const auto made = data(name, id, parent, tag);
        upload(made, status, body);
        return made ? made->local : QString();
    }

    static std::unique_ptr<ScanManagerMessage> found(
        int mountpoint,
        const QList<ScanManagerMessage::ScanFinding> &findings)
    {
        auto message = std::make_unique<ScanManagerMessage>(mountpoint, ScanManagerMessage::Found);
        auto list = std::make_shared<QList<std::shared_ptr<ScanManagerMessage::ScanFinding>>>();
        for (const auto &finding : findings)
            list->append(std::make_shared<ScanManagerMessage::ScanFinding>(finding));
        message->setFindings(list);
        return message;
    }

    static ScanManagerMessage::ScanFinding finding(int kind,
                                                   int action,
                                                   int mountpoint,
                                                   int id,
                                                   const QString &path = QString())
    {
        ScanManagerMessage::ScanFinding made(kind, action);
        made.mountpoint = mountpoint;
        made.id = id;
        made.path = path;
        return made;
    }

    // Publishes a message and waits until the manager has read it.
    void send(int type, std::unique_ptr<MessageContent> content)
    {
        peer.send(type, std::move(content));
        sync();
    }

    void stopFolder(int folder)
    {
        auto message = std::make_unique<MountpointMessage>();
        message->action = MountpointMessage::StopMountpoint;
        message->mountpointId = folder;
        send(Message::MountpointMessage, std::move(message));
    }

    void lock(const Error &error, int action = ExceptionManagerMessage::LockChanged)
    {
        send(Message::ExceptionManager, std::make_unique<ExceptionManagerMessage>(action, error));
    }

    void check()
    {
        onBackup([this] { manager->check_errors(); });
        QCoreApplication::processEvents();
    }
    void push()
    {
        onBackup([this] { manager->push_errors(); });
        QCoreApplication::processEvents();
    }

    int errorCount()
    {
        int count = 0;
        onBackup([this, &count] { count = manager->errorCount(); });
        return count;
    }
};
