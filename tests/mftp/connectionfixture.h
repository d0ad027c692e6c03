#pragma once

#include "mftp/connection.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/networkrequest.h"
#include "servicefixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The test service with its remote tree, and a connection for the backup
// folder "M" of the device "PC" whose local root is a temporary folder. The
// signed-in user is "testuser" with the token "token-1", which the service
// requires below /mfs and /rest.
struct ConnectionFixture
{
    ServiceFixture fixture;
    MNetworkAccessManager manager;
    QTemporaryDir localRoot;
    std::unique_ptr<Mftp::Connection> connection;

    bool start()
    {
        if (!fixture.start() || !localRoot.isValid())
            return false;
        Mftp::ServerRoots roots = Mftp::server_roots();
        roots[QStringLiteral("api")][QStringLiteral("api")] = fixture.base();
        Mftp::set_server_roots(roots);
        fixture.service.setRequiredToken("token-1");
        connection = std::make_unique<Mftp::Connection>(&manager, root(), false);
        return true;
    }

    void reset()
    {
        fixture.reset();
        fixture.service.clearHandlers();
        fixture.service.tree().clear();
        TestSupport::giveToken(QStringLiteral("token-1"));
        connection->updateRoot(root());
    }

    ServerPath root() const
    {
        return ServerPath(QStringLiteral("PC"), QStringLiteral("M"), localRoot.path());
    }
    QString local(const QString &relative) const { return localRoot.path() + relative; }
    // The path of a local file on the service, as the routes see it.
    static QString remote(const QString &relative)
    {
        return QStringLiteral("/testuser/PC/M") + relative;
    }

    TestSupport::TestService &service() { return fixture.service; }
    TestSupport::RemoteTree &tree() { return fixture.service.tree(); }
};

// A task after its end, with the number of finished(id) signals it sent.
template<typename Task>
struct Ended
{
    std::unique_ptr<Task> task;
    int finishedSignals = 0;
    Task *operator->() const { return task.get(); }
};

// Takes over a task the connection launched and waits for its end (and a
// little longer, so that a second finished(id) would show).
template<typename Task>
Ended<Task> waitFor(Task *task, int ms = 10000)
{
    Ended<Task> ended{std::unique_ptr<Task>(task), 0};
    QSignalSpy spy(task, &Mftp::NetworkRequest::finished);
    if (spy.isEmpty())
        spy.wait(ms);
    QTest::qWait(20);
    ended.finishedSignals = spy.count();
    return ended;
}
