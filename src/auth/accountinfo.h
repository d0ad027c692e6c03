#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace Mftp {
class stub;
}

// The customer's profile from the service's account API ("/account/v1/
// customer"): e-mail, name, customer group and brand codes, language,
// country, usage and quota. One process-wide instance, made by the first
// start(), keeps it: it fetches at most once a minute (30 s after a success),
// refreshes on its poll tick once the copy is an hour old (every tick while
// fetches fail), and calls its listeners once when data is there.
//
// The instance lives on the thread of the first start() (the main thread):
// its timers, replies and listeners run there, and start() and subscribe()
// are called there. The getters may be called from any thread. One
// process-wide mutex guards the instance and its fields; it is never held
// while listeners run. Time is mauth::now_secs (auth/clock.h).
class accountinfo : public QObject
{
    Q_OBJECT

public:
    using listener = std::function<void()>;

    // The poll tick; tests shorten it before the first start().
    struct Periods
    {
        int pollMs = 60000;
    };
    static void set_periods(const Periods &periods);

    // Makes the instance and starts polling, or fetches now (within the
    // spacing) when it exists.
    static void start();
    // Adds a listener, called once when data is there (about 1 ms later when
    // it is there already). Without an instance it is dropped, never called.
    static void subscribe(listener callback);

    // The cached values; empty or 0 without an instance or data.
    static QString brand_code();
    static QString email();
    static qint64 usage();
    static qint64 quota();

    ~accountinfo() override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    accountinfo();

    void startPolling();
    void fetch();
    void answered(const QByteArray &body, bool ok, const QString &errorText);
    void notify();

    std::shared_ptr<Mftp::stub> m_stub;
    int m_pollTimer = -1;
    int m_notifyTimer = -1;
    qint64 m_lastUpdate = 0;
    qint64 m_lastRequest = 0;
    // Guarded by the process-wide mutex, like the instance itself.
    QString m_email;
    QString m_name;
    QString m_customerGroupCode;
    QString m_brandCode;
    QString m_languageCode;
    QString m_countryCode;
    qint64 m_usage = 0;
    qint64 m_quota = 0;
    QList<listener> m_listeners;
};
