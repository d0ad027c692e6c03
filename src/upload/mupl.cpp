/*
 * Starts the upload engine on its own thread and passes calls from other threads on to it.
 * initialize creates thread, observer and engine in one locked step; the configuration, error
 * handler and blocking error functions then fetch the engine and post a queued call, so the work
 * itself runs on the engine thread and the caller never waits for it. Before initialize these
 * calls are dropped without a report.
 */
#include "upload/mupl.h"

#include "foundation/platform/freedmemory.h"
#include "upload/uploader.h"
#include "upload/uploadobserver.h"
#include "upload/uploadstub.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <vector>

namespace mupl {

namespace {

struct Engine
{
    QMutex mutex; // guards every field below
    QThread *thread = nullptr;
    std::shared_ptr<uploadobserver> observer;
    std::shared_ptr<uploader> engine;
};

// Never destroyed: the engine lives on its own thread until the process ends.
Engine &state()
{
    static Engine *instance = new Engine;
    return *instance;
}

// Returns a shared copy, so the engine stays alive for the caller after the lock is released. Null
// before initialize.
std::shared_ptr<uploader> engine()
{
    QMutexLocker lock(&state().mutex);
    return state().engine;
}

void register_engine_types()
{
    register_types();
    // Queued arguments are looked up by type name as it is spelled in the signal or slot, hence
    // the same types with and without their namespace.
    qRegisterMetaType<std::shared_ptr<mupl::uploadrequest>>("std::shared_ptr<mupl::uploadrequest>");
    Error::registerMetaType();
    qRegisterMetaType<mupl::upload_id_t>("mupl::upload_id_t");
    qRegisterMetaType<mupl::tag_t>("mupl::tag_t");
    qRegisterMetaType<std::vector<mupl::upload_id_t>>("std::vector<mupl::upload_id_t>");
    qRegisterMetaType<mupl::Action>("mupl::Action");
    qRegisterMetaType<mupl::upload_id_t>("upload_id_t");
    qRegisterMetaType<mupl::tag_t>("tag_t");
    qRegisterMetaType<std::vector<mupl::upload_id_t>>("std::vector<upload_id_t>");
    qRegisterMetaType<mupl::Action>("Action");
    qRegisterMetaType<std::shared_ptr<mupl::error_handler>>("std::shared_ptr<mupl::error_handler>");
    qRegisterMetaType<std::shared_ptr<mupl::error_handler>>("std::shared_ptr<error_handler>");
    qRegisterMetaType<mupl::config>("mupl::config");
}

} // namespace

Error initialize(const QString &allocateUrl)
{
    // Held to the end of the function: no other thread can fetch the new engine before its
    // initialize call is posted, so calls posted later run after it.
    QMutexLocker lock(&state().mutex);
    Engine &current = state();
    if (current.thread && current.thread->isRunning())
        return Error(Error::AlreadyStarted, QString());
    // A thread that ended is kept, not destroyed: objects may still refer to it.
    current.thread = new QThread;
    current.thread->setObjectName(QStringLiteral("Upload"));
    current.thread->start(QThread::InheritPriority);
    current.observer = std::make_shared<uploadobserver>();
    // An object can only be pushed to another thread from the one it lives on, so this happens
    // here, right after its creation.
    current.observer->moveToThread(current.thread);
    current.engine = std::make_shared<uploader>(allocateUrl, current.observer);
    current.engine->moveToThread(current.thread);
    // A burst's requests and transfers pass through this thread's heap.
    keep_thread_cache_releasable(current.engine.get());
    register_engine_types();
    const std::shared_ptr<uploader> started = current.engine;
    // The captured pointer keeps the engine alive until the posted call has run.
    QMetaObject::invokeMethod(
        started.get(),
        [started] { started->initialize(); },
        Qt::QueuedConnection);
    return Error();
}

void update_config(const config &configuration)
{
    if (const auto current = engine())
        QMetaObject::invokeMethod(
            current.get(),
            [current, configuration] { current->update_config(configuration); },
            Qt::QueuedConnection);
}

void register_error_handler(std::shared_ptr<error_handler> handler)
{
    if (const auto current = engine())
        QMetaObject::invokeMethod(
            current.get(),
            [current, handler] { current->register_error_handler(handler); },
            Qt::QueuedConnection);
}

void set_blocking_error(const Error &error)
{
    if (const auto current = engine())
        QMetaObject::invokeMethod(
            current.get(),
            [current, error] { current->set_blocking_error(error); },
            Qt::QueuedConnection);
}

std::shared_ptr<uploadstub> make_stub()
{
    // Before initialize the stub is given a null engine.
    return std::make_shared<uploadstub>(engine());
}

std::shared_ptr<observer> make_observer()
{
    return std::make_shared<observer>(process_observer());
}

std::shared_ptr<uploadobserver> process_observer()
{
    QMutexLocker lock(&state().mutex);
    return state().observer;
}

QThread *thread()
{
    QMutexLocker lock(&state().mutex);
    return state().thread;
}

void shutdown()
{
    QThread *thread = nullptr;
    {
        // Only the pointer is read under the lock; waiting with it held would block every other
        // entry point for up to 100 ms.
        QMutexLocker lock(&state().mutex);
        thread = state().thread;
    }
    if (!thread)
        return;
    thread->quit();
    thread->wait(100);
}

} // namespace mupl
