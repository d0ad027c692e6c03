#pragma once

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>

#include <memory>

class QFile;

// The three images of a remote file: the small and the large thumbnail and
// the original. The log texts call it the "size" of an image.
enum ImageSize : int {
    WS = 1,
    WL = 2,
    OR = 3,
};

// The on-disk cache of the Browse view's images under <base>/THUMBCACHE: one
// file per image, named by the file's MD5 in a folder of its first two
// characters ("cS", "cL", "cO"), and per size an index ("s", "l", "o") of one
// MD5 a line in the order stored. The indexes are read at construction, kept
// in memory and kept open, so that isCached never touches the disk;
// originals are held to 209,715,200 bytes, oldest purged first.
//
// Only an MD5 of 32 hexadecimal characters is a key (see key()); any other is
// never stored or read and never reaches a path or an index line. Images are
// written under a hidden name beside their own and renamed into place, so
// a file under an MD5 name is always whole.
//
// Used by ImageLoader alone, on the GUI thread.
class ImageCache : public QObject
{
    Q_OBJECT

public:
    // The most that cached originals may take.
    static constexpr qint64 OriginalsLimit = 209715200;
    // The most pixels a picture may have to be decoded (64 megapixels, at
    // most 256 MiB as 32-bit pixels): the header is read first, and a larger
    // picture is refused, whatever its file's size.
    static constexpr qint64 MaxPixels = 64 * 1024 * 1024;
    // The most bytes decoding a picture may hold at once (256 MiB), counted
    // from its header (DecodeCost): the picture in the pixel format its
    // reader decodes it into (a 16-bit picture takes twice what an 8-bit one
    // of the same size does), what the decoder allocates beside it (a TIFF's
    // whole tile or strip, a progressive JPEG's coefficients) and the copies
    // scaling makes. Formats whose header does not give the size of what is
    // decoded (icon containers, drawings) or does not bound the decoder's
    // buffers are refused whatever they claim.
    static constexpr qint64 MaxBytes = MaxPixels * 4;

    explicit ImageCache(const QString &baseDirectory, QObject *parent = nullptr);
    ~ImageCache() override;

    // The cache key of an MD5 as the service writes it: the lower-cased text
    // when it has 32 hexadecimal characters, else an empty text.
    static QString key(const QString &md5);

    bool isCached(const QString &md5, ImageSize size) const;
    // Null when the image is not in the index or cannot be read or decoded,
    // or is refused (past MaxPixels or MaxBytes, in a format that does not
    // bound it); scaled down to 1024x1024 at most.
    QIcon icon(const QString &md5, ImageSize size) const;
    // The image scaled to fit boundingSize (while it is decoded); reads the
    // file whether indexed or not. Null when it cannot be read or decoded; a
    // grey tile with a cross when it is refused as icon() refuses.
    QPixmap pixmap(const QString &md5, ImageSize size, const QSize &boundingSize) const;
    // Writes the bytes as the image and indexes it.
    void store(const QString &md5, ImageSize size, const QByteArray &data);
    void addToIndex(const QString &md5, ImageSize size);
    // Forgets the image (an original's file is deleted too).
    void remove(const QString &md5, ImageSize size);
    // The image's file; empty for an illegal size or an MD5 that is no key.
    QString path_from_md5_and_size(const QString &md5, ImageSize size) const;

private:
    struct Index;
    struct Original
    {
        QString md5;
        qint64 bytes = 0; // the file's size when counted
    };

    Index *indexOf(ImageSize size) const;
    void loadCache();
    void loadIndexes();
    void loadIndex(ImageSize size);
    bool openIndex(Index &index);
    // Replaces the index file with the entries held now.
    void rewriteIndex(ImageSize size);
    // The size of the original's file now; 0 when it is missing.
    qint64 originalFileSize(const QString &md5) const;
    // The bytes counted for every entry of the original.
    qint64 countedBytes(const QString &md5) const;
    // Drops every entry of the original from the list and the total.
    void dropOriginal(const QString &md5);
    void preparePurge();
    void purge();
    // The image's bytes; read tells whether the file could be read at all.
    QByteArray readImage(const QString &md5, ImageSize size, const char *what, bool *read) const;

    QString m_baseDirectory;
    std::unique_ptr<Index> m_small;          // WS
    std::unique_ptr<Index> m_large;          // WL
    std::unique_ptr<Index> m_originalsIndex; // OR; its entries live in m_originals
    QList<Original> m_originals;             // oldest first; repeats kept
    qint64 m_originalsTotal = 0;
    QList<QString> m_purgeList;
    qint64 m_scheduledTotal = 0;
};
