#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QXmlStreamReader>

#include <memory>

// One revision of a file as the service lists it. A plain value; all fields
// start empty, 0 or false. Valid when it has a number, an MD5 and a state.
struct MWRevision
{
    qint64 number = 0;
    QString state; // the system acts on "COMPLETED"
    QString mime;
    qint64 size = 0; // bytes; a negative or unreadable size reads as 0
    QString md5;     // as the service writes it: outside input
    // Seconds since 1970 UTC, from the service's time text; a text that does
    // not parse reads as 4294967295.
    qint64 created = 0;
    qint64 updated = 0; // when the service stored it
    qint64 modified = 0;
    QString redirectPath;
    bool hasRedirect = false;

    bool isValid() const { return number != 0 && !md5.isEmpty() && !state.isEmpty(); }
    // Fills the revision from the element the reader stands on (a caller's
    // start tag), or else the next one, to that element's own end tag; the
    // children may come in any order, "updated" included or not.
    void readXml(QXmlStreamReader &reader);
};

// One file as the service lists it. A plain value, copied with every field.
// The derived values read the current revision and answer 0 or an empty
// text when it is not valid.
struct MWFile
{
    MWFile();
    MWFile(const MWFile &other);
    MWFile(MWFile &&other) noexcept;
    MWFile &operator=(const MWFile &other);
    MWFile &operator=(MWFile &&other) noexcept;
    ~MWFile();

    quint32 time = 0; // the "time" attribute, seconds since 1970 UTC; 0 when unreadable
    QString fallbackState;
    QString name;
    QString uuid;
    QString path;
    QString publicUri;
    QString publicSharePath;
    bool isShared = false;
    QString absPath;
    MWRevision currentRevision;
    QList<MWRevision> revisions; // the older ones, in document order
    qint64 fallbackRevisionNumber = 0;
    bool deleted = false;

    // Fills the record from one "file" element, to its own end tag. A reader
    // at the start of a reply reads the root's attributes too ("name",
    // "uuid", "time", and "deleted" with non-empty text); one handed over at
    // a "file" start tag leaves that tag's attributes to its caller.
    void readXml(QXmlStreamReader &reader);
    void setName(const QString &fileName) { name = fileName; }
    // A file of a list, the reader standing on its "file" start tag: the
    // tag's "name" is taken, the record read, and "deleted" on the tag, with
    // any value, marks it deleted as well.
    static MWFile readListed(QXmlStreamReader &reader);
    // The files of a search reply: every "file" element of the reader's
    // document, each read with readListed, in document order, up to the end
    // or the first fault; the reader then holds the error, and a file that
    // the fault cut short is left out.
    static QList<MWFile> readAllListed(QXmlStreamReader &reader);

    qint64 created() const;
    qint64 modified() const;
    qint64 updated() const; // the upload time
    QString md5() const;
    QString mime() const;
    // The first valid of the current, latest and found revision decides;
    // without one the fallback values answer.
    QString state() const;
    qint64 revisionNumber() const;
    int revisionCount() const { return revisions.size() + 1; }
    QList<MWRevision> revisionsCopy() const { return revisions; }
    MWRevision currentRevisionCopy() const { return currentRevision; }

    // The latest and the found revision, which few replies carry: held
    // apart, so that the records of a folder of many files stay small. Read,
    // a missing one is empty (number 0); written, it is made.
    const MWRevision &latestRevision() const;
    const MWRevision &foundRevision() const;
    MWRevision &latestRevision();
    MWRevision &foundRevision();

private:
    struct OtherRevisions
    {
        MWRevision latest;
        MWRevision found;
    };

    const MWRevision *firstValidRevision() const;
    OtherRevisions &others();

    std::unique_ptr<OtherRevisions> m_others; // null while both are empty
};

// Declared with the type, so that every file that sees MWFile sees the same
// meta type for MWFile * and QList<MWFile *> (search results travel in
// queued signals).
Q_DECLARE_METATYPE(MWFile *)
