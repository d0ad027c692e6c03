#include "download/browse/imagecache.h"

#include "download/browse/decodecost.h"
#include "download/browse/imagecache_p.h"
#include "foundation/filesystem.h"
#include "foundation/platform/fileops.h"

#include <QBuffer>
#include <QDebug>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPen>
#include <QRegularExpression>

namespace ImageCacheLog {
const Log::LoggerRef imageCacheLog("IMAGELOADER");
} // namespace ImageCacheLog

using ImageCacheLog::imageCacheLog;

namespace {

// The largest image file read back: above the originals' limit nothing
// legitimate is cached.
constexpr qint64 MaxImageBytes = ImageCache::OriginalsLimit;

// An icon is never drawn larger than this: a bigger picture is scaled down
// while it is decoded.
const QSize IconBound(1024, 1024);

// The formats decoded: those whose header gives the size of the very
// picture that is decoded. A container (an icon file of several pictures,
// each possibly a whole PNG of any size; a vector drawing holding pictures)
// reports the size of its directory entry or drawing, not what its handler
// then decodes, and is refused.
bool isBoundedFormat(const QByteArray &format)
{
    static const QList<QByteArray> bounded =
        {"png", "jpeg", "jpg", "gif", "bmp", "webp", "tif", "tiff", "ppm", "pgm", "pbm"};
    return bounded.contains(format.toLower());
}

// Decodes in whatever format the bytes are (JPEG thumbnails, originals in
// PNG, GIF, BMP, ...), told by their content rather than by a name. The
// header is read first: a picture in a format whose header does not bound
// what its decoder allocates, whose size it does not tell, or past the pixel
// budget or the byte budget of the whole decode (the picture as its reader
// decodes it, the decoder's own buffers, the copies scaling makes), is
// refused before a pixel is decoded (a small file can claim 20000x20000
// pixels, or 16x16 pixels in one tile of 16384x16384, which would take
// gigabytes); one larger than bound is scaled while it is decoded. What was
// decoded is checked against what the header said before it is kept.
// *refused tells a refusal from bytes that are no picture.
QImage decode(const QByteArray &bytes, const QSize &bound, bool *refused)
{
    *refused = false;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return QImage();
    const QString format = QString::fromLatin1(reader.format());
    if (!isBoundedFormat(reader.format())) {
        MLOG_WARN(imageCacheLog,
                  QStringLiteral("Refused an image in the %1 format: its header does not give "
                                 "the size of what is decoded")
                      .arg(format));
        *refused = true;
        return QImage();
    }
    // Before the reader opens it: a TIFF's reader allocates the tables of
    // its tiles as it reads the header.
    const DecodeCost cost(bytes, reader.format());
    if (!cost.isBounded()) {
        MLOG_WARN(imageCacheLog,
                  QStringLiteral("Refused an image in the %1 format: %2")
                      .arg(format, cost.whyUnbounded()));
        *refused = true;
        return QImage();
    }
    const auto refuseSize = [&](const QSize &size, qint64 budget) {
        MLOG_WARN(imageCacheLog,
                  QStringLiteral("Refused an image of %1x%2 pixels: more than %3 pixels or %4 "
                                 "bytes (%5) to decode")
                      .arg(size.width())
                      .arg(size.height())
                      .arg(ImageCache::MaxPixels)
                      .arg(ImageCache::MaxBytes)
                      .arg(budget));
        *refused = true;
        return QImage();
    };
    if (cost.decoderBytes() > ImageCache::MaxBytes)
        return refuseSize(cost.headerSize(), cost.decoderBytes());
    const QSize size = reader.size();
    if (size.isValid() && cost.headerSize().isValid() && size != cost.headerSize()) {
        MLOG_WARN(imageCacheLog,
                  QStringLiteral("Refused an image in the %1 format: its header says %2x%3 "
                                 "pixels, its reader %4x%5")
                      .arg(format)
                      .arg(cost.headerSize().width())
                      .arg(cost.headerSize().height())
                      .arg(size.width())
                      .arg(size.height()));
        *refused = true;
        return QImage();
    }
    QSize expected = size;
    if (size.isValid() && bound.isValid()
        && (size.width() > bound.width() || size.height() > bound.height()))
        expected = size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    const qint64 pixels = size.isValid() ? qint64(size.width()) * size.height() : 0;
    const qint64 budget = size.isValid() ? cost.peakBytes(size, reader.imageFormat(), expected) : 0;
    if (!size.isValid() || pixels > ImageCache::MaxPixels || budget > ImageCache::MaxBytes)
        return refuseSize(size, budget);
    if (expected != size)
        reader.setScaledSize(expected);
    QImage image = reader.read();
    if (!image.isNull()
        && (image.width() > qMax(expected.width(), size.width())
            || image.height() > qMax(expected.height(), size.height())
            || image.sizeInBytes() > ImageCache::MaxBytes)) {
        MLOG_WARN(imageCacheLog,
                  QStringLiteral("Refused an image decoded as %1x%2 pixels: its header said %3x%4")
                      .arg(image.width())
                      .arg(image.height())
                      .arg(size.width())
                      .arg(size.height()));
        *refused = true;
        return QImage();
    }
    return image;
}

// What the view shows in place of a refused picture: a grey tile with a
// cross, of the size asked for.
QPixmap refusedPlaceholder(const QSize &bound)
{
    const QSize size = bound.isValid() ? bound.boundedTo(QSize(512, 512)) : QSize(64, 64);
    QImage tile(size.expandedTo(QSize(8, 8)), QImage::Format_RGB32);
    tile.fill(QColor(0xdd, 0xdd, 0xdd));
    QPainter painter(&tile);
    painter.setPen(QPen(QColor(0x88, 0x88, 0x88), 2));
    painter.drawRect(tile.rect().adjusted(1, 1, -2, -2));
    painter.drawLine(tile.rect().topLeft(), tile.rect().bottomRight());
    painter.drawLine(tile.rect().bottomLeft(), tile.rect().topRight());
    painter.end();
    return QPixmap::fromImage(tile);
}

} // namespace

ImageCache::ImageCache(const QString &baseDirectory, QObject *parent)
    : QObject(parent)
    , m_baseDirectory(baseDirectory)
{
    loadCache();
}

ImageCache::~ImageCache() = default;

QString ImageCache::key(const QString &md5)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    const QString lower = md5.toLower();
    return hex.match(lower).hasMatch() ? lower : QString();
}

ImageCache::Index *ImageCache::indexOf(ImageSize size) const
{
    switch (size) {
    case WS:
        return m_small.get();
    case WL:
        return m_large.get();
    case OR:
        return m_originalsIndex.get();
    }
    return nullptr;
}

QString ImageCache::path_from_md5_and_size(const QString &md5, ImageSize size) const
{
    const Index *index = indexOf(size);
    if (!index) {
        MLOG_ERROR(imageCacheLog,
                   QStringLiteral("Illegal size in path_from_md5_size %1 %2 %3")
                       .arg(m_small->imageDir, m_large->imageDir, m_originalsIndex->imageDir));
        qDebug() << "ILLEGAL SIZE IN path_from_md5_and_size()" << int(size);
        return QString();
    }
    const QString name = key(md5);
    if (name.isEmpty())
        return QString();
    return index->imageDir + QLatin1Char('/') + name.left(2) + QLatin1Char('/') + name;
}

bool ImageCache::isCached(const QString &md5, ImageSize size) const
{
    const Index *index = indexOf(size);
    const QString name = key(md5);
    return index && !name.isEmpty() && index->entries.contains(name);
}

void ImageCache::store(const QString &md5, ImageSize size, const QByteArray &data)
{
    const QString path = path_from_md5_and_size(md5, size);
    if (path.isEmpty()) {
        MLOG_ERROR(imageCacheLog,
                   QStringLiteral("Could not save file thumbcache %1 - %2 %3")
                       .arg(path, md5)
                       .arg(int(size)));
        return;
    }
    make_path(path.left(path.lastIndexOf(QLatin1Char('/'))));
    // Written beside its place and renamed into it: a process that dies
    // midway leaves no part of an image under its name.
    qint64 written = 0;
    const Platform::OsResult result = Platform::writePrivateFile(path, data, &written);
    if (result.ok()) {
        addToIndex(md5, size);
    } else if (written != data.size()) {
        MLOG_ERROR(imageCacheLog,
                   QStringLiteral(
                       "Written amount of data differs from amount of data %1 != %2 - %3")
                       .arg(written)
                       .arg(data.size())
                       .arg(md5));
    } else {
        MLOG_ERROR(imageCacheLog,
                   QStringLiteral("Could not save file thumbcache %1 - %2 %3")
                       .arg(path, md5)
                       .arg(int(size)));
    }
}

QByteArray ImageCache::readImage(const QString &md5,
                                 ImageSize size,
                                 const char *what,
                                 bool *read) const
{
    *read = false;
    const QString path = path_from_md5_and_size(md5, size);
    if (path.isEmpty()) {
        MLOG_ERROR(imageCacheLog,
                   QStringLiteral("Could not generate path for %1 %2 - %3")
                       .arg(QLatin1String(what), md5)
                       .arg(int(size)));
        return QByteArray();
    }
    QByteArray bytes;
    const Platform::OsResult result = Platform::readPrivateFile(path, MaxImageBytes, &bytes);
    if (!result.ok()) {
        const QString text = qstrcmp(what, "icon") == 0
                                 ? QStringLiteral("Could not open file %1 - %2 %3")
                                 : QStringLiteral("Could not open file for pixmap %1 - %2 %3");
        MLOG_ERROR(imageCacheLog, text.arg(path, md5).arg(int(size)));
    }
    *read = result.ok();
    return bytes;
}

QIcon ImageCache::icon(const QString &md5, ImageSize size) const
{
    if (!isCached(md5, size))
        return QIcon();
    bool read = false;
    bool refused = false;
    const QImage image = decode(readImage(md5, size, "icon", &read), IconBound, &refused);
    if (image.isNull())
        return QIcon();
    return QIcon(QPixmap::fromImage(image));
}

QPixmap ImageCache::pixmap(const QString &md5, ImageSize size, const QSize &boundingSize) const
{
    bool read = false;
    const QByteArray bytes = readImage(md5, size, "pixmap", &read);
    if (read && bytes.isEmpty())
        MLOG_ERROR(imageCacheLog, QStringLiteral("Read 0 byte image from disk...."));
    bool refused = false;
    const QImage image = decode(bytes, boundingSize, &refused);
    if (refused)
        return refusedPlaceholder(boundingSize);
    if (image.isNull())
        return QPixmap();
    return QPixmap::fromImage(
        image.scaled(boundingSize, Qt::KeepAspectRatio, Qt::FastTransformation));
}
