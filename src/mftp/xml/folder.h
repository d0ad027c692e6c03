#pragma once

#include "mftp/xml/file.h"

#include <QList>
#include <QString>

class QXmlStreamReader;

namespace Mftp {

// A folder stored on the service (element "folder") with the folders of its
// "folders" list and its files. Plain value.
struct Folder
{
    Folder() = default;
    // Reads from the stream's current token up to the end tag "folder". A tree
    // nested deeper than the readers follow stops with a stream error.
    explicit Folder(QXmlStreamReader &reader);

    QString name;
    bool deleted = false; // the start tag has a "deleted" attribute, whatever its value
    QString path;
    QString abspath;
    QList<Folder> folders;
    QList<File> files;

private:
    Folder(QXmlStreamReader &reader, int depth);
};

} // namespace Mftp
