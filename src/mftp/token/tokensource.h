#pragma once

#include "foundation/error.h"

#include <QString>

#include <functional>
#include <memory>

class QNetworkRequest;

namespace Mftp {

// Who the token belongs to, handed on with it: the account's user name (the
// first section of every file-system path) and the access token itself (the
// push channel's address holds it). The access token is a secret: never log it.
struct TokenInfo
{
    QString userName;
    QString accessToken;
};

// What a request needs of the token manager, which belongs to the
// authentication subsystem above this one: a handle that asks for the bearer
// token and answers once, later, on the thread that made the handle. The
// authentication subsystem registers the factory when it is set up
// (mauth::setup), so the request layer never links it.
class TokenSource
{
public:
    // Puts the bearer token on a request ("Authorization: Bearer ...").
    using Authorizer = std::function<void(QNetworkRequest &request)>;
    // On success `result` has code 0 and `info` names the account; otherwise
    // its message says why no token could be had, `authorize` is empty and
    // `info` holds empty texts.
    using Callback =
        std::function<void(Authorizer authorize, const Error &result, const TokenInfo &info)>;

    virtual ~TokenSource() = default;
    virtual void get(Callback done) = 0;
    // The token when one is at hand at once, to be used now; empty when only
    // get() can tell. Saves a request the event-loop turn of the answer.
    virtual Authorizer now() { return Authorizer(); }
};

using TokenSourceFactory = std::function<std::shared_ptr<TokenSource>()>;

// Any thread; the factory is called on the thread that makes a request.
void set_token_source_factory(TokenSourceFactory factory);
// A new handle for the calling thread; null while no factory is registered.
std::shared_ptr<TokenSource> make_token_source();

} // namespace Mftp
