/*
 * Parses a Browse reply with the reader the caller picks and prints the result as text, so that
 * whole results can be compared as strings. read() either fills an MWFolder for listing() or an
 * MWFile for file(); listing() uses file() for its entries, and file() uses revision() for each
 * revision it prints. Parse failures do not stop the dump: what the reader left in the object is
 * printed.
 */
#include "browsedump.h"

#include "download/browse/mwfolder.h"
#include "mftp/xml/xmlinput.h"

#include <QStringList>
#include <QXmlStreamReader>

namespace BrowseDump {

namespace {

QString revision(const MWRevision &r)
{
    QString text = QStringLiteral("%1 %2 %3 %4 %5 c=%6 m=%7 u=%8")
                       .arg(r.number)
                       .arg(r.state, r.mime)
                       .arg(r.size)
                       .arg(r.md5)
                       .arg(r.created)
                       .arg(r.modified)
                       .arg(r.updated);
    // Tied to the flag and not to the text, so a redirect with an empty path still shows as " r=".
    if (r.hasRedirect)
        text += QStringLiteral(" r=") + r.redirectPath;
    return text;
}

QString file(const MWFile &f)
{
    QStringList lines;
    lines << QStringLiteral("file '%1' uuid=%2 time=%3 deleted=%4 path=%5 abspath=%6 uri=%7 "
                            "share=%8 shared=%9")
                 .arg(f.name, f.uuid)
                 .arg(f.time)
                 .arg(f.deleted)
                 .arg(f.path, f.absPath, f.publicUri, f.publicSharePath)
                 .arg(f.isShared);
    lines << QStringLiteral("  state=%1 number=%2 count=%3 md5=%4 mime=%5 c=%6 m=%7 u=%8")
                 .arg(f.state())
                 .arg(f.revisionNumber())
                 .arg(f.revisionCount())
                 .arg(f.md5(), f.mime())
                 .arg(f.created())
                 .arg(f.modified())
                 .arg(f.updated());
    // Number 0 stands for no revision, and its line is left out. The older revisions below are
    // printed without this test.
    if (f.currentRevision.number != 0)
        lines << QStringLiteral("  current ") + revision(f.currentRevision);
    if (f.latestRevision().number != 0)
        lines << QStringLiteral("  latest ") + revision(f.latestRevision());
    if (f.foundRevision().number != 0)
        lines << QStringLiteral("  found ") + revision(f.foundRevision());
    for (const MWRevision &older : f.revisions)
        lines << QStringLiteral("  older ") + revision(older);
    return lines.join(QLatin1Char('\n'));
}

QString listing(const MWFolder &folder)
{
    QStringList lines;
    // With an empty errorString the pattern ends in a space, "error=0 ", which trimmed() removes.
    lines << QStringLiteral("ok=%1 deleted=%2 error=%3 %4")
                 .arg(folder.ok)
                 .arg(folder.deleted)
                 .arg(folder.error)
                 .arg(folder.errorString)
                 .trimmed();
    for (const MWFolderEntry &entry : folder.folders())
        lines << QStringLiteral("folder '%1' deleted=%2").arg(entry.name).arg(entry.deleted);
    for (const auto &device : folder.devices())
        lines << QStringLiteral("device '%1' %2").arg(device.first, device.second);
    if (!folder.deviceName.isEmpty())
        lines << QStringLiteral("deviceName '%1'").arg(folder.deviceName);
    for (const MWFile &f : folder.files())
        lines << file(f);
    // Only the numbers go on this line, in the order the folder holds them, such as "revisions 3 2
    // 1"; a folder without revisions gets no line.
    QStringList numbers;
    for (const MWRevision &r : folder.revisions())
        numbers << QString::number(r.number);
    if (!numbers.isEmpty())
        lines << QStringLiteral("revisions ") + numbers.join(QLatin1Char(' '));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Any `how` other than "listing", "handed" and "listed" is treated as "file".
QString read(const QByteArray &xml, const QString &how)
{
    if (how == QLatin1String("listing")) {
        MWFolder folder;
        folder.readXml(xml);
        return listing(folder);
    }
    QXmlStreamReader reader;
    Mftp::setReplyBody(reader, xml);
    if (how == QLatin1String("handed") || how == QLatin1String("listed")) {
        // atEnd() also turns true on an XML error, so a reply broken before its first "file" tag
        // ends the loop and gives "no file".
        while (!reader.atEnd()
               && !(reader.isStartElement() && reader.name() == QLatin1String("file")))
            reader.readNext();
        if (reader.atEnd())
            return QStringLiteral("no file");
        if (how == QLatin1String("listed"))
            return file(MWFile::readListed(reader));
    }
    MWFile f;
    // For "handed" the reader already stands on the "file" start tag; for "file" it has not read a
    // token yet.
    f.readXml(reader);
    return file(f);
}

} // namespace BrowseDump
