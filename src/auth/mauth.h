#pragma once

#include "auth/mauthconfig.h"

#include <QString>

#include <memory>

class QThread;

// The door to the token manager: set-up of the authentication thread and the
// handles through which components ask for the token.
namespace mauth {

class manager;
class store;

// Starts the authentication thread and creates the manager on it, unless it
// runs already; in every case returns the process-wide manager.
std::shared_ptr<manager> setup(read_func read,
                               write_func write,
                               credentials_func credentials,
                               const mauthconfig &config);
// Invokes the manager's initialize, queued, with the configuration given to
// setup(); call it once the manager's signals are connected.
void initialize_async();
// A new handle bound to the process-wide manager, on the calling thread.
// Requires setup().
std::shared_ptr<store> get_store();
// Invokes the manager's setUsername, queued.
void setUsername(const QString &name);
// Tells the manager, queued, that the service refused its token (HTTP 401);
// nothing before setup().
void authentication_required();
// Quits the authentication thread and waits for it at most 20 ms.
void shutdown();
// The authentication thread ("mauth"), null before setup(); never destroyed.
QThread *thread();

} // namespace mauth
