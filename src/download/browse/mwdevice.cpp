/*
 * Reads one device element into a record that owns its mount points: the old content is dropped
 * first, then the start tag's time is taken, then the children are handled by tag name.
 */
#include "download/browse/mwdevice.h"

#include "download/browse/browsexml.h"

using namespace BrowseXml;

MWDevice::~MWDevice()
{
    qDeleteAll(mountPoints);
}

void MWDevice::readXml(QXmlStreamReader &reader)
{
    // qDeleteAll leaves the dead pointers in the list; without the clear the destructor would
    // delete them again.
    qDeleteAll(mountPoints);
    mountPoints.clear();
    name.clear();
    type.clear();
    sid.clear();
    user.clear();
    time = 0;

    bool handedOver = false;
    if (!enterElement(reader, &handedOver))
        return;
    // Taken before readElement moves the reader off the start tag.
    time = attributeTime(reader.attributes().value(QLatin1String("time")));
    readElement(reader, [&](const QStringRef &tag) {
        if (tag == QLatin1String("name")) {
            readText(reader, &name);
        } else if (tag == QLatin1String("type")) {
            readText(reader, &type);
        } else if (tag == QLatin1String("sid")) {
            readText(reader, &sid);
        } else if (tag == QLatin1String("user")) {
            readText(reader, &user);
        } else if (tag == QLatin1String("mountPoint")) {
            mountPoints.append(new MWMountPoint(reader));
        } else {
            return false;
        }
        return true;
    });
}
