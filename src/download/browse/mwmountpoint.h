#pragma once

#include "download/browse/mwfile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QXmlStreamReader>

// One sub-folder of a listing.
struct MWFolderEntry
{
    QString name;
    bool deleted = false;

    // The entry of the "folder" start tag the reader stands on: its "name",
    // and deleted when the tag carries "deleted" with any value.
    static MWFolderEntry fromStartTag(const QXmlStreamReader &reader);
};

// One mount point of a device: a top-level folder of that device on the
// service, with its files and sub-folders. Owns the files in its list.
// Built on the thread that reads the listing; not shared.
class MWMountPoint : public QObject
{
    Q_OBJECT

public:
    // Reads the mount point at once (see readXml).
    explicit MWMountPoint(QXmlStreamReader &reader, QObject *parent = nullptr);
    ~MWMountPoint() override;

    // Reads the "mountPoint" element the reader stands on (or the next one)
    // to its own end tag: "name", "description", "deleted" (any text sets
    // it), "device", "user", every "file" in "files" and every "folder" in
    // "folders", in whatever order they come.
    void readXml(QXmlStreamReader &reader);

    QString name() const { return m_name; }
    QString description() const { return m_description; }
    QString device() const { return m_device; }
    QString user() const { return m_user; }
    bool isDeleted() const { return m_deleted; }
    QList<MWFolderEntry> folders() const { return m_folders; }
    // The files stay owned by the mount point.
    QList<MWFile *> files() const { return m_files; }

private:
    void readFiles(QXmlStreamReader &reader);
    void readFolders(QXmlStreamReader &reader);

    QString m_name;
    QString m_description;
    QString m_device;
    QString m_user;
    bool m_deleted = false;
    QList<MWFolderEntry> m_folders;
    QList<MWFile *> m_files;
};
