/*
 * Turns the XML of an update reply into a Channel. The constructor walks the tokens once, with
 * flags for the platform and the kind of entry it is inside, and passes each entry of a known
 * platform to readEntry, which moves the same reader on to the entry's end tag. Absent elements
 * leave their defaults, and unknown ones are passed over. toString formats the two installers as
 * text.
 */
#include "mftp/xml/channel.h"

#include "mftp/xml/xmlfields.h"

#include <QXmlStreamReader>

namespace Mftp {

namespace {

// Reads one entry from the current token up to the end tag "bin" or "script".
Channel::Entry readEntry(QXmlStreamReader &reader)
{
    Channel::Entry entry;
    // The current token is still the start tag "bin" or "script" itself; it matches no field, so
    // the first pass just steps past it.
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement()) {
            const QStringRef tag = reader.name();
            QString text;
            if (tag == QLatin1String("url")) {
                Xml::readText(reader, &entry.url);
            } else if (tag == QLatin1String("md5")) {
                Xml::readText(reader, &entry.md5);
            } else if (tag == QLatin1String("name")) {
                Xml::readText(reader, &entry.name);
            } else if (tag == QLatin1String("size")) {
                if (Xml::readText(reader, &text))
                    entry.size = Xml::toInt64(text);
            }
        } else if (reader.isEndElement()
                   && (reader.name() == QLatin1String("bin")
                       || reader.name() == QLatin1String("script"))) {
            break;
        }
        if (reader.atEnd() || reader.hasError())
            break;
        reader.readNext();
    }
    return entry;
}

} // namespace

Channel::Channel(QXmlStreamReader &reader)
{
    bool inPc = false;
    bool inMac = false;
    bool inBin = false;
    bool inScript = false;
    while (!reader.atEnd()) {
        if (reader.isStartElement()) {
            const QStringRef tag = reader.name();
            if (tag == QLatin1String("pc")) {
                inPc = true;
            } else if (tag == QLatin1String("mac")) {
                inMac = true;
            } else if (tag == QLatin1String("bin")) {
                inBin = true;
            } else if (tag == QLatin1String("script")) {
                inScript = true;
            } else if (tag == QLatin1String("version")) {
                Xml::readText(reader, &version);
            }
            if (inPc && inBin) {
                windowsInstaller = readEntry(reader);
                // readEntry stops on the end tag and the readNext below steps past it, so the end
                // tag branch does not see it and the flag is cleared here. Left set, a "script"
                // after "bin" in "pc" would be read as another installer.
                inBin = false;
            } else if (inPc && inScript) {
                windowsScript = readEntry(reader);
                inScript = false;
            } else if (inMac && inScript) {
                macScript = readEntry(reader);
                inScript = false;
            } else if (inMac && inBin) {
                macInstaller = readEntry(reader);
                inBin = false;
            }
        } else if (reader.isEndElement()) {
            const QStringRef tag = reader.name();
            if (tag == QLatin1String("pc"))
                inPc = false;
            else if (tag == QLatin1String("mac"))
                inMac = false;
            else if (tag == QLatin1String("bin"))
                inBin = false;
            else if (tag == QLatin1String("script"))
                inScript = false;
        }
        if (reader.atEnd())
            break;
        reader.readNext();
    }
}

QString Channel::toString() const
{
    // One arg call with all six strings fills the places in a single pass, so a url holding "%20"
    // is not taken for a place to fill. This overload takes only strings, hence QString::number.
    return QStringLiteral("\nWin: [ %1 : %2 ] %3 \nMac: [ %4 : %5 ] %6")
        .arg(windowsInstaller.md5,
             QString::number(windowsInstaller.size),
             windowsInstaller.url,
             macInstaller.md5,
             QString::number(macInstaller.size),
             macInstaller.url);
}

} // namespace Mftp
