/*
 * Reads a stored file with its revisions and their chunks from XML. Each constructor runs
 * readRecord on the one shared reader, with a test for the end tag that closes its record and a
 * handler that stores the known fields. The constructors nest: File builds a Revision at a
 * revision tag, Revision a Chunk at a chunk tag, and each reads up to its own end tag so that the
 * outer record can go on from there.
 */
#include "mftp/xml/file.h"

#include "mftp/xml/xmlfields.h"

#include <QXmlStreamReader>

namespace Mftp {

using namespace Xml;

Chunk::Chunk(QXmlStreamReader &reader)
{
    readRecord(
        reader,
        "Chunk::Chunk",
        [](const QStringRef &tag) { return tag == QLatin1String("chunk"); },
        [&](const QStringRef &tag) {
            QString text;
            if (tag == QLatin1String("length")) {
                // When readText fails, length keeps -1, which stays distinct from a true 0; start
                // below works alike.
                if (readText(reader, &text))
                    length = toInt64(text);
            } else if (tag == QLatin1String("start")) {
                if (readText(reader, &text))
                    start = toInt64(text);
            } else if (tag == QLatin1String("checksum")) {
                readText(reader, &checksum);
            }
        });
}

Revision::Revision(QXmlStreamReader &reader)
{
    readRecord(
        reader,
        "Revision::Revision",
        [](const QStringRef &tag) {
            // Revision is not told which of the three elements it was called for, so the end tag
            // of any of them closes it.
            return tag == QLatin1String("currentRevision") || tag == QLatin1String("latestRevision")
                   || tag == QLatin1String("revision");
        },
        [&](const QStringRef &tag) {
            QString text;
            if (tag == QLatin1String("number")) {
                if (readText(reader, &text))
                    number = toInt32(text);
            } else if (tag == QLatin1String("state")) {
                readText(reader, &state);
            } else if (tag == QLatin1String("created")) {
                if (readText(reader, &text))
                    created = serverTime(text);
            } else if (tag == QLatin1String("modified")) {
                if (readText(reader, &text))
                    modified = serverTime(text);
            } else if (tag == QLatin1String("updated")) {
                if (readText(reader, &text))
                    updated = serverTime(text);
            } else if (tag == QLatin1String("mime")) {
                readText(reader, &mime);
            } else if (tag == QLatin1String("mstyle")) {
                readText(reader, &mstyle);
            } else if (tag == QLatin1String("size")) {
                // An unknown size stays at the default.
                if (readText(reader, &text))
                    size = qMax<qint64>(toSize(text), 0);
            } else if (tag == QLatin1String("md5")) {
                readText(reader, &md5);
            } else if (tag == QLatin1String("chunk")) {
                chunks.append(Chunk(reader));
            }
        });
}

File::File(QXmlStreamReader &reader)
{
    readRecord(
        reader,
        "File::File",
        [](const QStringRef &tag) { return tag == QLatin1String("file"); },
        [&](const QStringRef &tag) {
            if (tag == QLatin1String("file")) {
                // The attributes belong to the start tag and must be taken now, because the reader
                // drops them when it moves on. A missing name or uuid gives an empty string.
                const QXmlStreamAttributes attributes = reader.attributes();
                name = attributes.value(QLatin1String("name")).toString();
                uuid = attributes.value(QLatin1String("uuid")).toString();
                deleted = attributes.hasAttribute(QLatin1String("deleted"));
            } else if (tag == QLatin1String("abspath")) {
                readText(reader, &abspath);
            } else if (tag == QLatin1String("path")) {
                readText(reader, &path);
            } else if (tag == QLatin1String("currentRevision")) {
                Revision revision(reader);
                // Revision does not record which tag it came from, so the mark is set here. A file
                // with both a currentRevision and a latestRevision of number 7 gets two entries,
                // one with each mark; they are not merged.
                revision.isCurrent = true;
                revisions.append(revision);
            } else if (tag == QLatin1String("latestRevision")) {
                Revision revision(reader);
                revision.isLatest = true;
                revisions.append(revision);
            } else if (tag == QLatin1String("revision")) {
                revisions.append(Revision(reader));
            }
        });
}

Revision File::currentRevision() const
{
    for (const Revision &revision : revisions) {
        if (revision.isCurrent)
            return revision;
    }
    // This default has number 0 and isCurrent false, so a caller can tell by isCurrent that no
    // current revision was found.
    return Revision();
}

} // namespace Mftp
