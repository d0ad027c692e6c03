#include "auth/mauth.h"

#include "auth/manager.h"
#include "auth/store.h"
#include "foundation/platform/crashhandler.h"
#include "mftp/token/tokensource.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

namespace mauth {

namespace {

struct AuthProcess
{
    QMutex mutex; // guards everything below
    QThread *thread = nullptr;
    std::shared_ptr<manager> instance;
    mauthconfig config;
    bool typesRegistered = false;
};

// The token of the manager's latest delivery when it succeeded, empty after
// a failure: what the manager itself answers a request with while it has not
// expired. Updated on the authentication thread during each delivery, before
// any store hears of it.
struct Mirror
{
    QMutex mutex; // guards latest
    std::shared_ptr<token> latest;
};

Mirror &mirror()
{
    static Mirror *instance = new Mirror; // lives until the process ends
    return *instance;
}

std::shared_ptr<token> mirroredToken()
{
    QMutexLocker locker(&mirror().mutex);
    return mirror().latest;
}

AuthProcess &authProcess()
{
    static AuthProcess *state = new AuthProcess; // lives until the process ends
    return *state;
}

// Whether get_store would give a store now.
bool hasManager()
{
    QMutexLocker locker(&authProcess().mutex);
    return authProcess().instance != nullptr;
}

// The request layer's view of a store: the token as a way to authorise a
// request, the token error as the general Error.
class StoreTokenSource : public Mftp::TokenSource
{
    static Authorizer authorizer(const std::shared_ptr<token> &given)
    {
        return [given](QNetworkRequest &request) {
            given->authorize(request);
        };
    }

    // The account's user name is the store's, as every path of the request
    // layer names it; the access token goes to the push channel's address.
    static Mftp::TokenInfo info(store &handle, const token &given)
    {
        return {handle.username(), given.access_token};
    }

public:
    StoreTokenSource() = default;

    Authorizer now() override
    {
        const std::shared_ptr<token> known = mirroredToken();
        return known && known->valid() && !known->expired() ? authorizer(known) : Authorizer();
    }

    void get(Callback done) override
    {
        // The store, a QObject tied to the manager, is made only when a
        // request has to wait: most find the token at hand (now()).
        if (!m_store)
            m_store = get_store();
        if (!m_store) {
            QTimer::singleShot(0, [done] {
                done(Authorizer(),
                     Error(Error::UnkownError, QStringLiteral("no token store")),
                     Mftp::TokenInfo());
            });
            return;
        }
        // A token the manager would hand out as it is needs no trip to the
        // authentication thread; the answer still comes in a later event.
        const std::shared_ptr<token> known = mirroredToken();
        if (known && known->valid() && !known->expired()) {
            std::shared_ptr<store> handle = m_store;
            QMetaObject::invokeMethod(
                m_store.get(),
                [done, known, handle] { done(authorizer(known), Error(), info(*handle, *known)); },
                Qt::QueuedConnection);
            return;
        }
        // The store calls back itself: a raw pointer does not keep it alive.
        store *handle = m_store.get();
        m_store->get(
            [done, handle](std::shared_ptr<token> delivered, std::shared_ptr<error> result) {
                if (!result || !result->ok() || !delivered) {
                    const QString text = result ? result->text() : QStringLiteral("no token");
                    done(Authorizer(), Error(Error::UnkownError, text), Mftp::TokenInfo());
                    return;
                }
                done(authorizer(delivered), Error(), info(*handle, *delivered));
            });
    }

private:
    std::shared_ptr<store> m_store;
};

} // namespace

std::shared_ptr<manager> setup(read_func read,
                               write_func write,
                               credentials_func credentials,
                               const mauthconfig &config)
{
    AuthProcess &state = authProcess();
    QMutexLocker locker(&state.mutex);
    if (state.thread && state.thread->isRunning())
        return state.instance;
    if (!state.typesRegistered) {
        qRegisterMetaType<std::shared_ptr<mauth::token>>("std::shared_ptr<mauth::token>");
        qRegisterMetaType<std::shared_ptr<mauth::registration>>(
            "std::shared_ptr<mauth::registration>");
        qRegisterMetaType<std::shared_ptr<mauth::error>>("std::shared_ptr<mauth::error>");
        qRegisterMetaType<mauth::credentials_func>("mauth::credentials_func");
        qRegisterMetaType<mauth::mauthconfig>("mauth::mauthconfig");
        state.typesRegistered = true;
    }
    state.config = config;
    if (!state.thread) {
        state.thread = new QThread; // lives until the process ends
        state.thread->setObjectName(QStringLiteral("mauth"));
        crash_stack_on_start(state.thread);
    }
    state.thread->start(QThread::InheritPriority);
    {
        // A new manager has handed out nothing yet: an earlier one's token
        // (set up again after a shutdown) is no longer current.
        QMutexLocker guard(&mirror().mutex);
        mirror().latest = nullptr;
    }
    // Deleted on its own thread's terms: the process keeps it to the end.
    state.instance = std::shared_ptr<manager>(new manager(std::move(read),
                                                          std::move(write),
                                                          std::move(credentials)),
                                              [](manager *object) { object->deleteLater(); });
    state.instance->moveToThread(state.thread);
    QObject::connect(
        state.instance.get(),
        &manager::token_created,
        state.instance.get(),
        [](std::shared_ptr<token> delivered, std::shared_ptr<error> result) {
            const bool usable = result && result->ok() && delivered && delivered->valid();
            QMutexLocker guard(&mirror().mutex);
            mirror().latest = usable ? delivered : nullptr;
        },
        Qt::DirectConnection);
    // From now on every request of the request layer takes its token here.
    Mftp::set_token_source_factory([]() -> std::shared_ptr<Mftp::TokenSource> {
        return hasManager() ? std::make_shared<StoreTokenSource>() : nullptr;
    });
    return state.instance;
}

void initialize_async()
{
    std::shared_ptr<manager> owner;
    mauthconfig config;
    {
        AuthProcess &state = authProcess();
        QMutexLocker locker(&state.mutex);
        owner = state.instance;
        config = state.config;
    }
    if (owner)
        QMetaObject::invokeMethod(owner.get(),
                                  "initialize",
                                  Qt::QueuedConnection,
                                  Q_ARG(mauth::mauthconfig, config));
}

void setUsername(const QString &name)
{
    std::shared_ptr<manager> owner;
    {
        AuthProcess &state = authProcess();
        QMutexLocker locker(&state.mutex);
        owner = state.instance;
    }
    if (owner)
        QMetaObject::invokeMethod(owner.get(),
                                  "setUsername",
                                  Qt::QueuedConnection,
                                  Q_ARG(QString, name));
}

void authentication_required()
{
    std::shared_ptr<manager> owner;
    {
        AuthProcess &state = authProcess();
        QMutexLocker locker(&state.mutex);
        owner = state.instance;
    }
    if (owner)
        QMetaObject::invokeMethod(owner.get(), "authentication_required", Qt::QueuedConnection);
}

std::shared_ptr<store> get_store()
{
    std::shared_ptr<manager> owner;
    {
        AuthProcess &state = authProcess();
        QMutexLocker locker(&state.mutex);
        owner = state.instance;
    }
    if (!owner)
        return nullptr;
    // A store lives on the thread that made it, where its deliveries are
    // queued: a callback holding the handle may let go of it on another
    // (the manager's), and the store then goes on its own thread.
    return std::shared_ptr<store>(new store(owner), [](store *handle) {
        if (handle->thread() == QThread::currentThread())
            delete handle;
        else
            handle->deleteLater();
    });
}

QThread *thread()
{
    AuthProcess &state = authProcess();
    QMutexLocker locker(&state.mutex);
    return state.thread;
}

void shutdown()
{
    AuthProcess &state = authProcess();
    QMutexLocker locker(&state.mutex);
    if (state.thread && state.thread->isRunning()) {
        state.thread->quit();
        state.thread->wait(20);
    }
}

} // namespace mauth
