#include "download/browse/mwfile.h"

#include "mftp/xml/xmlfields.h"

using namespace Mftp::Xml;

namespace {

// The service's time text as seconds since 1970 UTC; text that does not
// parse reads as the unsigned 32-bit all-ones value.
qint64 revisionTime(const QString &text)
{
    QDateTime time = serverTime(text);
    if (!time.isValid())
        return 0xFFFFFFFFLL;
    time.setTimeSpec(Qt::UTC);
    return time.toSecsSinceEpoch();
}

} // namespace

void MWRevision::readXml(QXmlStreamReader &reader)
{
    // A revision without "updated" ends with its own element rather than
    // with the document.
    const QString own = reader.isStartElement() ? reader.name().toString() : QString();
    readRecord(
        reader,
        "MWRevision::readXml",
        [&own](const QStringRef &tag) {
            return tag == QLatin1String("updated") || (!own.isEmpty() && tag == own);
        },
        [&](const QStringRef &tag) {
            QString text;
            if (tag == QLatin1String("redirectpath")) {
                if (readText(reader, &text)) {
                    redirectPath = text;
                    hasRedirect = !text.isEmpty();
                }
            } else if (tag == QLatin1String("number")) {
                if (readText(reader, &text))
                    number = toInt64(text);
            } else if (tag == QLatin1String("state")) {
                readText(reader, &state);
            } else if (tag == QLatin1String("mime")) {
                readText(reader, &mime);
            } else if (tag == QLatin1String("size")) {
                // An unknown or negative size stays at 0.
                if (readText(reader, &text))
                    size = qMax<qint64>(toSize(text), 0);
            } else if (tag == QLatin1String("md5")) {
                readText(reader, &md5);
            } else if (tag == QLatin1String("created")) {
                if (readText(reader, &text))
                    created = revisionTime(text);
            } else if (tag == QLatin1String("updated")) {
                if (readText(reader, &text))
                    updated = revisionTime(text);
            } else if (tag == QLatin1String("modified")) {
                if (readText(reader, &text))
                    modified = revisionTime(text);
            }
        });
}

void MWFile::readXml(QXmlStreamReader &reader)
{
    // The record starts with the token after the current one: a caller that
    // met the "file" start tag itself reads its attributes.
    if (!reader.atEnd())
        reader.readNext();
    readRecord(
        reader,
        "MWFile::readXml",
        [](const QStringRef &tag) { return tag == QLatin1String("file"); },
        [&](const QStringRef &tag) {
            QString text;
            if (tag == QLatin1String("file")) {
                const QXmlStreamAttributes attributes = reader.attributes();
                name = attributes.value(QLatin1String("name")).toString();
                uuid = attributes.value(QLatin1String("uuid")).toString();
                deleted = !attributes.value(QLatin1String("deleted")).isEmpty();
                bool ok = false;
                const uint stamp = attributes.value(QLatin1String("time")).toUInt(&ok);
                time = ok ? stamp : 0;
            } else if (tag == QLatin1String("abspath")) {
                readText(reader, &absPath);
            } else if (tag == QLatin1String("publicURI")) {
                if (readText(reader, &text)) {
                    publicUri = text;
                    isShared = isShared || !text.isEmpty();
                }
            } else if (tag == QLatin1String("publicSharePath")) {
                if (readText(reader, &text)) {
                    publicSharePath = text;
                    isShared = isShared || !text.isEmpty();
                }
            } else if (tag == QLatin1String("path")) {
                readText(reader, &path);
            } else if (tag == QLatin1String("currentRevision")) {
                currentRevision.readXml(reader);
            } else if (tag == QLatin1String("latestRevision")) {
                latestRevision.readXml(reader);
            } else if (tag == QLatin1String("foundRevision")
                       || tag == QLatin1String("seeOtherRevision")) {
                foundRevision.readXml(reader);
            } else if (tag == QLatin1String("revision")) {
                MWRevision revision;
                revision.readXml(reader);
                revisions.append(revision);
            }
        });
}
