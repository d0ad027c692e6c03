#include "download/browse/mwfile.h"

namespace {

// The text of the next token when it is character data, else nothing.
bool nextText(QXmlStreamReader &reader, QString *text)
{
    reader.readNext();
    if (!reader.isCharacters())
        return false;
    *text = reader.text().toString();
    return true;
}

qint64 number(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

void MWRevision::readXml(QXmlStreamReader &reader)
{
    // Depth below the element the reader stands in; a revision without
    // "updated" ends with its own element rather than with the document.
    int depth = 0;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isEndElement()) {
            if (reader.name() == QLatin1String("updated") || depth == 0)
                return;
            --depth;
            continue;
        }
        if (!reader.isStartElement())
            continue;
        ++depth;
        const QStringRef tag = reader.name();
        QString text;
        if (tag == QLatin1String("redirectpath")) {
            if (nextText(reader, &text)) {
                redirectPath = text;
                hasRedirect = !text.isEmpty();
            }
        } else if (tag == QLatin1String("number")) {
            if (nextText(reader, &text))
                number = ::number(text);
        } else if (tag == QLatin1String("state")) {
            if (nextText(reader, &text))
                state = text;
        } else if (tag == QLatin1String("mime")) {
            if (nextText(reader, &text))
                mime = text;
        } else if (tag == QLatin1String("size")) {
            if (nextText(reader, &text))
                size = ::number(text);
        } else if (tag == QLatin1String("md5")) {
            if (nextText(reader, &text))
                md5 = text;
        } else if (tag == QLatin1String("created")) {
            if (nextText(reader, &text))
                created = ::number(text);
        } else if (tag == QLatin1String("updated")) {
            if (nextText(reader, &text))
                updated = ::number(text);
        } else if (tag == QLatin1String("modified")) {
            if (nextText(reader, &text))
                modified = ::number(text);
        } else {
            continue;
        }
        // The value's token was read; an empty element's end comes next.
        if (reader.isEndElement()) {
            --depth;
            if (reader.name() == QLatin1String("updated"))
                return;
        }
    }
}

void MWFile::readXml(QXmlStreamReader &reader)
{
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isEndElement() && reader.name() == QLatin1String("file"))
            return;
        if (!reader.isStartElement())
            continue;
        const QStringRef tag = reader.name();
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
            if (nextText(reader, &text))
                absPath = text;
        } else if (tag == QLatin1String("publicURI")) {
            if (nextText(reader, &text)) {
                publicUri = text;
                isShared = isShared || !text.isEmpty();
            }
        } else if (tag == QLatin1String("publicSharePath")) {
            if (nextText(reader, &text)) {
                publicSharePath = text;
                isShared = isShared || !text.isEmpty();
            }
        } else if (tag == QLatin1String("path")) {
            if (nextText(reader, &text))
                path = text;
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
    }
}
