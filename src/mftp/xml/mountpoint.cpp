/*
 * Fills the record of one mount point by handing readRecord() two functions: one recognises the
 * element that ends the record, the other stores a child element by its name. Nested folders and
 * files are built from the same reader, so they advance the shared stream.
 */
#include "mftp/xml/mountpoint.h"

#include "mftp/xml/xmlfields.h"

#include <QXmlStreamReader>

namespace Mftp {

using namespace Xml;

Mountpoint::Mountpoint(QXmlStreamReader &reader)
{
    readRecord(
        reader,
        "Mountpoint::Mountpoint",
        [](const QStringRef &tag) { return tag == QLatin1String("mountPoint"); },
        [&](const QStringRef &tag) {
            // Holds the raw text of a value that needs converting. When readText() returns false,
            // size and modified keep what they had.
            QString text;
            if (tag == QLatin1String("name")) {
                readText(reader, &name);
            } else if (tag == QLatin1String("deleted")) {
                deleted = true;
            } else if (tag == QLatin1String("path")) {
                readText(reader, &path);
            } else if (tag == QLatin1String("abspath")) {
                readText(reader, &abspath);
            } else if (tag == QLatin1String("size")) {
                if (readText(reader, &text))
                    size = toInt64(text);
            } else if (tag == QLatin1String("modified")) {
                if (readText(reader, &text))
                    modified = serverTime(text);
            } else if (tag == QLatin1String("device")) {
                readText(reader, &device);
            } else if (tag == QLatin1String("user")) {
                readText(reader, &user);
            } else if (tag == QLatin1String("folder")) {
                // The stream stands on the child's start tag here, and Folder reads on to its end
                // tag, so a nested "name" does not replace the mount point's own.
                folders.append(Folder(reader));
            } else if (tag == QLatin1String("file")) {
                files.append(File(reader));
            }
        });
}

} // namespace Mftp
