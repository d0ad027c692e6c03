/*
 * Posts small reports about the signed-in user to a web hook from a thread of its own.
 * initialize() starts the thread and places a worker on it, and get_pusher() hands callers a
 * pusher bound to that worker. The pusher checks the data and queues the call; the worker then
 * asks the store for a token, builds the JSON and posts it. One process-wide mutex guards the
 * thread pointer and the current worker. A pusher taken before initialize() holds no worker and
 * drops what it is given, so initialize() has to come first.
 */
#include "auth/intercom.h"

#include "auth/boundedreply.h"
#include "auth/error.h"
#include "auth/mauth.h"
#include "auth/store.h"
#include "auth/token.h"
#include "foundation/log/logger.h"
#include "foundation/platform/crashhandler.h"
#include "foundation/platform/systeminfo.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "mftp/clientidentity.h"
#include "mftp/net/mnetworkaccessmanager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

namespace intercom {

namespace {

const Log::LoggerRef intercomLog("INTERCOM");

constexpr int ShutdownWaitMs = 100;

struct IntercomProcess
{
    QMutex mutex; // guards thread and current
    // Made once and never destroyed: at exit it may still be running (a
    // QThread destroyed running ends the process).
    QThread *thread = nullptr;
    std::shared_ptr<intercom::worker> current;
};

IntercomProcess &intercomProcess()
{
    static IntercomProcess *state = new IntercomProcess; // lives until the process ends
    return *state;
}

// The hook of the service's customer-messaging service: a fixed host of the
// edition, not a configurable server root.
QUrl hookUrl()
{
    return QUrl(host_address(WhiteLabel::instance()->apiHost())
                + QStringLiteral("/hooks/intercom/user"));
}

QByteArray body(const data &data)
{
    return QJsonDocument(data.toJson(QDateTime::currentSecsSinceEpoch()))
        .toJson(QJsonDocument::Indented);
}

} // namespace

data data::current()
{
    MWSettings *settings = MWSettings::instance();
    data current;
    current.userId = settings->uname();
    current.version = QCoreApplication::applicationVersion();
    current.os = os_description();
    current.updateChannel = settings->updateChannel();
    return current;
}

QJsonObject data::toJson(qint64 now) const
{
    QJsonObject attributes;
    attributes.insert(QStringLiteral("desktop_last_seen_at"), now);
    attributes.insert(QStringLiteral("desktop_version"), version);
    attributes.insert(QStringLiteral("desktop_os"), os);
    attributes.insert(QStringLiteral("desktop_update_channel"), updateChannel);
    QJsonObject object;
    object.insert(QStringLiteral("user_id"), userId);
    object.insert(QStringLiteral("last_request_at"), now);
    object.insert(QStringLiteral("custom_attributes"), attributes);
    return object;
}

worker::worker() = default;

worker::~worker() = default;

void worker::initialize()
{
    // Made here and not in the constructor, which runs on the thread that calls
    // intercom::initialize(). The check lets push() and notify() call this again without replacing
    // the manager.
    if (m_manager)
        return;
    m_store = mauth::get_store();
    m_manager = std::make_shared<MNetworkAccessManager>();
}

void worker::push(intercom::data data)
{
    if (!m_store)
        initialize();
    // The store may answer after the last holder has let the worker go, so the callback holds a
    // guarded pointer that turns null instead of a plain this.
    QPointer<worker> self(this);
    m_store->get([self, data](std::shared_ptr<mauth::token> token,
                              std::shared_ptr<mauth::error> error) {
        if (!self)
            return;
        // A null error counts as a failure too: only an error object with code 0 together with a
        // valid token lets the report go out.
        if (!(error && error->ok() && token && token->valid())) {
            MLOG_TRACE(intercomLog,
                       QStringLiteral("invalid token for intercom push : %1")
                           .arg(error ? error->text() : QString()));
            return;
        }
        QNetworkRequest request(hookUrl());
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Content-Type", "application/json");
        token->authorize(request);
        // The body's time is taken now, when it is sent.
        QNetworkReply *sent = self->m_manager->post(request, body(data));
        // The reply is its own context, so the callback depends on the reply's life and not on the
        // worker's. It has to free the reply, since watch_reply() leaves that to the caller.
        mauth::watch_reply(sent, sent, [](int status, const QByteArray &, QNetworkReply *reply) {
            MLOG_TRACE(intercomLog,
                       QStringLiteral("Got %1 %2").arg(status).arg(reply->url().toString()));
            reply->deleteLater();
        });
    });
}

void worker::notify(QString key, intercom::data data)
{
    if (!m_store)
        initialize();
    // This callback uses no member of the worker, so unlike push() it needs no guard against the
    // worker being gone.
    m_store->get(
        [key, data](std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error) {
            if (error && error->ok() && token && token->valid())
                MLOG_TRACE(intercomLog,
                           QStringLiteral("pretending to push intercom key: %1 => %2")
                               .arg(key, QString::fromUtf8(body(data))));
            else
                MLOG_TRACE(intercomLog,
                           QStringLiteral("invalid tokenf or intercom notify : %1")
                               .arg(error ? error->text() : QString()));
        });
}

pusher::pusher(std::shared_ptr<intercom::worker> bound)
    : m_worker(std::move(bound))
{}

void pusher::push(const data &data)
{
    if (!data.isValid()) {
        qWarning("Unable to push invalid data");
        return;
    }
    // The slot is found by its name at run time, so renaming it or changing its parameter type
    // breaks this call without a compile error. The queued call carries a copy of the data, and
    // the caller does not wait.
    if (m_worker)
        QMetaObject::invokeMethod(m_worker.get(),
                                  "push",
                                  Qt::QueuedConnection,
                                  Q_ARG(intercom::data, data));
}

void pusher::notify(const QString &key, const data &data)
{
    if (!data.isValid()) {
        qWarning("unable to notify with invalid data");
        return;
    }
    if (m_worker)
        QMetaObject::invokeMethod(m_worker.get(),
                                  "notify",
                                  Qt::QueuedConnection,
                                  Q_ARG(QString, key),
                                  Q_ARG(intercom::data, data));
}

void initialize()
{
    IntercomProcess &state = intercomProcess();
    QMutexLocker locker(&state.mutex);
    // A running thread keeps its present worker. After shutdown() has ended the thread, a further
    // call starts the same QThread object again with a new worker.
    if (state.thread && state.thread->isRunning())
        return;
    qRegisterMetaType<intercom::data>("intercom::data");
    // Done once per process, so a restart does not install the crash hook on the thread a second
    // time.
    if (!state.thread) {
        state.thread = new QThread;
        state.thread->setObjectName(QStringLiteral("intercom"));
        crash_stack_on_start(state.thread);
    }
    state.thread->start(QThread::InheritPriority);
    // Deleted on its own thread while that runs; once the thread has ended
    // the object is left alone.
    QThread *thread = state.thread;
    std::shared_ptr<intercom::worker> made(new intercom::worker, [thread](intercom::worker *w) {
        // Pushers share the worker, so the last reference can go on any thread. A deferred delete
        // needs the event loop of the worker's thread; once that thread has finished, the object
        // is deleted directly.
        if (w->thread() == QThread::currentThread() || thread->isFinished())
            delete w;
        else
            w->deleteLater();
    });
    // Must come before the queued call below, which is delivered to the thread the object belongs
    // to at that moment.
    made->moveToThread(state.thread);
    // Pushers made earlier stay bound to the worker they were given; only later ones get this one.
    state.current = made;
    // Queued while the mutex is held, so it stands ahead of any push from a pusher that
    // get_pusher() binds to this worker.
    QMetaObject::invokeMethod(made.get(), "initialize", Qt::QueuedConnection);
}

void shutdown()
{
    IntercomProcess &state = intercomProcess();
    QMutexLocker locker(&state.mutex);
    if (!state.thread || !state.thread->isRunning())
        return;
    // quit() only ends the event loop, so a slot in progress runs to its end first. The mutex
    // stays held during the wait, and get_pusher() and thread() can block for that time.
    state.thread->quit();
    if (!state.thread->wait(ShutdownWaitMs))
        MLOG_WARN(intercomLog, QStringLiteral("The reporting thread is still busy; left to end"));
}

QThread *thread()
{
    IntercomProcess &state = intercomProcess();
    QMutexLocker locker(&state.mutex);
    return state.thread;
}

std::shared_ptr<pusher> get_pusher()
{
    IntercomProcess &state = intercomProcess();
    QMutexLocker locker(&state.mutex);
    return std::make_shared<pusher>(state.current);
}

} // namespace intercom
