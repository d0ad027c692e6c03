#pragma once

#include <QList>
#include <QString>
#include <QXmlStreamReader>

// One revision of a file as the service lists it. A plain value; all fields
// start empty, 0 or false. Valid when it has a number, an MD5 and a state.
struct MWRevision
{
    qint64 number = 0;
    QString state;
    QString mime;
    qint64 size = 0; // bytes; a negative or unreadable size reads as 0
    QString md5;
    // Seconds since 1970 UTC, from the service's time text; a text that does
    // not parse reads as 4294967295.
    qint64 created = 0;
    qint64 updated = 0; // when the service stored it
    qint64 modified = 0;
    QString redirectPath;
    bool hasRedirect = false;

    bool isValid() const { return number != 0 && !md5.isEmpty() && !state.isEmpty(); }
    // Fills the revision from the tokens after the reader's current one, up
    // to the end of "updated" (the service's last child of a revision) or of
    // the element the reader stands in.
    void readXml(QXmlStreamReader &reader);
};

// One file as the service lists it. A plain value. So far the fields the
// file readers fill; the derived values and the listing records come with
// the Browse view.
struct MWFile
{
    quint32 time = 0;
    QString name;
    QString uuid;
    QString path;
    QString publicUri;
    QString publicSharePath;
    bool isShared = false;
    QString absPath;
    MWRevision currentRevision;
    MWRevision latestRevision;
    MWRevision foundRevision;
    QList<MWRevision> revisions;
    bool deleted = false;

    // Fills the record from the tokens after the reader's current one up to
    // the end of "file". A reader at the start of a reply reads the "file"
    // element's attributes too; one handed over at a "file" start tag does
    // not see them.
    void readXml(QXmlStreamReader &reader);
    void setName(const QString &fileName) { name = fileName; }
};
