#pragma once

// What the confirmation tests share: a sync run whose context reaches the
// test service (address, black list, shared-folder manager, a manager that
// records the local events it is handed), a planner the test fills, and
// follow-ups that stand in for the real ones and report how they ran.

#include "eventrun.h"
#include "scriptedevent.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msyncmanager.h"
#include "sync/events/confirmplanner.h"
#include "sync/events/sharedfoldermanager.h"

#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace SyncTest {

// Keeps the local events the engine hands the manager.
class RecordingManager : public MSync::MSyncManager
{
public:
    void local_filesystem_event(std::shared_ptr<Event> event) override { events.append(event); }

    QList<std::shared_ptr<Event>> events;
};

// What the planner was given, and how often it was asked.
struct PlanSeen
{
    int plans = 0;
    int reductions = 0;
    MSync::ConfirmPictures pictures;
};

// Records the pictures and fills the follow-ups as the test says.
class TestPlanner : public MSync::ConfirmPlanner
{
public:
    using Fill = std::function<void(MSync::ConfirmFollowUps &)>;

    TestPlanner(std::shared_ptr<PlanSeen> seen, Fill fill)
        : m_seen(std::move(seen))
        , m_fill(std::move(fill))
    {}

    void plan(const MSync::ConfirmPictures &pictures,
              const MSync::ConfirmPlanContext &,
              MSync::ConfirmFollowUps &followUps) override
    {
        ++m_seen->plans;
        m_seen->pictures = pictures;
        if (m_fill)
            m_fill(followUps);
    }
    void reduceLocalDeletes(MSync::ConfirmFollowUps &) override { ++m_seen->reductions; }

private:
    std::shared_ptr<PlanSeen> m_seen;
    Fill m_fill;
};

// How a stand-in follow-up behaves once started.
struct Behaviour
{
    bool ok = true;            // its outcome
    bool completes = true;     // reports back on the next turn by itself
    QStringList *started = {}; // its name is appended when it starts
};

// A follow-up of the given class that runs as scripted (Scripted) and, when
// told to, completes by itself with its outcome.
template<typename Base>
class FollowUp : public Scripted<Base>
{
public:
    template<typename... Arguments>
    FollowUp(Script script, Behaviour behaviour, Arguments &&...arguments)
        : Scripted<Base>(std::move(script), std::forward<Arguments>(arguments)...)
        , m_behaviour(behaviour)
    {}

    bool start() override
    {
        if (!Scripted<Base>::start())
            return false;
        if (m_behaviour.started)
            m_behaviour.started->append(this->text());
        if (m_behaviour.completes)
            QTimer::singleShot(0, this, [this] { this->complete(m_behaviour.ok); });
        return true;
    }

private:
    Behaviour m_behaviour;
};

// An EventRun reaching the service at base, with the pieces a confirmation
// needs.
struct ConfirmRun
{
    explicit ConfirmRun(const QString &base)
    {
        if (!run.isValid())
            return;
        run.context->address = base;
        run.context->blackList = std::make_shared<MSync::MPathBlackList>();
        run.context->sharedFolders = std::make_shared<MSync::SharedFolderManager>(run.context);
        run.context->manager = &manager;
    }
    ~ConfirmRun()
    {
        if (run.context)
            run.context->manager = nullptr;
    }

    RecordingManager manager;
    EventRun run;
};

} // namespace SyncTest
