#pragma once

// What the login tests share: the service they run against, the scripts
// they give the fake set-up wizard (tests/support/fakewizard_main.cpp), the
// frames it records, and the sync folder's set-up as the application hooks
// it in.
#include "auth/login.h"
#include "auth/wizard/setupsteps.h"
#include "mftp/net/tlsconfig.h"
#include "support/testpaths.h"
#include "support/testservice.h"
#include "sync/core/syncsetup.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace FakeWizard {

// Starts the service, trusts it and points the development edition at it,
// with the fake wizard as the set-up helper.
inline bool serveLogins(TestSupport::TestService &service)
{
    if (!service.start() || !TLSConfig(service.authority().certificatePem()).isValid())
        return false;
    qputenv("MIVRA_DEV_PORT", QByteArray::number(service.port()));
    qputenv("MIVRA_DEV_SETUP_HELPER", TestPaths::fromEnvironment("FAKE_WIZARD").toLocal8Bit());
    return true;
}

// Answers the brand's realm lookup with realm "q" on the service and the
// realm's configuration with the token and logout endpoints of the
// service's identity provider (realm "mivra", where a test installs one):
// a sign-in sends its code there, whatever the wizard's reply names.
inline void serveRealm(TestSupport::TestService &service)
{
    const QByteArray realm = QByteArray("{\"realmUrl\":\"")
                             + service.url(QStringLiteral("/auth/realms/q")).toString().toUtf8()
                             + "\"}";
    service.setHandler("GET",
                       QStringLiteral("/rest/info/linksByBrand/.*"),
                       [realm](const TestSupport::RecordedRequest &) {
                           return TestSupport::Reply::ok(realm, "application/json");
                       });
    const QString oidc =
        service.url(QStringLiteral("/auth/realms/mivra/protocol/openid-connect")).toString();
    QJsonObject document;
    document.insert(QStringLiteral("issuer"), QStringLiteral("q"));
    document.insert(QStringLiteral("token_endpoint"), oidc + QStringLiteral("/token"));
    document.insert(QStringLiteral("end_session_endpoint"), oidc + QStringLiteral("/logout"));
    const QByteArray discovery = QJsonDocument(document).toJson(QJsonDocument::Compact);
    service.setHandler("GET",
                       QStringLiteral("/auth/realms/.*"),
                       [discovery](const TestSupport::RecordedRequest &) {
                           return TestSupport::Reply::ok(discovery, "application/json");
                       });
}

inline QJsonObject send(int type, const QJsonObject &payload = {})
{
    return {{QStringLiteral("send"), type}, {QStringLiteral("payload"), payload}};
}

inline QJsonObject await(int type)
{
    return {{QStringLiteral("await"), type}};
}

inline QJsonObject step(const char *name, const QJsonValue &value)
{
    return {{QLatin1String(name), value}};
}

// One frame the wizard received.
struct Frame
{
    int type = 0;
    QJsonObject payload;
    QByteArray raw;

    // The type of the answer's "error" object.
    int errorType() const
    {
        return payload.value(QStringLiteral("error"))
            .toObject()
            .value(QStringLiteral("type"))
            .toInt(-1);
    }
};

// Writes the script to `base`.json and makes it the one the next fake wizard
// plays, recording to `base`.record.
inline bool useScript(const QString &base, const QJsonArray &script)
{
    QFile file(base + QStringLiteral(".json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(script).toJson()) < 0
        || !file.flush())
        return false;
    qputenv("FAKE_WIZARD_SCRIPT", QFile::encodeName(file.fileName()));
    qputenv("FAKE_WIZARD_RECORD", QFile::encodeName(base + QStringLiteral(".record")));
    return true;
}

// The frames in a record file, in the order received; none when the file
// does not exist.
inline QList<Frame> readRecord(const QString &path)
{
    QList<Frame> frames;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return frames;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.isEmpty())
            continue;
        Frame frame;
        frame.type = entry.value(QStringLiteral("type")).toInt();
        frame.raw = entry.value(QStringLiteral("payload")).toString().toUtf8();
        frame.payload = QJsonDocument::fromJson(frame.raw).object();
        frames << frame;
    }
    return frames;
}

// Starts a first-run login (or a re-login) of `object` whose wizard plays
// `script`, recording to `base`.record; its result is appended to `results`.
inline Error startScripted(login &object,
                           const QString &base,
                           const QJsonArray &script,
                           bool initial,
                           QList<Error> *results)
{
    if (!useScript(base, script))
        return Error(QStringLiteral("script not written"));
    const auto done = [results](Error result) {
        *results << result;
    };
    return initial ? object.start_initial_setup(QStringLiteral("QUELMO"), done)
                   : object.start(QStringLiteral("QUELMO"), done);
}

// The sync folder's set-up as the application's hook runs it.
inline SyncOutcome setUpSyncFolder(const SyncRequest &request)
{
    const MSync::FolderSetupOutcome done =
        MSync::setUpFolder(std::make_shared<MSync::syncdata>(request.remote,
                                                             request.local,
                                                             request.username,
                                                             request.appdata,
                                                             request.databasepath));
    return SyncOutcome{done.error, done.saved, done.stateFile, done.json};
}

// Answers the login's questions as the test set them and counts them.
struct Prompt : LoginPrompt
{
    int crashes = 0;
    int otherAccounts = 0;
    bool restart = false;
    bool restartAfterCrash() override
    {
        ++crashes;
        const bool answer = restart;
        restart = false; // restart once, then quit
        return answer;
    }
    void otherAccount() override { ++otherAccounts; }
};

} // namespace FakeWizard
