#pragma once

// What the sync engine's life-cycle tests share: a set-up sync folder with
// its database and state file, the push server the engine subscribes to,
// and the program's event factory with scripted confirmations whose outcome
// the test chooses (the rest is the real thing).

#include "eventrun.h"
#include "mftp/mnote/mnote.h"
#include "mftp/pushfixture.h"
#include "scriptedevent.h"
#include "sync/core/filesystemevents.h"
#include "sync/core/syncsetup.h"
#include "sync/events/mabstractevent.h"
#include "sync/events/synceventfactory.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>

namespace SyncTest {

// How a scripted event ends: at once on its start unless held, with this
// success, error and authentication mark.
struct Outcome
{
    bool ok = true;
    Error error;
    bool authError = false;
    bool hold = false;
};

// A sync event of any type whose end the test scripts.
class OutcomeEvent : public MSync::MAbstractEvent
{
public:
    OutcomeEvent(int type, const MUuid &uuid, bool local, Outcome outcome)
        : MSync::MAbstractEvent(QStringLiteral("Outcome"))
        , m_type(type)
        , m_uuid(uuid)
        , m_local(local)
        , m_outcome(std::move(outcome))
    {
        if (m_outcome.authError)
            setAuthError();
    }

    bool start() override
    {
        if (hasStarted())
            return false;
        setStarted();
        if (!m_outcome.hold)
            later(0, [this] { emit eventCompleted(); });
        return true;
    }
    // The held event ends now (on its thread).
    void complete() { emit eventCompleted(); }
    bool abortEvent() override
    {
        setAborted();
        return false;
    }
    QString text() const override { return QStringLiteral("Outcome %1").arg(m_type); }
    int type() const override { return m_type; }
    bool isLocal() const override { return m_local; }
    MUuid notificationUuid() const override { return m_uuid; }
    bool succeeded() const override { return m_outcome.ok; }
    Error error() const override { return m_outcome.error; }

private:
    int m_type;
    MUuid m_uuid;
    bool m_local;
    Outcome m_outcome;
};

// The program's factory with scripted confirmations: each confirmation
// takes the next scripted outcome (success by default) and is recorded as
// "full <uuid>" or "local <uuid>". Called on the sync thread, read by the
// test: the records are guarded.
class ScriptedFactory : public MSync::SyncEventFactory
{
public:
    QObject *makeConfirm(const MUuid &uuid,
                         const MSync::RemovalAnswer &answer = MSync::RemovalAnswer()) override
    {
        {
            QMutexLocker lock(&m_mutex);
            m_answers.append(answer);
        }
        return make(MSync::ConfirmStateEventType, uuid);
    }
    QObject *makeLocalConfirm(const MUuid &uuid) override
    {
        return make(MSync::ConfirmLocalStateEventType, uuid);
    }

    std::shared_ptr<MSync::FileSystemEvents> makeFileSystemEvents() override
    {
        auto made = MSync::SyncEventFactory::makeFileSystemEvents();
        QMutexLocker lock(&m_mutex);
        ++watches;
        lastWatch = made;
        return made;
    }

    void script(const Outcome &outcome)
    {
        QMutexLocker lock(&m_mutex);
        m_scripts.append(outcome);
    }
    QStringList made() const
    {
        QMutexLocker lock(&m_mutex);
        return m_made;
    }
    int count() const { return made().size(); }
    // The user's answer each full confirmation was made with.
    QList<MSync::RemovalAnswer> answers() const
    {
        QMutexLocker lock(&m_mutex);
        return m_answers;
    }
    // The last event made, while it lives.
    OutcomeEvent *last() const
    {
        QMutexLocker lock(&m_mutex);
        return m_last.data();
    }

private:
    QObject *make(int type, const MUuid &uuid)
    {
        QMutexLocker lock(&m_mutex);
        const Outcome outcome = m_scripts.isEmpty() ? Outcome() : m_scripts.takeFirst();
        auto *event = new OutcomeEvent(type, uuid, false, outcome);
        m_made.append(QStringLiteral("%1 %2").arg(type == MSync::ConfirmStateEventType
                                                      ? QStringLiteral("full")
                                                      : QStringLiteral("local"),
                                                  uuid.toString()));
        m_last = event;
        return event;
    }

public:
    // The file-system adapters made, and the last one while it lives.
    int watches = 0;
    std::weak_ptr<MSync::FileSystemEvents> lastWatch;

private:
    mutable QMutex m_mutex; // guards the records
    QList<Outcome> m_scripts;
    QStringList m_made;
    QList<MSync::RemovalAnswer> m_answers;
    QPointer<OutcomeEvent> m_last;
};

// A sync folder set up for the engine in a temporary folder: "Sync" with
// its database (root row included) and state file.
class EngineFolder
{
public:
    EngineFolder()
        : m_dir(QDir::homePath() + QStringLiteral("/engine-XXXXXX"))
    {
        if (!m_dir.isValid())
            return;
        {
            EventRun made(m_dir.path());
            if (!made.isValid())
                return;
        }
        data = MSync::syncdata(EventRun::remoteRoot(),
                               root(),
                               QStringLiteral("testuser"),
                               m_dir.path(),
                               m_dir.filePath(QStringLiteral("dlsq.db")));
        m_ok = data.save(MSync::syncStateFilePath(root()));
    }

    bool isValid() const { return m_ok; }
    QString root() const { return m_dir.filePath(QStringLiteral("Sync")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString stateFile() const { return MSync::syncStateFilePath(root()); }

    MSync::syncdata data;

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// What every engine test works with: the push server, set up once per test
// program with a subscription naming the newest notification, and for each
// test case a new scripted factory, installed, and a new sync folder.
struct EngineFixture
{
    bool startPush()
    {
        if (!push.start())
            return false;
        push.server.setSubscription(QStringLiteral("ALL"), timeUuid(1700000000000));
        MNote::setup(QStringLiteral("Desktop_Test 1.0"),
                     push.server.address(),
                     true,
                     PushFixture::periods());
        return true;
    }
    bool init()
    {
        factory = std::make_shared<ScriptedFactory>();
        MSync::EventFactory::install(factory);
        folder = std::make_unique<EngineFolder>();
        return folder->isValid();
    }
    void cleanup()
    {
        folder.reset();
        MSync::EventFactory::install(nullptr);
        factory.reset();
    }

    PushFixture push;
    std::shared_ptr<ScriptedFactory> factory;
    std::unique_ptr<EngineFolder> folder;
};

} // namespace SyncTest
