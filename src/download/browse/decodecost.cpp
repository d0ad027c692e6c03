#include "download/browse/decodecost.h"

#include "download/browse/pictureheaders.h"

#include <cmath>
#include <limits>

namespace {

// Sums and products of sizes from a header, held at a cap far above any
// budget instead of overflowing.
constexpr qint64 Cap = qint64(1) << 60;

qint64 times(qint64 a, qint64 b)
{
    return a != 0 && b > Cap / a ? Cap : qMin(a * b, Cap);
}

qint64 plus(qint64 a, qint64 b)
{
    return qMin(a + b, Cap); // each at most Cap: no overflow
}

// TIFF compressions whose decoders allocate what the tile or strip takes
// and a fixed amount more. The others size their buffers from their own
// streams (LZMA's and Zstandard's windows, WebP, LERC, JBIG and old-style
// JPEG pictures inside the file), which the TIFF header does not bound.
bool boundedTiffCompression(quint32 compression)
{
    switch (compression) {
    case 1:     // none
    case 2:     // CCITT modified Huffman
    case 3:     // CCITT group 3
    case 4:     // CCITT group 4
    case 5:     // LZW
    case 7:     // JPEG, a stream a tile or strip of that size
    case 8:     // Deflate
    case 32771: // CCITT modified Huffman, word-aligned
    case 32773: // PackBits
    case 32946: // Deflate, old code
        return true;
    default:
        return false;
    }
}

// Bytes of a row of a QImage of the width in the bits a pixel.
qint64 lineBytes(qint64 width, int bits)
{
    return (times(width, bits) + 31) / 32 * 4;
}

// Whether the smooth scaler takes a picture of the format as it is;
// others are first converted, in a copy of the whole picture.
bool scalesAsIs(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied:
        return true;
    default:
        return false;
    }
}

} // namespace

DecodeCost::DecodeCost(const QByteArray &bytes, const QByteArray &format)
{
    const QByteArray name = format.toLower();
    if (name == "tif" || name == "tiff")
        readTiff(bytes);
    else if (name == "jpeg" || name == "jpg")
        readJpeg(bytes);
    else if (name == "png")
        readPng(bytes);
    else if (name == "gif")
        m_kind = Kind::Gif;
    else if (name == "webp")
        m_kind = Kind::WebP;
}

void DecodeCost::unbounded(const QString &why)
{
    m_bounded = false;
    m_why = why;
}

void DecodeCost::readTiff(const QByteArray &bytes)
{
    m_kind = Kind::Tiff;
    const auto tiff = PictureHeaders::readTiff(bytes);
    if (!tiff || tiff->width > quint32(std::numeric_limits<int>::max())
        || tiff->height > quint32(std::numeric_limits<int>::max())) {
        return unbounded(QStringLiteral("its first directory cannot be read"));
    }
    if (!boundedTiffCompression(tiff->compression)) {
        return unbounded(
            QStringLiteral("its compression %1 sizes the decoder's buffers from its own data")
                .arg(tiff->compression));
    }
    m_size = QSize(int(tiff->width), int(tiff->height));
    // The decoder takes a whole tile or strip at a time, in the layout it is
    // stored: every sample of each pixel, four at least (the RGBA reader
    // takes up to four planes; a subsampled YCbCr block up to three samples
    // a pixel), and a subsampling block more each way.
    const qint64 width = tiff->tiled ? tiff->tileWidth : tiff->width;
    const qint64 rows = tiff->tiled ? tiff->tileHeight : tiff->rowsPerStrip;
    const qint64 rowBytes =
        (times(times(width + 3, qMax<qint64>(tiff->samples, 4)), tiff->bits) + 7) / 8;
    const qint64 strile = times(rowBytes, rows + 4);
    qint64 decoder = strile;
    if (tiff->compression == 7)
        decoder = plus(decoder, times(strile, 2)); // the JPEG decoder's coefficients
    decoder = plus(decoder, tiff->largestStored);  // one tile or strip as stored
    // The offsets and byte counts of every tile or strip (8 bytes each, and
    // what they are read through), and every tag's values, read, kept and
    // (an ICC profile) copied by Qt's reader.
    decoder = plus(decoder, times(tiff->striles, 24));
    m_decoder = plus(decoder, times(tiff->tagBytes, 3));
}

void DecodeCost::readJpeg(const QByteArray &bytes)
{
    m_kind = Kind::Jpeg;
    const auto jpeg = PictureHeaders::readJpeg(bytes);
    if (!jpeg)
        return unbounded(QStringLiteral("its frame header cannot be read"));
    m_size = QSize(int(jpeg->width), int(jpeg->height));
    int maxHorizontal = 1;
    int maxVertical = 1;
    for (const auto &component : jpeg->components) {
        maxHorizontal = qMax(maxHorizontal, component.horizontal);
        maxVertical = qMax(maxVertical, component.vertical);
    }
    const int count = jpeg->components.size();
    // A picture in several scans (progressive, or a first scan without
    // every component) keeps every block's 64 coefficients of 2 bytes until
    // its last scan, whatever it is scaled to.
    const bool severalScans =
        jpeg->progressive || jpeg->firstScanComponents == 0 || jpeg->firstScanComponents < count;
    qint64 decoder = 0;
    if (severalScans) {
        for (const auto &component : jpeg->components) {
            auto blocks = [](qint64 samples, int factor, int maxFactor) {
                const qint64 perComponent =
                    (samples * factor + 8 * maxFactor - 1) / (8 * maxFactor);
                return (perComponent + factor - 1) / factor * factor;
            };
            decoder += blocks(jpeg->width, component.horizontal, maxHorizontal)
                       * blocks(jpeg->height, component.vertical, maxVertical) * 128;
        }
    }
    // The rows of a row of blocks with their context, as sampled and as
    // upsampled; the kept markers, and Qt's copies of them (the ICC profile
    // joined, comments as text).
    decoder += qint64(jpeg->width) * count * maxVertical * 8 * 4;
    m_decoder = plus(decoder, times(jpeg->keptMarkerBytes, 4));
}

void DecodeCost::readPng(const QByteArray &bytes)
{
    m_kind = Kind::Png;
    const auto png = PictureHeaders::readPng(bytes);
    if (!png)
        return unbounded(QStringLiteral("its header chunk cannot be read"));
    m_size = QSize(int(png->width), int(png->height));
    // The kept chunks, and Qt's text of them; rows of 16-bit samples.
    m_decoder = plus(times(png->keptChunkBytes, 3), times(png->width, 8 * 4));
}

QSize DecodeCost::jpegDecodedSize(const QSize &size, const QSize &scaledTo) const
{
    // Qt's reader has the decoder scale by the largest eighth that keeps the
    // picture at least as large as asked; at most the power of two not past
    // the factor, which this counts.
    const double factor = qMin(double(size.width()) / qMax(scaledTo.width(), 1),
                               double(size.height()) / qMax(scaledTo.height(), 1));
    int divisor = 1;
    while (divisor < 8 && divisor * 2 <= factor)
        divisor *= 2;
    return QSize((size.width() + divisor - 1) / divisor, (size.height() + divisor - 1) / divisor);
}

qint64 DecodeCost::peakBytes(const QSize &size, QImage::Format decoded, const QSize &scaledTo) const
{
    if (!size.isValid())
        return Cap;
    const bool scaled = scaledTo.isValid() && scaledTo != size;
    const QSize made = m_kind == Kind::Jpeg && scaled ? jpegDecodedSize(size, scaledTo) : size;
    const int bits =
        decoded == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(decoded).bitsPerPixel();
    const qint64 pixels = times(made.width(), made.height());
    const qint64 picture = times(lineBytes(made.width(), bits), made.height());

    qint64 own = m_decoder;
    if (m_kind == Kind::Gif)
        own = plus(own, times(pixels, 4)); // the backing store of a frame's disposal
    else if (m_kind == Kind::WebP)
        own = plus(own, times(pixels, 8));    // lossless pixels, an animation's canvas
    own = plus(own, times(made.width(), 64)); // a few rows of the widest pixels

    qint64 scaling = 0;
    if (scaled && made != scaledTo) {
        const bool wide = bits > 32;
        if (!scalesAsIs(decoded))
            scaling = times(pixels, wide ? 8 : 4);
        scaling = plus(scaling, times(times(scaledTo.width(), scaledTo.height()), wide ? 8 : 4));
    }
    return plus(picture, qMax(own, scaling));
}
