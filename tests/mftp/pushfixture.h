/*
 * Gives push channel tests a local TLS server, a signed-in account it accepts, short periods and
 * ready-made event texts. start() has to succeed before a client connects, since it brings the
 * server up, makes its certificate trusted and gives the same token to the server and the token
 * manager. periods() and eventText() are static and use none of that state.
 */
#pragma once

#include "mftp/mnote/connection.h"
#include "mftp/net/tlsconfig.h"
#include "support/pushserver.h"
#include "support/testtoken.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUuid>

// The push server, trusted by the process, with the token manager signed in
// as "testuser" holding "token-1". Periods short enough for quick tests.
struct PushFixture
{
    TestSupport::PushServer server;

    // Returns false at the first step that fails; the credentials and the token are then not set.
    bool start()
    {
        if (!server.start())
            return false;
        if (!TLSConfig(server.authority().certificatePem()).isValid())
            return false;
        server.setCredentials(QStringLiteral("testuser"), QStringLiteral("token-1"));
        TestSupport::startTokenManager();
        TestSupport::giveToken(QStringLiteral("token-1"));
        return true;
    }

    static MNote::Periods periods()
    {
        MNote::Periods p;
        p.pingTick = 20;
        p.pingSpacing = 150;
        p.pongTimeout = 600;
        p.setupRetry = 100;
        p.retry = 150;
        p.watchdog = 400;
        return p;
    }

    // An event with a payload that suits the PATH, META and JOB kinds, or
    // the payload given.
    static QString eventText(const QString &kind,
                             const QString &subtype,
                             const QUuid &uuid,
                             const QJsonObject &payload = QJsonObject())
    {
        // An empty payload selects the default, so an event with an empty "D" object cannot be
        // made here.
        const QJsonObject d = !payload.isEmpty()
                                  ? payload
                                  : QJsonObject{{"FROM", "/testuser/Laptop/a.txt"},
                                                {"md5", "0cc175b9c0f1b6a831c399e269772661"},
                                                {"size", "1"},
                                                {"owner", "alice"}};
        // Size and time stamp are JSON strings, not numbers, and the uuid has no braces; a reader
        // under test has to convert them from text.
        const QJsonObject event{{"T", kind},
                                {"ST", subtype},
                                {"TS", "1700000000000"},
                                {"U", "testuser"},
                                {"A", "Web"},
                                {"uuid", uuid.toString(QUuid::WithoutBraces)},
                                {"D", d}};
        return QString::fromUtf8(
            QJsonDocument(QJsonObject{{"EVENT", event}}).toJson(QJsonDocument::Compact));
    }
};
