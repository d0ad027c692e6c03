// Fuzz target of the picture header readers and the decode budget: any bytes
// give a header or none, and a bounded cost or a reason, never a crash, a
// hang, an overflow or a negative figure; a header read gives a size of at
// least one pixel each way.
#include "download/browse/decodecost.h"
#include "download/browse/pictureheaders.h"
#include "fuzz/fuzzinput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    if (const auto tiff = PictureHeaders::readTiff(input)) {
        if (tiff->width == 0 || tiff->height == 0 || tiff->striles <= 0 || tiff->tagBytes < 0
            || tiff->largestStored < 0 || tiff->largestStored > input.size())
            abort();
    }
    if (const auto jpeg = PictureHeaders::readJpeg(input)) {
        if (jpeg->width == 0 || jpeg->height == 0 || jpeg->components.isEmpty()
            || jpeg->keptMarkerBytes < 0 || jpeg->keptMarkerBytes > input.size())
            abort();
    }
    if (const auto png = PictureHeaders::readPng(input)) {
        if (png->width == 0 || png->height == 0 || png->keptChunkBytes < 0)
            abort();
    }
    for (const char *format : {"tiff", "jpeg", "png", "gif", "webp", "bmp"}) {
        const DecodeCost cost(input, format);
        if (!cost.isBounded()) {
            if (cost.whyUnbounded().isEmpty())
                abort();
            continue;
        }
        const QSize shown = cost.headerSize().isValid() ? cost.headerSize() : QSize(640, 480);
        for (const QImage::Format decoded : {QImage::Format_Invalid,
                                             QImage::Format_Mono,
                                             QImage::Format_Grayscale8,
                                             QImage::Format_RGBA64,
                                             QImage::Format_RGB32}) {
            if (cost.decoderBytes() < 0 || cost.peakBytes(shown, decoded, QSize(800, 600)) < 0
                || cost.peakBytes(shown, decoded, QSize()) < 0)
                abort();
        }
    }
    return 0;
}
