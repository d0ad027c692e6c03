#pragma once

// Points the program's requests at the loopback test service, signed in as
// the account "anna" with a fixed bearer token.
#include "mftp/clientidentity.h"
#include "mftp/net/tlsconfig.h"
#include "mftp/request/requestcore.h"
#include "mftp/token/tokensource.h"
#include "support/testservice.h"

#include <memory>

namespace TestSupport {

class FixedToken : public Mftp::TokenSource
{
public:
    void get(Callback done) override
    {
        done([](QNetworkRequest &request) { request.setRawHeader("Authorization", "Bearer t"); },
             Error(),
             {QStringLiteral("anna"), QStringLiteral("t")});
    }
};

// The service must be started; false when its certificate is not taken.
inline bool useTestService(TestService &service)
{
    if (!TLSConfig(service.authority().certificatePem()).isValid())
        return false;
    qputenv("MIVRA_DEV_PORT", QByteArray::number(service.port()));
    Mftp::set_token_source_factory([] { return std::make_shared<FixedToken>(); });
    // The account's record is asked for on the development edition's roots.
    Mftp::set_server_roots(ClientIdentity::server_roots().first);
    return true;
}

} // namespace TestSupport
