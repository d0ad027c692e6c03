#pragma once

#include "auth/mauthconfig.h"

#include <memory>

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
// A new handle bound to the process-wide manager, on the calling thread.
// Requires setup().
std::shared_ptr<store> get_store();
// Quits the authentication thread and waits for it at most 20 ms.
void shutdown();

} // namespace mauth
