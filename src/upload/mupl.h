#pragma once

#include "upload/uploaddata.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The upload engine: uploads the files that backup and sync hand it, on a
// thread of its own, and offers failed uploads to its registered error
// handlers. So far it keeps its configuration and handlers; the engine and
// its thread come with the upload pipeline.
namespace mupl {

// The base of the engine's error handlers, asked in registration order
// about every failed upload.
class error_handler
{
public:
    virtual ~error_handler() = default;
    // The handler's name in log lines.
    virtual QString name() const = 0;
};

// Sets up the engine with the upload-allocation address. Any thread.
void initialize(const QString &allocateUrl);
void update_config(const config &configuration);
void register_error_handler(std::shared_ptr<error_handler> handler);
// Ends the engine's thread, waiting at most 100 ms.
void shutdown();

} // namespace mupl
