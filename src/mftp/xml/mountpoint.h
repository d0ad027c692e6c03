#pragma once

#include "mftp/xml/file.h"
#include "mftp/xml/folder.h"

#include <QDateTime>
#include <QList>
#include <QString>

class QXmlStreamReader;

namespace Mftp {

// One backup root of a device on the service (element "mountPoint"). Plain value.
struct Mountpoint
{
    Mountpoint() = default;
    // Reads from the stream's current token up to the end tag "mountPoint".
    explicit Mountpoint(QXmlStreamReader &reader);

    QString name;
    bool deleted = false; // set by a "deleted" element, whatever its content
    QString path;
    QString abspath;
    qint64 size = 0;
    QDateTime modified;
    QString device; // the device's name
    QString user;
    QList<Folder> folders;
    QList<File> files;
};

} // namespace Mftp
