#pragma once

#include <QString>

// Gives the process's token manager the token the tests want, the way a
// sign-in or refresh would: every store that waits receives it. Each call
// returns when the delivery has reached the stores of the calling thread.
namespace TestSupport {

class ScriptedNetwork;

// Starts the authentication thread with the user name "testuser" (or the
// one given to setUserName first), an in-memory key store and a scripted
// network thread; again is harmless.
void startTokenManager();
// The account's user name the token manager reports, for a process whose
// service paths name another user than "testuser" ("/u/Mivra/Sync"). Only
// before the manager first tells the name: it keeps the first it told.
void setUserName(const QString &name);
// The manager's network thread, which sends nothing and answers only when
// told (waits until the manager has made it).
ScriptedNetwork *tokenManagerNetwork();
// Delivers a valid token with this access token, fresh for an hour.
void giveToken(const QString &accessToken);
// Makes the current token one that expired: requests then wait for a token.
void giveExpiredToken(const QString &accessToken);
// Delivers a failure with this text to every waiting request.
void failToken(const QString &text);

// Points the request layer at a test service that already runs elsewhere
// (the benchmark tools): trusts the authority in `caFile`, sends every server
// root to `base`, starts the token manager and gives it `token`. False, with
// a line on standard error, when the authority cannot be read.
bool useRunningService(const QString &base, const QString &caFile, const QString &token);

} // namespace TestSupport
