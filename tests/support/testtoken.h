#pragma once

#include <QString>

// Gives the process's token manager the token the tests want, the way a
// sign-in or refresh would: every store that waits receives it. Each call
// returns when the delivery has reached the stores of the calling thread.
namespace TestSupport {

// Starts the authentication thread with the user name "testuser"; again is harmless.
void startTokenManager();
// Delivers a valid token with this access token, fresh for an hour.
void giveToken(const QString &accessToken);
// Makes the current token one that expired: requests then wait for a token.
void giveExpiredToken(const QString &accessToken);
// Delivers a failure with this text to every waiting request.
void failToken(const QString &text);

} // namespace TestSupport
