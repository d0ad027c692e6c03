/*
 * Reads one device element into a Device, through one callback that recognises the closing tag and
 * another that stores the fields it knows.
 */
#include "mftp/xml/device.h"

#include "mftp/xml/xmlfields.h"

#include <QXmlStreamReader>

namespace Mftp {

using namespace Xml;

Device::Device(QXmlStreamReader &reader)
{
    readRecord(
        reader,
        "Device::Device",
        [](const QStringRef &tag) { return tag == QLatin1String("device"); },
        [&](const QStringRef &tag) {
            QString text;
            if (tag == QLatin1String("name")) {
                readText(reader, &name);
            } else if (tag == QLatin1String("type")) {
                readText(reader, &type);
            } else if (tag == QLatin1String("sid")) {
                readText(reader, &sid);
            } else if (tag == QLatin1String("size")) {
                // The text is converted only when readText succeeds; otherwise size keeps 0, and
                // likewise modified below stays a null date.
                if (readText(reader, &text))
                    size = toInt64(text);
            } else if (tag == QLatin1String("modified")) {
                if (readText(reader, &text))
                    modified = serverTime(text);
            } else if (tag == QLatin1String("user")) {
                readText(reader, &user);
            } else if (tag == QLatin1String("mountPoint")) {
                // Mountpoint reads on with the same reader, and the roots keep document order.
                mountpoints.append(Mountpoint(reader));
            }
        });
}

} // namespace Mftp
