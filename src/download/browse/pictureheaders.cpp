/*
 * Walks the raw bytes of TIFF, JPEG and PNG files and works out sizes, layouts and byte totals
 * without decoding a pixel. The three readers are independent of each other; each wraps its input
 * in Bytes, where has() must approve a range before value() reads it. The TIFF reader first
 * gathers the directory entries it wants, then resolves their values through tiffValue, while the
 * other two step from one marker or chunk to the next. A JPEG or PNG cut short after its header
 * still gives what was found up to there.
 */
#include "download/browse/pictureheaders.h"

#include <QHash>
#include <QtGlobal>

#include <cstring>

namespace PictureHeaders {

namespace {

// The file's bytes, read at offsets that are checked first.
class Bytes
{
public:
    // Only the pointer is kept, so the QByteArray must outlive this object and stay unchanged.
    Bytes(const QByteArray &bytes, bool bigEndian)
        : m_data(reinterpret_cast<const uchar *>(bytes.constData()))
        , m_size(quint64(bytes.size()))
        , m_bigEndian(bigEndian)
    {}

    quint64 size() const { return m_size; }
    // Whether length bytes at offset lie inside the file.
    bool has(quint64 offset, quint64 length) const
    {
        // The length is compared with what is left after offset, as offset + length could wrap.
        // With a size of 100, offset 98 and length 4 fail because 4 > 2. The subtraction holds
        // only because offset <= m_size is tested first.
        return offset <= m_size && length <= m_size - offset;
    }
    // An unsigned value of width bytes (1 to 8) at offset; has() first.
    quint64 value(quint64 offset, int width) const
    {
        quint64 result = 0;
        for (int i = 0; i < width; ++i) {
            // The most significant byte is taken first. Little-endian bytes 2a 00 are read from
            // the end, 0x00 and then 0x2a, which gives 42; big-endian 00 2a gives the same going
            // forward.
            const quint64 byte = m_data[offset + quint64(m_bigEndian ? i : width - 1 - i)];
            result = (result << 8) | byte;
        }
        return result;
    }

private:
    const uchar *m_data;
    quint64 m_size;
    bool m_bigEndian;
};

// Multiplies without wrapping: a product over 2^62 becomes 2^62, which still fits the qint64
// fields. For a = 2^40 and b = 2^30, cap / a is 2^22, less than b, so the cap is returned. A
// capped result can be passed in again, as the strile count does.
quint64 times(quint64 a, quint64 b)
{
    const quint64 cap = quint64(1) << 62;
    return a != 0 && b > cap / a ? cap : a * b;
}

// TIFF tags read here.
enum TiffTag : quint16 {
    ImageWidth = 256,
    ImageLength = 257,
    BitsPerSample = 258,
    Compression = 259,
    Photometric = 262,
    StripByteCounts = 279,
    SamplesPerPixel = 277,
    RowsPerStrip = 278,
    PlanarConfig = 284,
    TileWidth = 322,
    TileLength = 323,
    TileByteCounts = 325,
};

// libtiff refuses a directory of more entries than this.
constexpr quint64 MaxTiffEntries = 4096;

// Bytes per value of a field type. The 0 for an unknown type makes the entry's length 0 in
// readTiff, so it adds nothing to tagBytes.
quint64 tiffTypeSize(quint64 type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1; // BYTE, ASCII, SBYTE, UNDEFINED
    case 3:
    case 8:
        return 2; // SHORT, SSHORT
    case 4:
    case 9:
    case 11:
    case 13:
        return 4; // LONG, SLONG, FLOAT, IFD
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
        // RATIONAL, SRATIONAL, DOUBLE, and BigTIFF's LONG8, SLONG8 and IFD8
        return 8;
    default:
        return 0; // a type libtiff skips
    }
}

// One directory entry, its values not read yet. While found is false the tag is absent and the
// other fields mean nothing.
struct TiffEntry
{
    quint64 type = 0;
    quint64 count = 0;
    quint64 at = 0; // where its values lie: in the entry or at its offset
    bool found = false;
};

// The index-th unsigned value of an entry of BYTE, SHORT, LONG or LONG8
// values; none when it lies outside the file or the entry has another type.
std::optional<quint64> tiffValue(const Bytes &file, const TiffEntry &entry, quint64 index)
{
    const quint64 width = tiffTypeSize(entry.type);
    // An index past the file's size would lie outside it (and its offset
    // could wrap).
    if (!entry.found || index >= entry.count || index > file.size()
        || (entry.type != 1 && entry.type != 3 && entry.type != 4 && entry.type != 16))
        return std::nullopt;
    // The product cannot wrap, as index is at most the file's size and width at most 8. The sum
    // can, since a BigTIFF entry may hold any 64-bit offset.
    const quint64 offset = entry.at + index * width;
    if (offset < entry.at || !file.has(offset, width))
        return std::nullopt;
    return file.value(offset, int(width));
}

} // namespace

std::optional<Tiff> readTiff(const QByteArray &bytes)
{
    // II means little-endian and MM big-endian. Eight bytes are a whole classic header, so the
    // classic reads at 2 and 4 need no check of their own.
    if (bytes.size() < 8 || bytes[0] != bytes[1] || (bytes[0] != 'I' && bytes[0] != 'M'))
        return std::nullopt;
    const Bytes file(bytes, bytes[0] == 'M');
    const quint64 magic = file.value(2, 2);
    const bool big = magic == 43;
    // 42 is classic TIFF. BigTIFF has 43 and a longer header, which must state 8-byte offsets
    // followed by a zero and holds the directory's offset in bytes 8 to 15.
    if (magic != 42 && !(big && file.has(8, 8) && file.value(4, 2) == 8 && file.value(6, 2) == 0))
        return std::nullopt;
    const int offsetWidth = big ? 8 : 4;
    const quint64 entrySize = big ? 20 : 12;
    const quint64 directory = file.value(big ? 8 : 4, offsetWidth);
    if (!file.has(directory, quint64(big ? 8 : 2)))
        return std::nullopt;
    const quint64 entries = file.value(directory, big ? 8 : 2);
    const quint64 first = directory + quint64(big ? 8 : 2);
    // Once the whole entry table is known to lie in the file, the loop below can read the entry
    // fields unchecked. The entry limit is tested before the product, which is then at most 4096 *
    // 20.
    if (entries == 0 || entries > MaxTiffEntries || !file.has(first, entries * entrySize))
        return std::nullopt;

    Tiff tiff;
    // Every tag looked up below is put in here first, so wanted[tag] never inserts. The references
    // and the pointer taken to entries rely on that, as an insertion could move them.
    QHash<quint16, TiffEntry> wanted = {
        {ImageWidth, {}},
        {ImageLength, {}},
        {BitsPerSample, {}},
        {Compression, {}},
        {Photometric, {}},
        {SamplesPerPixel, {}},
        {RowsPerStrip, {}},
        {PlanarConfig, {}},
        {TileWidth, {}},
        {TileLength, {}},
        {StripByteCounts, {}},
        {TileByteCounts, {}},
    };
    for (quint64 i = 0; i < entries; ++i) {
        const quint64 at = first + i * entrySize;
        TiffEntry entry;
        entry.type = file.value(at + 2, 2);
        entry.count = file.value(at + 4, offsetWidth);
        entry.found = true;
        const quint64 valueAt = at + 4 + quint64(offsetWidth);
        const quint64 length = times(entry.count, tiffTypeSize(entry.type));
        // Values that fit the offset field are stored in it. Three SHORTs take 6 bytes: in classic
        // TIFF that exceeds 4, so the field holds an offset and tagBytes grows by 6; in BigTIFF
        // they stay inside the 8.
        if (length <= quint64(offsetWidth)) {
            entry.at = valueAt;
        } else {
            entry.at = file.value(valueAt, offsetWidth);
            tiff.tagBytes += qint64(qMin(length, file.size()));
        }
        const quint16 tag = quint16(file.value(at, 2));
        auto found = wanted.find(tag);
        if (found != wanted.end() && !found->found) // the first of a repeated tag holds
            *found = entry;
    }
    // A field of one value; fallback when the tag is missing.
    auto single = [&](quint16 tag, quint64 fallback) -> std::optional<quint64> {
        const TiffEntry &entry = wanted[tag];
        // A tag that is present but unreadable gives nullopt, not the fallback, and so refuses the
        // picture below.
        return entry.found ? tiffValue(file, entry, 0) : fallback;
    };
    const auto width = single(ImageWidth, 0);
    const auto height = single(ImageLength, 0);
    const auto samples = single(SamplesPerPixel, 1);
    const auto compression = single(Compression, 1);
    const auto photometric = single(Photometric, 0);
    const auto planar = single(PlanarConfig, 1);
    const auto rows = single(RowsPerStrip, 0xffffffffu);
    if (!width || !height || !samples || !compression || !photometric || !planar || !rows
        || *width == 0 || *height == 0 || *width > 0xffffffffu || *height > 0xffffffffu
        || *samples == 0 || *samples > 0xffff)
        return std::nullopt;
    tiff.width = quint32(*width);
    tiff.height = quint32(*height);
    tiff.samples = quint32(*samples);
    // Clamped before narrowing: a plain cast to 32 bits would turn a LONG8 of 2^32 + 1 into 1, the
    // code of an uncompressed picture.
    tiff.compression = quint32(qMin<quint64>(*compression, 0xffff));
    tiff.photometric = quint32(qMin<quint64>(*photometric, 0xffff));
    tiff.planar = *planar == 2 ? 2 : 1;
    const TiffEntry &bits = wanted[BitsPerSample];
    if (bits.found) {
        // The default of 1 holds only when the tag is missing. Otherwise the largest value counts:
        // 5, 6 and 5 for three samples give 6. A count of 0, or nothing but zeros, leaves 0 and
        // refuses the picture.
        tiff.bits = 0;
        for (quint64 i = 0; i < qMin<quint64>(bits.count, tiff.samples); ++i) {
            const auto value = tiffValue(file, bits, i);
            if (!value)
                return std::nullopt;
            tiff.bits = quint32(qMax<quint64>(tiff.bits, qMin<quint64>(*value, 0xffff)));
        }
        if (tiff.bits == 0)
            return std::nullopt;
    }
    // With separate planes each sample has its own set of tiles or strips.
    const quint64 planes = tiff.planar == 2 ? tiff.samples : 1;
    quint64 striles = 0;
    const TiffEntry *counts = nullptr;
    // Either tile tag makes the picture tiled; if the other is missing, its fallback of 0 refuses
    // the picture.
    if (wanted[TileWidth].found || wanted[TileLength].found) {
        const auto tileWidth = single(TileWidth, 0);
        const auto tileHeight = single(TileLength, 0);
        if (!tileWidth || !tileHeight || *tileWidth == 0 || *tileHeight == 0
            || *tileWidth > 0xffffffffu || *tileHeight > 0xffffffffu)
            return std::nullopt;
        tiff.tiled = true;
        tiff.tileWidth = quint32(*tileWidth);
        tiff.tileHeight = quint32(*tileHeight);
        // Rounded up in both directions, as a partly covered edge tile still counts. 1000 x 600 in
        // tiles of 256 x 256 gives 1255 / 256 = 4 by 855 / 256 = 3, so 12 tiles, or 36 for three
        // separate planes. The sums are 64-bit and cannot wrap.
        striles = times(times((tiff.width + *tileWidth - 1) / *tileWidth,
                              (tiff.height + *tileHeight - 1) / *tileHeight),
                        planes);
        counts = &wanted[TileByteCounts];
    } else {
        // A RowsPerStrip that is 0, missing or above the height means one strip of the full
        // height, which also keeps the divisor below from being 0. Height 1000 with 64 rows gives
        // 1063 / 64 = 16 strips.
        tiff.rowsPerStrip = *rows == 0 || *rows > tiff.height ? tiff.height : quint32(*rows);
        striles = times((tiff.height + quint64(tiff.rowsPerStrip) - 1) / tiff.rowsPerStrip, planes);
        counts = &wanted[StripByteCounts];
    }
    tiff.striles = qint64(striles);
    if (!counts->found) {
        tiff.largestStored = qint64(file.size());
    } else {
        // libtiff reads as many counts as there are tiles or strips.
        quint64 largest = 0;
        // A huge claimed count cannot hold this loop up: as soon as a value's place lies past the
        // file's end, tiffValue fails and the picture is refused.
        for (quint64 i = 0; i < qMin(counts->count, striles); ++i) {
            const auto value = tiffValue(file, *counts, i);
            if (!value)
                return std::nullopt;
            largest = qMax(largest, *value);
        }
        tiff.largestStored = qint64(qMin(largest, file.size()));
    }
    return tiff;
}

// Goes from marker to marker, over each segment by its length and over scan data by a search for
// 0xff. The walk does not stop at the first scan, since markers to be counted may come later.
std::optional<Jpeg> readJpeg(const QByteArray &bytes)
{
    const Bytes file(bytes, true);
    if (!file.has(0, 2) || file.value(0, 2) != 0xffd8)
        return std::nullopt;
    Jpeg jpeg;
    bool frame = false;
    bool scan = false;
    const uchar *data = reinterpret_cast<const uchar *>(bytes.constData());
    quint64 at = 2;
    while (at < file.size()) {
        // A marker: 0xff, any fill bytes 0xff, then its code.
        if (data[at] != 0xff) {
            // Entropy-coded data after a scan runs to the next 0xff that
            // is neither stuffed (0xff00) nor a restart marker; the decoder
            // skips any other bytes before a marker the same way.
            const void *next = memchr(data + at, 0xff, size_t(file.size() - at));
            if (!next)
                break;
            at = quint64(static_cast<const uchar *>(next) - data);
            continue;
        }
        quint64 codeAt = at + 1;
        while (codeAt < file.size() && data[codeAt] == 0xff)
            ++codeAt;
        if (codeAt >= file.size())
            break;
        const uchar code = data[codeAt];
        at = codeAt + 1;
        if (code == 0x00 || (code >= 0xd0 && code <= 0xd7) || code == 0x01)
            continue; // stuffed byte, restart or TEM: no length
        if (code == 0xd9)
            break; // EOI
        if (!file.has(at, 2))
            break;
        const quint64 length = file.value(at, 2);
        // The length counts its own two bytes, so 2 stands for an empty body and less is
        // impossible.
        if (length < 2)
            return std::nullopt;
        const quint64 body = at + 2;
        // A body that the file cuts short is taken as far as it goes; at then lands on the file's
        // end and the walk stops.
        const quint64 bodyLength = qMin(length - 2, file.size() - body);
        // 0xc4, 0xc8 and 0xcc lie among the frame codes but are Huffman tables, a reserved code
        // and arithmetic conditioning.
        const bool isFrame =
            code >= 0xc0 && code <= 0xcf && code != 0xc4 && code != 0xc8 && code != 0xcc;
        if (isFrame && !frame) {
            if (bodyLength < 6)
                return std::nullopt;
            // The body holds precision (1 byte), height (2), width (2) and the component count
            // (1), then 3 bytes a component: id, sampling factors, table. The factors share a
            // byte: 0x21 is horizontal 2 and vertical 1.
            jpeg.height = quint32(file.value(body + 1, 2));
            jpeg.width = quint32(file.value(body + 3, 2));
            const quint64 count = file.value(body + 5, 1);
            if (jpeg.width == 0 || jpeg.height == 0 || count == 0 || count > 10
                || bodyLength < 6 + 3 * count)
                return std::nullopt;
            for (quint64 i = 0; i < count; ++i) {
                const quint64 factors = file.value(body + 6 + 3 * i + 1, 1);
                Jpeg::Component component{int(factors >> 4), int(factors & 0xf)};
                if (component.horizontal < 1 || component.horizontal > 4 || component.vertical < 1
                    || component.vertical > 4)
                    return std::nullopt;
                jpeg.components << component;
            }
            // The progressive frames: Huffman or arithmetic coded, each plain or differential.
            jpeg.progressive = code == 0xc2 || code == 0xc6 || code == 0xca || code == 0xce;
            frame = true;
        } else if (code == 0xda) {
            // Fewer components here than in the frame mean that they are spread over several
            // scans.
            if (!scan && bodyLength >= 1)
                jpeg.firstScanComponents = int(file.value(body, 1));
            scan = true;
        } else if (code == 0xe1 || code == 0xe2 || code == 0xfe) {
            jpeg.keptMarkerBytes += qint64(bodyLength);
        }
        // After a scan header this is the start of its entropy-coded data, which the search at the
        // top of the loop passes over.
        at = body + bodyLength;
    }
    if (!frame)
        return std::nullopt;
    return jpeg;
}

std::optional<Png> readPng(const QByteArray &bytes)
{
    const Bytes file(bytes, true);
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    // The signature, IHDR's length and type and its 13 bytes make 29 bytes, so the reads at 16 and
    // 20 below lie inside the file.
    if (!bytes.startsWith(signature) || !file.has(8, 8 + 13)
        || bytes.mid(12, 4) != QByteArrayLiteral("IHDR") || file.value(8, 4) != 13)
        return std::nullopt;
    Png png;
    png.width = quint32(file.value(16, 4));
    png.height = quint32(file.value(20, 4));
    if (png.width == 0 || png.height == 0 || png.width > 0x7fffffffu || png.height > 0x7fffffffu)
        return std::nullopt;
    // libpng inflates a compressed chunk to at most this many bytes;
    // deflate makes at most 1032 bytes of one.
    constexpr quint64 ChunkLimit = 8000000;
    quint64 at = 8;
    // A step adds at least 12 bytes (length, type and checksum), so the walk always moves on. IHDR
    // is stepped over like any other chunk, from 8 to 33.
    while (file.has(at, 8)) {
        const quint64 length = file.value(at, 4);
        const QByteArray type = bytes.mid(int(at + 4), 4);
        // Cut to what the file holds, so that a false length cannot swell the sum.
        const quint64 stored = qMin(length, file.size() - (at + 8));
        if (type == "IEND")
            break;
        // Counted both as stored and as inflated: 1000 bytes add 1000 + 1032000, while 10000 would
        // inflate past the limit and add 10000 + 8000000.
        if (type == "zTXt" || type == "iTXt" || type == "iCCP")
            png.keptChunkBytes += qint64(stored + qMin(ChunkLimit, stored * 1032));
        else if (type == "tEXt" || type == "eXIf" || type == "sPLT")
            png.keptChunkBytes += qint64(2 * stored);
        at += 12 + length;
    }
    return png;
}

} // namespace PictureHeaders
