#pragma once

#include "download/browse/mwfolder.h"
#include "download/browse/treemodel.h"
#include "foundation/settings/mwsettings.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/servicefixture.h"
#include "support/testpaths.h"
#include "thumbnaildesk.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>

#include <memory>

// What the tests of the file detail dialog and the image viewer share: the
// test service answering the pictures of the files below "/anna/Desk", and
// the Browse model of the user listing fixture over it.
namespace PictureDesk {

inline QByteArray picture(const QColor &colour, const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

inline MWFolder readListing(const QByteArray &xml)
{
    MWFolder listing;
    listing.readXml(xml);
    return listing;
}

// The "/anna/Desk/" files' pictures served; start it in initTestCase.
struct Service
{
    TestSupport::ThumbnailDesk desk{QStringLiteral("/anna/Desk")}; // outlives the service
    ServiceFixture fixture;
    MNetworkAccessManager manager; // the process-wide image loader's

    bool start()
    {
        if (!fixture.start())
            return false;
        desk.install(fixture.service);
        MWSettings::instance()->setUname(QStringLiteral("anna"));
        return true;
    }

    // A fresh model of the user listing fixture, the service's record emptied.
    std::unique_ptr<treeModel> makeModel()
    {
        fixture.reset();
        QFile file(TestPaths::source("tests/download/fixtures/browse-user-listing.xml"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("user listing fixture missing");
        const MWFolder user = readListing(file.readAll());
        return std::make_unique<treeModel>(&manager, &user);
    }

    // Requests for "/anna/Desk/" + name whose query item key is value.
    int requests(const QString &name, const QString &key, const QString &value) const
    {
        int count = 0;
        for (const TestSupport::RecordedRequest &request : fixture.service.requests()) {
            if (QString::fromUtf8(request.path) == QStringLiteral("/mfs/anna/Desk/") + name
                && request.query().queryItemValue(key) == value)
                ++count;
        }
        return count;
    }
};

} // namespace PictureDesk
