/*
 * Runs a real token manager against fakes, so a test decides what is stored, what the network does
 * and what time it is. The fixture's constructor installs the clock and network hooks and then
 * builds the manager, whose callbacks read and write the in-memory keys. A test may seed a token,
 * calls initialize to hand over the configuration, and watches token_created through the spy
 * wrapper.
 */
#pragma once

#include "auth/clock.h"
#include "auth/error.h"
#include "auth/manager.h"
#include "auth/networkthread.h"
#include "auth/token.h"
#include "support/scriptednetwork.h"

#include <QSignalSpy>

#include <memory>

// A token manager on the test's own thread, with an in-memory key store, a
// scripted network thread and a clock the test sets.
struct ManagerFixture
{
    TestSupport::MemoryKeyStore keys;
    // Null until the manager first asks for a network thread; each further request replaces it
    // with the newest one.
    std::shared_ptr<TestSupport::ScriptedNetwork> network;
    std::unique_ptr<mauth::manager> manager;
    // Move time by writing through the pointer. The clock holds its own copy of it, so pointing
    // this member elsewhere would leave the clock on the old value.
    std::shared_ptr<qint64> now = std::make_shared<qint64>(100000);

    ManagerFixture()
    {
        qRegisterMetaType<std::shared_ptr<mauth::token>>("std::shared_ptr<mauth::token>");
        qRegisterMetaType<std::shared_ptr<mauth::error>>("std::shared_ptr<mauth::error>");
        std::shared_ptr<qint64> clock = now;
        mauth::set_clock([clock] { return *clock; });
        mauth::set_networkthread_factory([this](const mauth::mauthconfig &config) {
            network = std::make_shared<TestSupport::ScriptedNetwork>(config);
            // Ownership is shared with the manager, so the test can still inspect the network
            // after the manager lets go of it.
            return std::static_pointer_cast<mauth::networkthread>(network);
        });
        manager =
            std::make_unique<mauth::manager>([this](const QString &key) { return keys.read(key); },
                                             [this](const QString &key, const QByteArray &value) {
                                                 keys.write(key, value);
                                             },
                                             [] {
                                                 auto given =
                                                     std::make_shared<mauth::credentials>();
                                                 given->username = QStringLiteral("alice");
                                                 return given;
                                             });
    }

    ~ManagerFixture()
    {
        // The manager goes first, while the keys and hooks it may use still exist. The hooks
        // outlive the fixture unless cleared, and the factory captures this.
        manager.reset();
        mauth::set_networkthread_factory({});
        mauth::set_clock({});
    }

    void initialize(const QString &customerGroup = QStringLiteral("QUELMO"))
    {
        mauth::mauthconfig config(QByteArrayLiteral("Test agent"), QString(), true);
        config.device_name = QStringLiteral("dev1");
        config.customer_group = customerGroup;
        manager->initialize(config);
    }

    // A token of this access token, made at `createdAt`, valid for an hour.
    static std::shared_ptr<mauth::token> makeToken(const QString &access,
                                                   qint64 createdAt,
                                                   bool openid = true)
    {
        auto made = std::make_shared<mauth::token>();
        made->access_token = access;
        made->refresh_token = QStringLiteral("refresh-") + access;
        made->id_token = openid ? QStringLiteral("id-") + access : QString();
        made->created_at = createdAt;
        made->expires_in = 3600;
        // Made at 100000, the clock's starting value, a token expires at 103600.
        made->expires_at = createdAt + 3600;
        return made;
    }

    void store(const std::shared_ptr<mauth::token> &stored)
    {
        keys.write(QStringLiteral("mauth.token"), stored->to_json());
    }

    mauth::token stored() const { return mauth::token(keys.read(QStringLiteral("mauth.token"))); }
};

// The manager's deliveries as (access token, error code, error text).
struct Deliveries
{
    // Records only what is emitted from here on, so construct it before the step under test.
    explicit Deliveries(mauth::manager *source)
        : spy(source, &mauth::manager::token_created)
    {}
    int count() const { return spy.count(); }
    QString access(int i) const { return token(i)->access_token; }
    std::shared_ptr<mauth::token> token(int i) const
    {
        // The index must be below count(); argument 0 is the token and argument 1 the error.
        return spy.at(i).at(0).value<std::shared_ptr<mauth::token>>();
    }
    std::shared_ptr<mauth::error> error(int i) const
    {
        return spy.at(i).at(1).value<std::shared_ptr<mauth::error>>();
    }
    QSignalSpy spy;
};
