#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

class QXmlStreamReader;

namespace Mftp {

// One stored piece of a revision (element "chunk"). Plain value.
struct Chunk
{
    Chunk() = default;
    // Reads from the stream's current token up to the end tag "chunk".
    explicit Chunk(QXmlStreamReader &reader);

    qint64 length = -1;
    qint64 start = -1; // offset in the file
    QString checksum;
};

// One stored version of a file ("currentRevision", "latestRevision" or
// "revision"). Plain value.
struct Revision
{
    Revision() = default;
    // Reads from the stream's current token up to the first end tag
    // "currentRevision", "latestRevision" or "revision".
    explicit Revision(QXmlStreamReader &reader);

    int number = 0;
    QString state; // "COMPLETED" marks a finished upload
    QDateTime created;
    QDateTime modified;
    QDateTime updated;
    QString mime;
    QString mstyle;
    qint64 size = 0;
    QString md5;
    bool isCurrent = false;
    bool isLatest = false;
    QList<Chunk> chunks;
};

// A file stored on the service (element "file"), with its revisions in
// document order. Plain value, read on the thread that received the reply.
struct File
{
    File() = default;
    // Reads from the stream's current token up to the end tag "file".
    explicit File(QXmlStreamReader &reader);

    // The first revision read from a "currentRevision" element, or a default one.
    Revision currentRevision() const;

    QString name;
    bool deleted = false; // the start tag has a "deleted" attribute, whatever its value
    QString uuid;
    QString abspath;
    QString path;
    QList<Revision> revisions;
};

} // namespace Mftp

Q_DECLARE_METATYPE(Mftp::File)
