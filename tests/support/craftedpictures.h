#pragma once

// Pictures written byte by byte, each a small file that claims far more to
// decode than its bytes: what a hostile service (or a shared folder's
// original) can hand the image cache. Header only; its user links zlib.

#include <QByteArray>
#include <QList>

#include <zlib.h>

namespace TestSupport {

namespace Crafted {

inline QByteArray be16(quint32 value)
{
    return QByteArray(1, char((value >> 8) & 0xff)) + char(value & 0xff);
}

inline QByteArray be32(quint32 value)
{
    return be16(value >> 16) + be16(value & 0xffff);
}

inline QByteArray le(quint32 value, int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes += char((value >> (8 * i)) & 0xff);
    return bytes;
}

// The zlib stream of `size` zero bytes, deflated a piece at a time.
inline QByteArray deflatedZeros(qint64 size)
{
    z_stream stream{};
    deflateInit(&stream, 9);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char chunk[1 << 16];
    qint64 left = size;
    int flush = Z_NO_FLUSH;
    do {
        const qint64 piece = qMin<qint64>(left, zeros.size());
        left -= piece;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        stream.avail_in = uInt(piece);
        do {
            stream.next_out = reinterpret_cast<Bytef *>(chunk);
            stream.avail_out = sizeof(chunk);
            deflate(&stream, flush);
            out.append(chunk, int(sizeof(chunk) - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

} // namespace Crafted

// An icon file whose one entry (saying 256x256) holds the picture `png`.
inline QByteArray inIco(const QByteArray &png)
{
    using Crafted::le;
    const QByteArray header = le(0, 2) + le(1, 2) + le(1, 2);
    const QByteArray entry = le(0, 4) + le(1, 2) + le(32, 2) + le(quint32(png.size()), 4)
                             + le(quint32(header.size() + 16), 4);
    return header + entry + png;
}

// A PNG of one colour, its pixels `depth` bits a sample in the colour type
// (0 grey, 6 RGBA); deflated, so that a few kilobytes claim any size. Grey
// pixels get a transparent value, so that they decode to 32 bits a pixel.
// truncated cuts its pixel data in half and drops its end.
inline QByteArray blankPng(quint32 width,
                           quint32 height,
                           bool truncated = false,
                           int depth = 1,
                           int colourType = 0)
{
    using Crafted::be32;
    auto chunk = [](const char *type, const QByteArray &data) {
        const QByteArray body = QByteArray(type, 4) + data;
        const quint32 crc =
            crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()));
        return be32(quint32(data.size())) + body + be32(crc);
    };
    QByteArray header = be32(width) + be32(height);
    header += char(depth);
    header += char(colourType);
    header += QByteArray(3, '\0'); // deflate, adaptive filters, no interlace
    const qint64 samples = colourType == 6 ? 4 : 1;
    const qint64 row = 1 + (qint64(width) * samples * depth + 7) / 8;
    QByteArray pixels = Crafted::deflatedZeros(qint64(height) * row);
    if (truncated)
        pixels.truncate(pixels.size() / 2);
    const QByteArray transparency =
        colourType == 0 ? chunk("tRNS", QByteArray("\x00\x01", 2)) : QByteArray();
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + transparency
                     + chunk("IDAT", pixels);
    return truncated ? png : png + chunk("IEND", QByteArray());
}

// A little-endian TIFF of width x height pixels of 8-bit samples (3: RGB,
// else grey), all black, cut in tiles of tileWidth x tileHeight and packed
// with PackBits (128 zero bytes in two): 3 MiB of tiles claim 200 MiB. Its
// header may name another compression, which the tiles are not in.
inline QByteArray tiledTiff(quint32 width,
                            quint32 height,
                            quint32 tileWidth,
                            quint32 tileHeight,
                            quint16 samples = 3,
                            quint16 compression = 32773)
{
    using Crafted::le;
    const quint32 across = (width + tileWidth - 1) / tileWidth;
    const quint32 down = (height + tileHeight - 1) / tileHeight;
    const quint32 tiles = across * down;
    const qint64 tileBytes = qint64(tileWidth) * tileHeight * samples;
    QByteArray tile;
    for (qint64 done = 0; done < tileBytes; done += 128) {
        const qint64 run = qMin<qint64>(128, tileBytes - done);
        tile += char(1 - run);
        tile += '\0';
    }
    struct Entry
    {
        quint16 tag;
        quint16 type; // 3 SHORT, 4 LONG
        quint32 count;
        quint32 value; // or the offset of the values
    };
    const quint16 entries = 11;
    const quint32 ifdEnd = 8 + 2 + entries * 12 + 4;
    const quint32 bitsAt = ifdEnd;
    const quint32 offsetsAt = bitsAt + 2 * samples;
    const quint32 countsAt = offsetsAt + 4 * tiles;
    const quint32 dataAt = countsAt + 4 * tiles;
    const QList<Entry> ifd = {
        {256, 4, 1, width},
        {257, 4, 1, height},
        {258, 3, samples, samples > 2 ? bitsAt : 8u | (samples == 2 ? 8u << 16 : 0u)},
        {259, 3, 1, compression},
        {262, 3, 1, samples == 3 ? 2u : 1u},
        {277, 3, 1, samples},
        {284, 3, 1, 1}, // contiguous samples
        {322, 4, 1, tileWidth},
        {323, 4, 1, tileHeight},
        {324, 4, tiles, tiles == 1 ? dataAt : offsetsAt},
        {325, 4, tiles, tiles == 1 ? quint32(tile.size()) : countsAt},
    };
    QByteArray bytes = QByteArray("II*\0", 4) + le(8, 4) + le(entries, 2);
    for (const Entry &entry : ifd)
        bytes += le(entry.tag, 2) + le(entry.type, 2) + le(entry.count, 4) + le(entry.value, 4);
    bytes += le(0, 4);
    for (int i = 0; i < samples && samples > 2; ++i)
        bytes += le(8, 2);
    bytes.resize(int(offsetsAt));
    for (quint32 i = 0; i < tiles; ++i)
        bytes += le(dataAt + i * quint32(tile.size()), 4);
    for (quint32 i = 0; i < tiles; ++i)
        bytes += le(quint32(tile.size()), 4);
    bytes.resize(int(dataAt));
    for (quint32 i = 0; i < tiles; ++i)
        bytes += tile;
    return bytes;
}

// A progressive JPEG of width x height pixels whose components have the
// sampling factors given (0x22 for 2x2, 0x11 for 1x1): its first scan holds
// every block's DC, all 0 (one bit each), and it ends there; a grey picture
// whose decoder keeps every block's coefficients until the last scan.
inline QByteArray progressiveJpeg(quint32 width, quint32 height, const QList<quint8> &sampling)
{
    using Crafted::be16;
    auto segment = [](quint8 marker, const QByteArray &body) {
        return QByteArray(1, '\xff') + char(marker) + be16(quint32(body.size() + 2)) + body;
    };
    int maxH = 1, maxV = 1, blocksPerUnit = 0;
    QByteArray frame = QByteArray(1, 8) + be16(height) + be16(width) + char(sampling.size());
    QByteArray scan = QByteArray(1, char(sampling.size()));
    for (int i = 0; i < sampling.size(); ++i) {
        maxH = qMax(maxH, sampling.at(i) >> 4);
        maxV = qMax(maxV, sampling.at(i) & 0xf);
        blocksPerUnit += (sampling.at(i) >> 4) * (sampling.at(i) & 0xf);
        frame += char(i + 1) + QByteArray(1, char(sampling.at(i))) + '\0';
        scan += char(i + 1) + QByteArray(1, '\0');
    }
    scan += QByteArray(3, '\0'); // DC only, first pass
    // One DC table with one code, "0": a difference of 0.
    QByteArray huffman = QByteArray(1, '\0') + '\x01' + QByteArray(15, '\0') + '\0';
    const qint64 units =
        qint64((width + 8 * maxH - 1) / (8 * maxH)) * ((height + 8 * maxV - 1) / (8 * maxV));
    const qint64 bits =
        sampling.size() == 1 ? qint64((width + 7) / 8) * ((height + 7) / 8) : units * blocksPerUnit;
    return QByteArray("\xff\xd8", 2) + segment(0xdb, QByteArray(1, '\0') + QByteArray(64, '\x01'))
           + segment(0xc2, frame) + segment(0xc4, huffman) + segment(0xda, scan)
           + QByteArray(int((bits + 7) / 8), '\0') + QByteArray("\xff\xd9", 2);
}

} // namespace TestSupport
