#pragma once

#include <QString>
#include <QStringRef>
#include <QXmlStreamReader>

// The reading steps the Browse records share. Every reader reads exactly its
// own element: from its start tag to its own end tag, counting depth, so that
// a missing child, an unexpected order or missing white space never lets it
// run past its end or skip a token of the caller's. Stateless; any thread.
namespace BrowseXml {

// The name under which the sync folder appears among the user's devices.
inline const QLatin1String SyncDeviceName("Mivra");

// Moves the reader onto the element a record reads. A reader standing on a
// start tag was handed over by a caller that met the tag itself (handedOver
// true). Otherwise the first start tag ahead is taken: the root of a reply
// read from its start. False when none comes before an end tag, the end of
// the document or an error.
bool enterElement(QXmlStreamReader &reader, bool *handedOver);

// Reads the element the reader stands on to its own end tag. Every start tag
// inside it, at any depth, goes to onStart(name); a handler that read that
// element to its end tag itself returns true, otherwise the walk goes on
// inside it. Stops early at the end of the document or an error.
template<typename StartHandler>
void readElement(QXmlStreamReader &reader, StartHandler onStart)
{
    int depth = 1;
    while (depth > 0 && !reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (!onStart(reader.name()))
                ++depth;
        } else if (reader.isEndElement()) {
            --depth;
        }
    }
}

// The character data of the element the reader stands on, read to its end
// tag (child elements are skipped). False, and text left alone, when the
// element holds no character data.
bool readText(QXmlStreamReader &reader, QString *text);

// A revision time: the service's time text in seconds since 1970 UTC; text
// that does not parse gives 4294967295.
qint64 revisionTime(const QString &text);

// A "time" attribute: the service's time text in seconds since 1970 UTC; 0
// when it does not parse or falls outside the unsigned 32-bit range.
quint32 attributeTime(const QStringRef &text);

} // namespace BrowseXml
