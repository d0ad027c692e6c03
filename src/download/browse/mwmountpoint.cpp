/*
 * Builds a mount point's record from a pull-parsed XML listing. The constructor goes straight into
 * readXml, where a callback sees the child elements and returns true for one it has consumed, or
 * false to let the walk go on inside it. Files become heap objects that the destructor frees;
 * folders are plain values.
 */
#include "download/browse/mwmountpoint.h"

#include "download/browse/browsexml.h"

using namespace BrowseXml;

MWFolderEntry MWFolderEntry::fromStartTag(const QXmlStreamReader &reader)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    MWFolderEntry entry;
    entry.name = attributes.value(QLatin1String("name")).toString();
    // Presence alone decides, so deleted="false" marks the folder too.
    entry.deleted = attributes.hasAttribute(QLatin1String("deleted"));
    return entry;
}

MWMountPoint::MWMountPoint(QXmlStreamReader &reader, QObject *parent)
    : QObject(parent)
{
    readXml(reader);
}

MWMountPoint::~MWMountPoint()
{
    qDeleteAll(m_files);
}

void MWMountPoint::readXml(QXmlStreamReader &reader)
{
    bool handedOver = false;
    if (!enterElement(reader, &handedOver))
        return;
    readElement(reader, [&](const QStringRef &tag) {
        QString text;
        if (tag == QLatin1String("name")) {
            readText(reader, &m_name);
        } else if (tag == QLatin1String("description")) {
            readText(reader, &m_description);
        } else if (tag == QLatin1String("deleted")) {
            // The text is only a throwaway: "false" sets the flag as well.
            if (readText(reader, &text))
                m_deleted = true;
        } else if (tag == QLatin1String("device")) {
            readText(reader, &m_device);
        } else if (tag == QLatin1String("user")) {
            readText(reader, &m_user);
        } else if (tag == QLatin1String("files")) {
            readFiles(reader);
        } else if (tag == QLatin1String("folders")) {
            readFolders(reader);
        } else {
            return false;
        }
        return true;
    });
}

void MWMountPoint::readFiles(QXmlStreamReader &reader)
{
    readElement(reader, [&](const QStringRef &tag) {
        if (tag != QLatin1String("file"))
            return false;
        m_files.append(new MWFile(MWFile::readListed(reader)));
        return true;
    });
}

void MWMountPoint::readFolders(QXmlStreamReader &reader)
{
    readElement(reader, [&](const QStringRef &tag) {
        if (tag == QLatin1String("folder"))
            m_folders.append(MWFolderEntry::fromStartTag(reader));
        // False even for a folder just added: only its start tag was used, so the walk goes on
        // inside it and a nested folder joins the same flat list.
        return false;
    });
}
