// Fuzz target of the update channel's reply as the updater takes it: the
// channel read from any bytes, and the version it offers compared with the
// running one. A version reads back from its own text.
#include "state/clientversion.h"
#include "fuzz/fuzzinput.h"
#include "mftp/xml/channel.h"

#include <QXmlStreamReader>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    QXmlStreamReader reader(input);
    const Mftp::Channel channel(reader);
    channel.toString();

    const ClientVersion offered = ClientVersion::fromString(channel.version);
    const ClientVersion running = ClientVersion::fromString(QStringLiteral("1.0.0.1"));
    if (offered.isNewerThan(running) && running.isNewerThan(offered))
        abort();
    const QString text = offered.toString();
    if (text != QLatin1String("Unknown") && ClientVersion::fromString(text).toString() != text)
        abort();
    return 0;
}
