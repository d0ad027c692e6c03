#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// What decoding one picture holds in memory at once, told from its header
// before a pixel is decoded: the picture in the pixel format its reader
// decodes into; beside it what the decoder allocates for itself (a TIFF's
// tile or strip, however small the picture, with its tables; a JPEG's
// coefficients of every block when it comes in several scans; the metadata
// kept; a GIF's backing store, a WebP's canvases); and, when the picture is
// scaled, the copy converted to a format the scaler takes with the scaled
// picture. The decoder's own buffers are freed before the scaling starts,
// so the peak is the picture with the larger of the two.
//
// The fields Qt's reader does not report are read from the header here
// (PictureHeaders). A layout whose decoder's memory its header does not
// bound (a TIFF compressed with a codec that sizes its buffers from its own
// stream, a header that cannot be read) is not bounded at all.
//
// A value computed at once from the file's bytes; any thread.
class DecodeCost
{
public:
    // The picture's bytes and the format its reader took them for ("png",
    // "jpeg", "tiff", ... as QImageReader::format names it).
    DecodeCost(const QByteArray &bytes, const QByteArray &format);

    // False when the header does not bound what the decoder allocates;
    // whyUnbounded() tells why.
    bool isBounded() const { return m_bounded; }
    QString whyUnbounded() const { return m_why; }
    // The picture's size as its header (read here) says; invalid for a
    // format whose header is left to Qt's reader.
    QSize headerSize() const { return m_size; }
    // What the decoder allocates beside the picture that its header alone
    // tells: a TIFF's tile or strip and its tables, a JPEG's coefficients,
    // the metadata kept. A picture whose header claims more than the budget
    // here is refused before its reader opens it.
    qint64 decoderBytes() const { return m_decoder; }
    // The peak of the whole decode of a picture of size pixels, decoded as
    // decoded (Format_Invalid: the widest there is), scaled to scaledTo
    // when that is valid and differs from size.
    qint64 peakBytes(const QSize &size, QImage::Format decoded, const QSize &scaledTo) const;

private:
    enum class Kind { Png, Jpeg, Tiff, Gif, WebP, Other };

    void unbounded(const QString &why);
    void readTiff(const QByteArray &bytes);
    void readJpeg(const QByteArray &bytes);
    void readPng(const QByteArray &bytes);
    // The size a JPEG is decoded at when it is scaled to scaledTo: the
    // decoder scales by eighths while it decodes.
    QSize jpegDecodedSize(const QSize &size, const QSize &scaledTo) const;

    Kind m_kind = Kind::Other;
    bool m_bounded = true;
    QString m_why;
    QSize m_size;
    qint64 m_decoder = 0;
};
