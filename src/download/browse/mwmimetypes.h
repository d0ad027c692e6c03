#pragma once

#include <QObject>
#include <QString>

// The type icon of a file: maps the MIME type the service reports for a
// revision to an image of the program's resources. A process-wide table,
// filled on first use; GUI thread only.
class mwMimeTypes : public QObject
{
    Q_OBJECT

public:
    // The resource path of the type's icon at size 32 or 128 (one image for
    // both); any other type or size gives the size's fallback image
    // ":/restore-ui/mime/<size>/empty.png" and a TRACE line.
    static QString iconFor(const QString &mime, int size);
    // Makes the Browse view's images (":/restore-ui/") available; iconFor
    // calls it, the tree calls it before it names a device or folder image.
    static void loadResources();

private:
    static void fillTable();
};
