/*
 * Reads a folder element and, by recursion, its subfolders and files from one reader, with a depth
 * limit that turns too deep a nesting into a reader error.
 */
#include "mftp/xml/folder.h"

#include "mftp/xml/xmlfields.h"

#include <QCoreApplication>
#include <QXmlStreamReader>

namespace Mftp {

using namespace Xml;

Folder::Folder(QXmlStreamReader &reader)
    : Folder(reader, 0)
{}

Folder::Folder(QXmlStreamReader &reader, int depth)
{
    // The top folder has depth 0, so a MaxDepth of 3 would read depths 0 to 2 and refuse the next.
    // Each level is a nested call, and the limit bounds the stack a reply can use.
    if (depth >= MaxDepth) {
        reader.raiseError(
            QCoreApplication::translate("Mftp::Folder", "Folders are nested too deeply"));
        logParseError("Folder::Folder", reader);
        return;
    }
    // A "folder" tag before the "folders" list is this folder's own; after it,
    // each one is a child.
    bool inFolderList = false;
    readRecord(
        reader,
        "Folder::Folder",
        [](const QStringRef &tag) { return tag == QLatin1String("folder"); },
        [&](const QStringRef &tag) {
            if (tag == QLatin1String("folder")) {
                if (inFolderList) {
                    // The child reads up to its own end tag, so that tag does not close this
                    // folder.
                    folders.append(Folder(reader, depth + 1));
                } else {
                    const QXmlStreamAttributes attributes = reader.attributes();
                    name = attributes.value(QLatin1String("name")).toString();
                    deleted = attributes.hasAttribute(QLatin1String("deleted"));
                }
            } else if (tag == QLatin1String("folders")) {
                inFolderList = true;
            } else if (tag == QLatin1String("path")) {
                readText(reader, &path);
            } else if (tag == QLatin1String("abspath")) {
                readText(reader, &abspath);
            } else if (tag == QLatin1String("file")) {
                // File takes the "path" and "abspath" inside its element, so they do not overwrite
                // those of this folder.
                files.append(File(reader));
            }
        });
}

} // namespace Mftp
