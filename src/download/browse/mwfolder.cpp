#include "download/browse/mwfolder.h"

#include "download/browse/browsexml.h"
#include "download/browse/mwdevice.h"

using namespace BrowseXml;

void MWFolder::readXml(QXmlStreamReader &reader)
{
    ok = true;
    deleted = false;
    error = false;
    status = 0;
    errorString.clear();
    m_folders.clear();
    m_devices.clear();
    m_files.clear();
    m_mountFileRows.clear();

    bool handedOver = false;
    bool done = false;
    if (enterElement(reader, &handedOver) && !readListing(reader, reader.name(), &done)) {
        // A root of another name: its listing elements are read wherever
        // they stand.
        readElement(reader, [&](const QStringRef &tag) {
            if (!done)
                return readListing(reader, tag, &done);
            reader.skipCurrentElement();
            return true;
        });
    }
    if (reader.hasError()) {
        error = true;
        errorString = reader.errorString();
    }
}

bool MWFolder::readListing(QXmlStreamReader &reader, const QStringRef &tag, bool *done)
{
    if (tag == QLatin1String("user")) {
        readUser(reader);
        // The user's listing is the whole reply.
        *done = true;
    } else if (tag == QLatin1String("device")) {
        readDevice(reader);
    } else if (tag == QLatin1String("mountPoint")) {
        readMountPoint(reader);
    } else if (tag == QLatin1String("folder")) {
        readFolder(reader);
    } else if (tag == QLatin1String("file")) {
        addFile(reader);
    } else {
        return false;
    }
    return true;
}

void MWFolder::readUser(QXmlStreamReader &reader)
{
    readElement(reader, [&](const QStringRef &tag) {
        QString text;
        if (tag == QLatin1String("name")) {
            // The sync folder is no device of its own: a type that follows
            // it goes with the device named before.
            if (readText(reader, &text) && text.compare(SyncDeviceName, Qt::CaseInsensitive) != 0)
                deviceName = text;
        } else if (tag == QLatin1String("type")) {
            if (readText(reader, &text))
                m_devices.append(qMakePair(deviceName, text));
        } else {
            return false;
        }
        return true;
    });
}

void MWFolder::readDevice(QXmlStreamReader &reader)
{
    MWDevice device;
    device.readXml(reader);
    for (const MWMountPoint *mountPoint : qAsConst(device.mountPoints))
        m_folders.append(MWFolderEntry{mountPoint->name(), mountPoint->isDeleted()});
}

void MWFolder::readMountPoint(QXmlStreamReader &reader)
{
    const MWMountPoint mountPoint(reader);
    for (const MWFile *file : mountPoint.files()) {
        if (file->state() == QLatin1String("COMPLETED")) {
            m_mountFileRows.insert(m_files.size());
            m_files.append(*file);
        }
    }
    m_folders.append(mountPoint.folders());
}

void MWFolder::readFolder(QXmlStreamReader &reader)
{
    if (reader.attributes().hasAttribute(QLatin1String("deleted")))
        deleted = true;
    readElement(reader, [&](const QStringRef &tag) {
        if (tag == QLatin1String("folder")) {
            m_folders.append(MWFolderEntry::fromStartTag(reader));
            return false;
        }
        if (tag == QLatin1String("file")) {
            addFile(reader);
            return true;
        }
        return false;
    });
}

void MWFolder::addFile(QXmlStreamReader &reader)
{
    const MWFile file = MWFile::readListed(reader);
    m_files.append(file);
}

QList<MWRevision> MWFolder::revisions() const
{
    QList<MWRevision> revisions;
    for (int row = 0; row < m_files.size(); ++row) {
        if (m_mountFileRows.contains(row))
            continue;
        revisions.append(m_files.at(row).currentRevision);
        revisions.append(m_files.at(row).revisions);
    }
    return revisions;
}
