#include "auth/networkthread.h"

#include "foundation/log/logger.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

namespace mauth {

namespace {

const Log::LoggerRef logger("MAUTHNT");

const char Unavailable[] = "Authentication requests are not available";

struct Factory
{
    QMutex mutex; // guards make
    networkthread_factory make;
};

Factory &factory()
{
    static Factory *instance = new Factory; // lives until the process ends
    return *instance;
}

} // namespace

networkthread::networkthread(const mauthconfig &config)
    : m_config(config)
{}

void networkthread::init() {}

void networkthread::fail(const QString &operation)
{
    MLOG_WARN(logger, operation + QStringLiteral(": ") + QLatin1String(Unavailable));
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit token_ready(std::make_shared<token>(),
                             std::make_shared<error>(QLatin1String(Unavailable)));
        },
        Qt::QueuedConnection);
}

void networkthread::logout(std::shared_ptr<token>, std::function<void()> callback)
{
    // A logout ends with its callback whatever its outcome.
    QMetaObject::invokeMethod(
        this,
        [callback] { callback(); },
        Qt::QueuedConnection);
}

void networkthread::patch_token(QString, std::shared_ptr<token>)
{
    fail(QStringLiteral("patch_token"));
}

void networkthread::create_token(std::shared_ptr<openidcconfig>, QString)
{
    fail(QStringLiteral("create_token"));
}

void networkthread::refresh_token(std::shared_ptr<token>, std::shared_ptr<registration>)
{
    fail(QStringLiteral("refresh_token"));
}

void networkthread::get_user_info_for_patch(std::shared_ptr<token> given,
                                            user_info_callback callback)
{
    QMetaObject::invokeMethod(
        this,
        [given, callback] {
            callback(given,
                     QString(),
                     QString(),
                     Error(Error::UnkownError, QLatin1String(Unavailable)));
        },
        Qt::QueuedConnection);
}

void networkthread::load_config(QString, config_load_callback callback)
{
    QMetaObject::invokeMethod(
        this,
        [callback] { callback(std::make_shared<openidcconfig>(), false); },
        Qt::QueuedConnection);
}

void networkthread::set_session_name(std::shared_ptr<token>,
                                     QString,
                                     std::function<void(Error)> callback)
{
    QMetaObject::invokeMethod(
        this,
        [callback] { callback(Error(Error::UnkownError, QLatin1String(Unavailable))); },
        Qt::QueuedConnection);
}

void networkthread::setup_from_mfstoken(QString, QString, std::shared_ptr<openidcconfig>)
{
    fail(QStringLiteral("setup_from_mfstoken"));
}

void set_networkthread_factory(networkthread_factory make)
{
    QMutexLocker locker(&factory().mutex);
    factory().make = std::move(make);
}

std::shared_ptr<networkthread> make_networkthread(const mauthconfig &config)
{
    networkthread_factory make;
    {
        QMutexLocker locker(&factory().mutex);
        make = factory().make;
    }
    if (make)
        return make(config);
    return std::make_shared<networkthread>(config);
}

} // namespace mauth
