// The login's life: the process-wide object, starting a login, and ending
// it once with its result.
#include "auth/login.h"

#include "auth/login_p.h"
#include "foundation/log/logger.h"
#include "mftp/net/mnetworkaccessmanager.h"

#include <QProcess>
#include <QTcpServer>

namespace {

const Log::LoggerRef loginLog("LOGIN");

} // namespace

login::login()
    : m_manager(std::make_shared<MNetworkAccessManager>())
{}

login::~login()
{
    if (m_process) {
        // The signals are cut before the kill, so the ending process cannot call a slot of an
        // object that is being destroyed.
        disconnect(m_process, nullptr, this, nullptr);
        m_process->kill();
        m_process->waitForFinished(5);
        delete m_process;
    }
}

namespace {

// The process-wide login, made by the first instance(); GUI thread only.
std::shared_ptr<login> &processLogin()
{
    static std::shared_ptr<login> object;
    return object;
}

} // namespace

std::shared_ptr<login> login::instance()
{
    std::shared_ptr<login> &object = processLogin();
    if (!object)
        object = std::make_shared<login>();
    return object;
}

bool login::is_active()
{
    const std::shared_ptr<login> &object = processLogin();
    return object && object->isRunning();
}

void login::setPrompt(std::shared_ptr<LoginPrompt> prompt)
{
    m_prompt = std::move(prompt);
}

void login::setAccountPublisher(std::function<void(const Mftp::User &)> publish)
{
    m_publishAccount = std::move(publish);
}

quint16 login::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

Error login::start_initial_setup(QString provider, std::function<void(Error)> callback)
{
    // A second first-run login would orphan the first one's result.
    if (m_config) {
        // The refused caller learns this from the return value alone; its callback is dropped
        // without being called.
        MLOG_WARN(loginLog, QStringLiteral("double login ?"));
        return Error(Error::AlreadyStarted, QString());
    }
    // The last field marks a first-run login; start() differs only in passing false there.
    m_config = std::make_shared<SetupConfig>(SetupConfig{provider, std::move(callback), true});
    launch_wizard(m_config);
    return Error();
}

Error login::start(QString provider, std::function<void(Error)> callback)
{
    if (m_config) {
        MLOG_WARN(loginLog, QStringLiteral("double login ?"));
        return Error(Error::AlreadyStarted, QString());
    }
    m_config = std::make_shared<SetupConfig>(SetupConfig{provider, std::move(callback), false});
    launch_wizard(m_config);
    return Error();
}

void login::cancel()
{
    if (!m_config)
        return;
    MLOG_DEBUG(loginLog, QStringLiteral("login cancelled: the program ends"));
    complete(Error(Error::Cancelled, QString()));
}

void login::complete(Error result)
{
    // m_config doubles as the running mark, so a second end of the same login stops here and the
    // callback runs once.
    if (!m_config)
        return;
    // Copied out because the reset below can destroy the config that owns it.
    const std::function<void(Error)> callback = m_config->callback;
    stopWizard(5);
    closeLink();
    m_config.reset();
    m_writer.reset();
    m_loadedConfig.reset();
    m_signedIn = false;
    // An answer requested under generation 4 now meets 5 and fails current(), even if a new login
    // has started by then.
    ++m_generation;
    // Called last, when the object is idle again, so the callback may start another login without
    // getting AlreadyStarted.
    if (callback)
        callback(result);
}
