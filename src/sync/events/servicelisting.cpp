/*
 * Streams the listing of a remote folder into an incremental reader and reports the outcome
 * through one callback. Each chunk is fed to the reader as it arrives, and the chunk marked last
 * settles the result. A reader error outranks the transport error, and a document that is still
 * incomplete counts as a failure.
 */
#include "sync/events/servicelisting.h"

#include "mftp/stub.h"
#include "mftp/xml/modelistreader.h"

namespace MSync {

std::shared_ptr<Mftp::cancellable> listServiceTree(Mftp::stub &stub,
                                                   const QString &remoteFolder,
                                                   ServiceListingDone done)
{
    // Copies of the callback share this holder, so once one of them takes the reader out, all see
    // it gone.
    auto reader = std::make_shared<std::unique_ptr<Mftp::ModeListReader>>(
        std::make_unique<Mftp::ModeListReader>());
    Mftp::QStringHash parameters;
    parameters.insert(QStringLiteral("mode"), QStringLiteral("list"));
    return stub.stream_and_process(
        remoteFolder,
        [reader, done = std::move(done)](const QByteArray &data, bool last, const Error &error) {
            // The listing is handed on once: a chunk after its end finds the
            // reader gone.
            if (!*reader)
                return false;
            if (!data.isEmpty())
                (*reader)->feed(data);
            if (!last)
                return (*reader)->error().type() == Error::NoError;
            // Emptied before done runs. The raw pointer given to done carries no ownership.
            const std::unique_ptr<Mftp::ModeListReader> ended = std::move(*reader);
            Error result = ended->error();
            if (result.type() == Error::NoError)
                result = error;
            if (result.type() == Error::NoError && !ended->isComplete())
                result = Error(Error::XmlError, QStringLiteral("The listing ended early"));
            done(result.type() == Error::NoError ? ended->result().get() : nullptr, result);
            return false;
        },
        parameters);
}

} // namespace MSync
