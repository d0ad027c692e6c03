#pragma once

#include "download/browse/mwfile.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVector>

// One sub-folder of a listing, or one mount point of a device.
struct MWFolderEntry
{
    QString name;
    bool deleted = false;
};

// The records of one listing reply of the service: a user with its devices,
// a device with its mount points, a mount point or folder with its folders
// and files, or one file with its revisions. A value, passed on by value.
struct MWFolder
{
    bool ok = false;      // true once read
    bool deleted = false; // the listed folder carries "deleted"
    bool error = false;   // the XML was malformed; errorString tells how
    int status = 0;       // the request's status, for the caller to fill
    QString path;         // the requested path, for the caller to fill
    QString errorString;
    QString deviceName; // the last device name the user branch took

    // Reads a whole reply body with libxml2's parser (a folder of 100,000
    // files reads several times as fast as with Qt's reader). The root is
    // one of the five listing kinds ("user", "device", "mountPoint",
    // "folder", "file"), or another root whose listing elements are read
    // wherever they stand. On an error only the records whose end tag was
    // read are kept: nothing cut short is listed. A body that ends before
    // its root's end tag is an error.
    void readXml(const QByteArray &body);

    // Sub-folders, or a device's mount points.
    QList<MWFolderEntry> folders() const { return m_folders; }
    // The user's devices as (name, type).
    QList<QPair<QString, QString>> devices() const { return m_devices; }
    // The files listed, as a list made when asked; fileRecords() reads them
    // in place.
    QList<MWFile> files() const { return m_files.toList(); }
    const QVector<MWFile> &fileRecords() const { return m_files; }
    // Every revision of every file read from a folder or file reply: for
    // each file its current revision, then its older ones. Made when asked:
    // only a file's listing needs them.
    QList<MWRevision> revisions() const;

private:
    struct BodyReader;
    friend struct BodyReader;

    QList<MWFolderEntry> m_folders;
    QList<QPair<QString, QString>> m_devices;
    // Files listed, and the rows among them that came with a mount point,
    // whose revisions are not listed. One block for all the records: a
    // folder of 100,000 files is not 100,000 heap objects, and its memory
    // leaves whole with the listing.
    QVector<MWFile> m_files;
    QSet<int> m_mountFileRows;
};
