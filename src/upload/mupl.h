#pragma once

#include "foundation/error.h"
#include "upload/errorhandler.h"
#include "upload/uploaddata.h"

#include <QString>

#include <memory>

class QThread;

// The upload engine's process-wide entry points: the engine runs on a thread
// of its own; components reach it only through their own stubs.
namespace mupl {

class uploadstub;
class observer;
class uploadobserver;

// Starts the engine thread and the engine with the upload-allocation
// address; AlreadyStarted (13) while the thread runs. Any thread.
Error initialize(const QString &allocateUrl);
void update_config(const config &configuration);
void register_error_handler(std::shared_ptr<error_handler> handler);
// Sets the error that new requests, and from the engine's next pass the
// waiting ones, end with (a locked account, say); an error of type 0 clears
// it. Checksums and transfers under way go on.
void set_blocking_error(const Error &error);
// A new stub, living on the calling thread, bound to the engine.
std::shared_ptr<uploadstub> make_stub();
// A new view of the process-wide upload observer, living on the calling thread.
std::shared_ptr<observer> make_observer();
// The process-wide upload observer the engine reports to (it lives on the
// engine thread), null before initialize(). Its announcements reach
// consumers through make_observer(); tests announce through it as the engine
// does.
std::shared_ptr<uploadobserver> process_observer();
// Asks the engine thread to end and waits at most 100 ms; a thread still
// running then is left alone, never destroyed.
void shutdown();
// The engine's current thread ("Upload"), null before initialize(); never
// destroyed.
QThread *thread();

} // namespace mupl
