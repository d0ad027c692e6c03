// Fuzz target of the push channel's message reader: the answer to SUBSCRIBE,
// the refusal and the change events. Any bytes give an event that is valid or
// says why not, within the reader's depth limit.
#include "fuzz/fuzzinput.h"
#include "mftp/json/jsonreader.h"
#include "mftp/mnote/mnotification.h"

#include <cstdlib>

namespace {

QString everything(const MNote::MNotification &event)
{
    QStringList parts{event.describe(),
                      event.invalidReason(),
                      event.errorText(),
                      event.subtypeText(),
                      MNote::subtype_name(event.subtype()),
                      event.from(),
                      event.to(),
                      event.md5(),
                      event.actor(),
                      event.shareUri(),
                      event.localizedText(QStringLiteral("de")),
                      event.metaChecksums().join(QLatin1Char(',')),
                      QString::number(event.size()),
                      QString::number(event.created()),
                      QString::number(event.modified()),
                      QString::number(event.revision()),
                      event.time().toString(Qt::ISODateWithMs),
                      event.uuid().toString()};
    const QHash<QString, QString> fields = event.metaFields();
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value();
    return parts.join(QLatin1Char('|'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);

    const MNote::MNotification event(input);
    // A valid event never carries a reading error, and an invalid one says why.
    if (event.isValid() && event.hasError())
        abort();
    if (!event.isValid() && event.invalidReason().isEmpty())
        abort();
    everything(event);

    const MNote::subscription answer(input);
    answer.path().size();
    answer.last_uuid().toString();
    Mftp::jsonText(Mftp::parseJson(input), "error");
    return 0;
}
