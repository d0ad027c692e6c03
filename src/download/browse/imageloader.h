#pragma once

#include "download/browse/imagecache.h"

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>

class MNetworkAccessManager;

namespace Mftp {
class GetTask;
} // namespace Mftp

// Fetches the pictures of remote files (small and large thumbnails,
// originals) from the service and keeps them in its ImageCache, so that each
// crosses the network once. One per process, made by the first Browse tree
// and shared by the dialogs; lives on the GUI thread, as its requests do.
//
// Every ask is answered by one signal, never by a return value and never
// inside the call: gotImage (a cached image, or a thumbnail just fetched),
// originalLoaded (an original just fetched) or errorLoadingImage. Requests
// run side by side, without a queue or de-duplication, until they end;
// destroying the loader drops the ones still running. A reply body is cached
// as it came (a thumbnail that is no picture shows as a null icon), except an
// original whose bytes do not have the MD5 asked for: that is an error.
class ImageLoader : public QObject
{
    Q_OBJECT

public:
    // The cache lies under cacheDirectory (the application-data folder);
    // every request goes through manager, which the caller keeps alive.
    ImageLoader(const QString &cacheDirectory,
                MNetworkAccessManager *manager,
                QObject *parent = nullptr);
    ~ImageLoader() override;

    void loadImage(const QString &uri, const QString &md5, ImageSize size);
    bool isCached(const QString &md5, ImageSize size) const;
    QIcon icon(const QString &md5, ImageSize size) const;
    QPixmap pixmap(const QString &md5, ImageSize size, const QSize &boundingSize) const;
    // Forgets the image; it is fetched again at the next ask. Always true.
    bool removeFromCache(const QString &md5, ImageSize size);

    // True for a name whose extension (after the last ".", the whole name
    // without one), in any case, is one the service makes thumbnails of.
    static bool isImageFile(const QString &fileName);

signals:
    void gotImage(QString uri, QString md5);
    void originalLoaded(QString uri);
    void errorLoadingImage(QString uri, QString md5, QString errorString);

public slots:
    void finished(int id);

private:
    struct PendingImage
    {
        Mftp::GetTask *task = nullptr; // owned until it ends
        QString md5;
        QString uri;
        ImageSize size = WS;
    };

    int nextRequestNumber();

    int m_requestCounter = 0;
    ImageCache *m_cache; // a child of the loader
    MNetworkAccessManager *m_manager;
    QHash<int, PendingImage> m_pending;
};
