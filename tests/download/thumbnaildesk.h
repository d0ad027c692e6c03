#pragma once

#include "support/testservice.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QString>
#include <QUrlQuery>

namespace TestSupport {

// What the service answers for one remote file: its thumbnails
// ("mode"="thumb" with "ts"="WS" or "WL") and its original ("mode"="bin").
struct RemoteImage
{
    QByteArray small;
    QByteArray large;
    QByteArray original;
    QByteArray contentType = QByteArrayLiteral("image/jpeg");
};

// The service's answers for the pictures of remote files, which it keeps no
// thumbnails of: a route of the test service for the paths below folder
// (a decoded path without "/mfs"), answering the thumbnails and originals
// given to serve() and 404 for any other path. Safe to serve() while
// requests run.
class ThumbnailDesk
{
public:
    explicit ThumbnailDesk(const QString &folder = QStringLiteral("/anna/pics"))
        : m_pattern(QStringLiteral("/mfs") + QRegularExpression::escape(folder)
                    + QStringLiteral("/.*"))
    {}

    void install(TestService &service)
    {
        service.setHandler("GET", m_pattern, [this](const RecordedRequest &request) {
            return answer(request);
        });
    }

    void serve(const QString &path, const RemoteImage &image)
    {
        QMutexLocker locker(&m_mutex);
        m_images.insert(path, image);
    }

private:
    Reply answer(const RecordedRequest &request)
    {
        RemoteImage image;
        {
            QMutexLocker locker(&m_mutex);
            const QString path = QString::fromUtf8(request.path).mid(int(qstrlen("/mfs")));
            if (!m_images.contains(path))
                return Reply::error(404, 404, "No such file", "not-found");
            image = m_images.value(path);
        }
        const QUrlQuery query = request.query();
        const QString mode = query.queryItemValue(QStringLiteral("mode"));
        const QString ts = query.queryItemValue(QStringLiteral("ts"));
        if (mode == QLatin1String("bin"))
            return Reply::ok(image.original, image.contentType);
        if (mode == QLatin1String("thumb") && ts == QLatin1String("WS"))
            return Reply::ok(image.small, image.contentType);
        if (mode == QLatin1String("thumb") && ts == QLatin1String("WL"))
            return Reply::ok(image.large, image.contentType);
        return Reply::error(400, 400, "Bad request", "bad-mode");
    }

    QString m_pattern;
    QMutex m_mutex; // guards m_images: the service's threads read it
    QHash<QString, RemoteImage> m_images;
};

} // namespace TestSupport
