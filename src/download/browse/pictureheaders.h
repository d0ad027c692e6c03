#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// Readers of the fields of a picture's header that tell what its decoder
// allocates and that Qt's image reader does not report: a TIFF's first
// directory (tile or strip sizes, samples, compression), a JPEG's frame and
// first scan (components, sampling, progressive), a PNG's chunks (the
// metadata its decoder keeps; the pixel format its bit depth decodes into,
// Qt's reader reports). Each reads the bytes of a whole file, already in
// memory, and trusts none of them: every offset and length is checked
// against the file, every walk ends at the file's end, and an unreadable
// header is no answer at all. Plain functions, usable on any thread.
namespace PictureHeaders {

// The first directory of a TIFF (the picture Qt's reader decodes), classic
// or BigTIFF, with libtiff's defaults for the fields it leaves out.
struct Tiff
{
    quint32 width = 0;
    quint32 height = 0;
    quint32 samples = 1; // SamplesPerPixel
    quint32 bits = 1;    // BitsPerSample, the largest of its values
    quint32 compression = 1;
    quint32 photometric = 0;
    quint32 planar = 1; // 1 contiguous, 2 a plane a sample
    bool tiled = false;
    quint32 tileWidth = 0; // tiled
    quint32 tileHeight = 0;
    quint32 rowsPerStrip = 0xffffffffu; // stripped
    // Tiles or strips of the picture, as libtiff counts them.
    qint64 striles = 0;
    // The largest tile or strip as stored (its byte count), at most the
    // file's size; the file's size when the counts are missing.
    qint64 largestStored = 0;
    // The bytes of the directory's values held outside its entries, each at
    // most the file's size: libtiff reads every tag's values, known or not.
    qint64 tagBytes = 0;
};
std::optional<Tiff> readTiff(const QByteArray &bytes);

// A JPEG's frame, its first scan and the markers its decoder keeps.
struct Jpeg
{
    struct Component
    {
        int horizontal = 1; // sampling factors, 1 to 4
        int vertical = 1;
    };
    quint32 width = 0;
    quint32 height = 0;
    bool progressive = false;
    QList<Component> components;
    int firstScanComponents = 0; // 0 when no scan follows the frame
    // The bytes of the comment and APP1 and APP2 markers (Exif, ICC), which
    // Qt's reader keeps, wherever they stand in the file.
    qint64 keptMarkerBytes = 0;
};
std::optional<Jpeg> readJpeg(const QByteArray &bytes);

// A PNG's header and the ancillary chunks its decoder keeps.
struct Png
{
    quint32 width = 0;
    quint32 height = 0;
    // The most bytes the kept chunks (text, ICC profile, Exif, suggested
    // palettes) take as libpng holds them, the compressed ones inflated to
    // libpng's limit of a chunk.
    qint64 keptChunkBytes = 0;
};
std::optional<Png> readPng(const QByteArray &bytes);

} // namespace PictureHeaders
