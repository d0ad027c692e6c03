#pragma once

// What the change-intake tests share: a running sync manager on the test's
// thread against the test service (its tree, upload store and share API) and
// the push server, with the program's event factory recording every event
// the intakes make (in short: "upload a.txt", "download R/a.txt", ...;
// local paths below the sync folder, remote ones below "R/", the remote
// root). Confirmations are scripted (enginerun.h); the first one can be
// held, so that what the intakes queue waits behind it.

#include "enginerun.h"
#include "foundation/platform/mounttable.h"
#include "mftp/mnote/mnotification.h"
#include "mftp/stub.h"
#include "mftp/token/tokenstore.h"
#include "support/logcapture.h"
#include "support/pushfeed.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/syncqueue.h"
#include "sync/events/msynceventqueue.h"
#include "sync/events/sharedfoldermanager.h"
#include "sync/events/syncqueueadapter.h"
#include "upload/mupl.h"
#include "upload/transferfixture.h"

#include <QPointer>

#include <functional>

namespace SyncTest {

// A file-system adapter that watches nothing: the test hands the manager
// its local events itself.
class SilentWatch : public MSync::FileSystemEvents
{
public:
    Error watch(const QString &, Callback) override { return Error(); }
    void stop() override {}
};

class IntakeFactory : public ScriptedFactory
{
public:
    IntakeFactory(QString localRoot, QString remoteRoot, bool watchDisk)
        : m_local(std::move(localRoot) + QLatin1Char('/'))
        , m_remote(std::move(remoteRoot) + QLatin1Char('/'))
        , m_watchDisk(watchDisk)
    {}

    std::shared_ptr<MSync::FileSystemEvents> makeFileSystemEvents() override
    {
        if (m_watchDisk)
            return ScriptedFactory::makeFileSystemEvents();
        return std::make_shared<SilentWatch>();
    }

    QObject *makeLocalUpload(const QString &path, MSync::UploadOffer offer) override
    {
        return note("upload " + local(path), ScriptedFactory::makeLocalUpload(path, offer));
    }
    QObject *makeLocalFolderAdded(const QString &path) override
    {
        return note("mkdir " + local(path), ScriptedFactory::makeLocalFolderAdded(path));
    }
    QObject *makeLocalDelete(const QString &path) override
    {
        return note("delete " + local(path), ScriptedFactory::makeLocalDelete(path));
    }
    QObject *makeLocalMove(const QString &from, const QString &to, bool folder) override
    {
        return note(QStringLiteral("move %1 > %2").arg(local(from), local(to)),
                    ScriptedFactory::makeLocalMove(from, to, folder));
    }
    QObject *makeClearShare(const MSync::SharedFolder &share, bool owned) override
    {
        return note("clearshare " + local(share.localPath()),
                    ScriptedFactory::makeClearShare(share, owned));
    }
    QObject *makeDownload(const MNote::MNotification &n) override
    {
        const QString path = n.isMove() || n.isCopy() ? n.to() : n.from();
        return note("download " + remote(path), ScriptedFactory::makeDownload(n));
    }
    QObject *makeRestore(const MNote::MNotification &n) override
    {
        return note("restore " + remote(n.from()), ScriptedFactory::makeRestore(n));
    }
    QObject *makeRestoreOf(const QString &path, const MUuid &uuid) override
    {
        return note("restore " + remote(path), ScriptedFactory::makeRestoreOf(path, uuid));
    }
    QObject *makeDeletePath(const MNote::MNotification &n) override
    {
        return note("rdelete " + remote(n.from()), ScriptedFactory::makeDeletePath(n));
    }
    QObject *makeDeletePathOf(const QString &path, const MUuid &uuid) override
    {
        return note("rdelete " + remote(path), ScriptedFactory::makeDeletePathOf(path, uuid));
    }
    QObject *makeRemoteFolderAdded(const MNote::MNotification &n) override
    {
        return note("rmkdir " + remote(n.from()), ScriptedFactory::makeRemoteFolderAdded(n));
    }
    QObject *makeMove(const MNote::MNotification &n) override
    {
        return note(QStringLiteral("rmove %1 > %2").arg(remote(n.from()), remote(n.to())),
                    ScriptedFactory::makeMove(n));
    }
    QObject *makeEmpty(const MUuid &uuid) override
    {
        return note(QStringLiteral("empty"), ScriptedFactory::makeEmpty(uuid));
    }
    QObject *makeConflict(const MNote::MNotification &n) override
    {
        return note("conflict " + remote(n.from()), ScriptedFactory::makeConflict(n));
    }

    // The intakes' events so far (confirmations are in made()).
    QStringList events() const { return m_events; }
    void clearEvents() { m_events.clear(); }
    // The last intake event made, while it lives.
    QObject *lastEvent() const { return m_last.data(); }

private:
    QObject *note(const QString &what, QObject *event)
    {
        m_events.append(what);
        m_last = event;
        return event;
    }
    QString local(const QString &path) const
    {
        return path.startsWith(m_local) ? path.mid(m_local.size()) : path;
    }
    QString remote(const QString &path) const
    {
        return path.startsWith(m_remote) ? QStringLiteral("R/") + path.mid(m_remote.size()) : path;
    }

    QString m_local;
    QString m_remote;
    bool m_watchDisk;
    // Made and read on the test's thread, where the manager runs.
    QStringList m_events;
    QPointer<QObject> m_last;
};

// The test bed: once per program the service, the upload engine, the push
// server and the share tokens; per test a sync folder, an installed
// factory and a manager.
struct IntakeFixture
{
    static QString remoteRoot() { return EventRun::remoteRoot(); }

    bool startOnce()
    {
        if (!transfer.start())
            return false;
        // The share token comes from the "api" root.
        Mftp::ServerRoots roots = Mftp::server_roots();
        roots[QStringLiteral("api")][QStringLiteral("api")] = transfer.fixture.base();
        Mftp::set_server_roots(roots);
        transfer.store.setRequiredToken("token-1");
        if (mupl::initialize(transfer.allocateUrl()).type() != 0)
            return false;
        mupl::update_config({QStringLiteral("Default Device"), QStringLiteral("Desktop_Test 1.0")});
        Mftp::start_worker();
        TokenStore::create([] { return QStringLiteral("testuser"); },
                           [](QNetworkRequest &) { return true; });
        // One authority for both servers: the process trusts one.
        const TestSupport::TestCertificate authority = transfer.fixture.service.authority();
        engine.push.server
            .setIdentity(authority,
                         TestSupport::TlsIdentity{
                             TestSupport::TestCertificate::issued(authority,
                                                                  QStringLiteral("127.0.0.1"),
                                                                  {QStringLiteral("localhost")},
                                                                  {QStringLiteral("127.0.0.1")}),
                             {}});
        return engine.startPush();
    }

    // A new folder, factory and manager; hold keeps the first confirmation
    // running until release(). prepareDatabase, when given, is handed the
    // sync database's file before the manager opens it.
    bool begin(bool watchDisk,
               bool hold,
               const Outcome &firstConfirm = Outcome(),
               const std::function<bool(const QString &)> &prepareDatabase = {})
    {
        transfer.reset();
        engine.push.server.setSubscription(QStringLiteral("ALL"), timeUuid(1700000000000));
        engine.folder = std::make_unique<EngineFolder>();
        if (!engine.folder->isValid())
            return false;
        if (prepareDatabase && !prepareDatabase(engine.folder->data.databasepath))
            return false;
        factory = std::make_shared<IntakeFactory>(engine.folder->root(), remoteRoot(), watchDisk);
        engine.factory = factory;
        MSync::EventFactory::install(factory);
        Outcome first = firstConfirm;
        first.hold = hold;
        factory->script(first);
        manager = std::make_unique<MSync::MSyncManager>(transfer.fixture.base(),
                                                        QString(),
                                                        QStringLiteral("portal.test"));
        manager->setMountTable(mountTable);
        if (manager->start(std::make_shared<MSync::syncdata>(engine.folder->data)).type()
            != Error::NoError)
            return false;
        // The first confirmation has started (held) or completed.
        return QTest::qWaitFor(
            [this, hold] {
                if (factory->count() != 1)
                    return false;
                return hold ? factory->last() && factory->last()->hasStarted()
                            : !queue()->isProcessing();
            },
            20000);
    }

    void end()
    {
        if (manager) {
            bool stopped = false;
            const bool stopping =
                manager->stop([&stopped] { stopped = true; }).type() == Error::NoError;
            // A held confirmation ends now, so the stop can finish.
            release();
            if (stopping && !QTest::qWaitFor([&stopped] { return stopped; }, 20000))
                qWarning("The manager did not stop within 20 s");
        }
        manager.reset();
        MSync::BlockIndex::clear();
        engine.cleanup();
        factory.reset();
    }

    // Ends the held confirmation; what waited behind it runs.
    void release()
    {
        OutcomeEvent *held = factory ? factory->last() : nullptr;
        if (held && held->hasStarted())
            held->complete();
    }

    MSync::MSyncEventQueue *queue() const
    {
        return static_cast<MSync::SyncQueueAdapter *>(manager->queue().get())->queue();
    }
    MSync::SharedFolderManager *shares() const { return manager->context()->sharedFolders.get(); }

    QString local(const QString &relative) const
    {
        return engine.folder->root() + QLatin1Char('/') + relative;
    }
    static QString remote(const QString &relative)
    {
        return remoteRoot() + QLatin1Char('/') + relative;
    }

    // Sends one push event of the tree's form to the manager and, unless
    // told not to, waits (up to 12 s) until the manager took it in; the
    // event's uuid. On a loaded machine the client can miss its pong and
    // connect again, and an event sent meanwhile reaches nobody: it is sent
    // again under its uuid (a repeated uuid changes nothing).
    QUuid push(TestSupport::RemoteTree::Change change, bool wait = true)
    {
        if (change.user.isEmpty())
            change.user = QStringLiteral("testuser");
        if (change.actor.user.isEmpty())
            change.actor = {QStringLiteral("testuser"), QStringLiteral("Laptop")};
        const QUuid uuid = TestSupport::PushFeed::timeUuid();
        constexpr int Attempts = 4;
        for (int attempt = 1; attempt <= Attempts; ++attempt) {
            // Sent before the manager has subscribed, an event reaches nobody.
            if (!QTest::qWaitFor([this] { return engine.push.server.subscriberCount() > 0; },
                                 30000))
                qWarning("No subscriber within 30 s");
            engine.push.server.sendToSubscribers(
                TestSupport::PushFeed::eventText(change,
                                                 uuid,
                                                 QDateTime::currentMSecsSinceEpoch()));
            if (!wait
                || QTest::qWaitFor([this, uuid] { return manager->lastRemoteUuid() == uuid; },
                                   3000))
                return uuid;
        }
        qWarning("The notification did not arrive within 12 s");
        return uuid;
    }
    // Sends the same text again (a repeated uuid).
    void pushAgain(const TestSupport::RemoteTree::Change &change, const QUuid &uuid)
    {
        engine.push.server.sendToSubscribers(
            TestSupport::PushFeed::eventText(change, uuid, QDateTime::currentMSecsSinceEpoch()));
    }

    TransferFixture transfer;
    EngineFixture engine;
    std::shared_ptr<IntakeFactory> factory;
    std::unique_ptr<MSync::MSyncManager> manager;
    // The mount table the next begin's manager reads; null: the system's.
    std::shared_ptr<Platform::MountTable> mountTable;
};

} // namespace SyncTest
