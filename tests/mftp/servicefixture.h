#pragma once

#include "mftp/net/tlsconfig.h"
#include "mftp/request/requestcore.h"
#include "support/testservice.h"
#include "support/testtoken.h"

#include <QString>

// The test service as every server root of the request layer, trusted, with
// a signed-in user whose token is "token-1". Start it in initTestCase.
struct ServiceFixture
{
    TestSupport::TestService service;

    bool start()
    {
        if (!service.start())
            return false;
        if (!TLSConfig(service.authority().certificatePem()).isValid())
            return false;
        Mftp::ServerRoots roots;
        roots[QStringLiteral("default")][QStringLiteral("default")] = base();
        roots[QStringLiteral("mode")][QStringLiteral("bin")] = base();
        Mftp::set_server_roots(roots);
        Mftp::set_user_agent("Desktop_Test 1.0.0.1 Linux x86_64");
        Mftp::set_default_device_name("Default Device");
        TestSupport::startTokenManager();
        TestSupport::giveToken(QStringLiteral("token-1"));
        return true;
    }

    // As start(), the service also being the "api" root and refusing any
    // token but "token-1": what the upload pipeline's end-to-end runs need.
    bool startForUploads()
    {
        if (!start())
            return false;
        Mftp::ServerRoots roots = Mftp::server_roots();
        roots[QStringLiteral("api")][QStringLiteral("api")] = base();
        Mftp::set_server_roots(roots);
        service.setRequiredToken("token-1");
        return true;
    }

    // Between test functions: no faults, no record, no stalled reply.
    void reset()
    {
        service.clearFaults();
        service.clearRequests();
        service.releaseStalls();
    }

    QString base() const { return QStringLiteral("https://") + service.hostAndPort(); }
};
