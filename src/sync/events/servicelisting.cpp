#include "sync/events/servicelisting.h"

#include "mftp/stub.h"
#include "mftp/xml/modelistreader.h"

namespace MSync {

std::shared_ptr<Mftp::cancellable> listServiceTree(Mftp::stub &stub,
                                                   const QString &remoteFolder,
                                                   ServiceListingDone done)
{
    auto reader = std::make_shared<Mftp::ModeListReader>();
    Mftp::QStringHash parameters;
    parameters.insert(QStringLiteral("mode"), QStringLiteral("list"));
    return stub.stream_and_process(
        remoteFolder,
        [reader, done = std::move(done)](const QByteArray &data, bool last, const Error &error) {
            if (!data.isEmpty())
                reader->feed(data);
            if (!last)
                return reader->error().type() == Error::NoError;
            Error result = reader->error();
            if (result.type() == Error::NoError)
                result = error;
            if (result.type() == Error::NoError && !reader->isComplete())
                result = Error(Error::XmlError, QStringLiteral("The listing ended early"));
            done(result.type() == Error::NoError ? reader->result().get() : nullptr, result);
            return false;
        },
        parameters);
}

} // namespace MSync
