// The indexes of ImageCache: loading them at start-up, appending to them,
// rewriting them after a removal, and the purge of originals.
#include "download/browse/imagecache.h"
#include "download/browse/imagecache_p.h"
#include "foundation/filesystem.h"
#include "foundation/platform/fileops.h"
#include "foundation/platform/privatedir.h"

#include <QDebug>
#include <QFileInfo>

using ImageCacheLog::imageCacheLog;

void ImageCache::loadCache()
{
    const QString root = m_baseDirectory + QStringLiteral("/THUMBCACHE");
    const auto makeIndex =
        [](ImageSize size, const char *word, const QString &imageDir, const QString &indexPath) {
            auto index = std::make_unique<Index>();
            index->size = size;
            index->word = QLatin1String(word);
            index->imageDir = imageDir;
            index->indexPath = indexPath;
            return index;
        };
    m_large = makeIndex(WL, "WL", root + QStringLiteral("/cL"), root + QStringLiteral("/l"));
    m_small = makeIndex(WS, "WS", root + QStringLiteral("/cS"), root + QStringLiteral("/s"));
    m_originalsIndex =
        makeIndex(OR, "OR", root + QStringLiteral("/cO"), root + QStringLiteral("/o"));
    // The user's pictures: for the user alone.
    if (!PrivateDir::ensure(root))
        MLOG_ERROR(imageCacheLog,
                   QStringLiteral("Could not create the image cache folder %1").arg(root));
    loadIndexes();
    if (!m_purgeList.isEmpty())
        preparePurge();
    MLOG_TRACE(imageCacheLog, QStringLiteral("Loaded image cache from %1 ").arg(root));
}

void ImageCache::loadIndexes()
{
    loadIndex(WL);
    loadIndex(WS);
    loadIndex(OR);
}

bool ImageCache::openIndex(Index &index)
{
    index.file.reset();
    index.open = false;
    if (!PrivateDir::ensureFile(index.indexPath))
        return false;
    auto file = std::make_unique<QFile>(index.indexPath);
    if (!file->open(QIODevice::ReadWrite | QIODevice::Append))
        return false;
    index.file = std::move(file);
    index.open = true;
    return true;
}

void ImageCache::loadIndex(ImageSize size)
{
    Index &index = *indexOf(size);
    if (!QFileInfo::exists(index.indexPath))
        return;
    if (!openIndex(index)) {
        qDebug().noquote()
            << QStringLiteral("Could not open %1 file for cache load").arg(index.word);
        return;
    }
    index.file->seek(0);
    const QByteArray content = index.file->readAll();
    int skipped = 0;
    for (const QByteArray &line : content.split('\n')) {
        if (line.isEmpty())
            continue;
        // A line that is no MD5 (a damaged file, a line cut off by a crash)
        // names no image.
        const QString name = key(QString::fromLatin1(line));
        if (name.isEmpty()) {
            ++skipped;
            continue;
        }
        if (size != OR) {
            if (!index.entries.contains(name)) {
                index.entries.insert(name);
                index.order.append(name);
            }
            continue;
        }
        // The oldest originals within the limit stay; the newer ones go.
        const Original original{name, originalFileSize(name)};
        m_originals.append(original);
        index.entries.insert(name);
        m_originalsTotal += original.bytes;
        if (m_originalsTotal > OriginalsLimit && !m_purgeList.contains(name)) {
            m_purgeList.append(name);
            m_scheduledTotal += original.bytes;
        }
    }
    if (skipped > 0)
        MLOG_ERROR(imageCacheLog,
                   QStringLiteral("Skipped %1 damaged lines of %2")
                       .arg(skipped)
                       .arg(index.indexPath));
    // A last line cut off without its end: later lines start on a line of their own.
    if (!content.isEmpty() && !content.endsWith('\n')) {
        index.file->write("\n");
        index.file->flush();
    }
}

qint64 ImageCache::originalFileSize(const QString &md5) const
{
    const QFileInfo info(path_from_md5_and_size(md5, OR));
    return info.isFile() ? info.size() : 0;
}

qint64 ImageCache::countedBytes(const QString &md5) const
{
    qint64 bytes = 0;
    for (const Original &original : m_originals) {
        if (original.md5 == md5)
            bytes += original.bytes;
    }
    return bytes;
}

void ImageCache::dropOriginal(const QString &md5)
{
    m_originalsTotal -= countedBytes(md5);
    m_originals.erase(std::remove_if(m_originals.begin(),
                                     m_originals.end(),
                                     [&md5](const Original &original) {
                                         return original.md5 == md5;
                                     }),
                      m_originals.end());
    m_originalsIndex->entries.remove(md5);
}

void ImageCache::addToIndex(const QString &md5, ImageSize size)
{
    Index *index = indexOf(size);
    const QString name = key(md5);
    if (!index || name.isEmpty())
        return;
    if (!index->open && !openIndex(*index)) {
        MLOG_ERROR(imageCacheLog,
                   QStringLiteral("Could add file thumbcacheIndex%1 %2 - %3")
                       .arg(index->word, md5)
                       .arg(int(size)));
        return;
    }
    if (size == OR) {
        // A stored original replaces its file: its entry counts the new size.
        const qint64 bytes = originalFileSize(name);
        if (index->entries.contains(name)) {
            m_originalsTotal += bytes - countedBytes(name);
            bool first = true;
            for (Original &original : m_originals) {
                if (original.md5 == name) {
                    original.bytes = first ? bytes : 0;
                    first = false;
                }
            }
        } else {
            m_originals.append(Original{name, bytes});
            index->entries.insert(name);
            m_originalsTotal += bytes;
        }
    } else if (!index->entries.contains(name)) {
        index->entries.insert(name);
        index->order.append(name);
    }
    const QByteArray line = name.toLatin1() + '\n';
    if (index->file->write(line) != line.size() || !index->file->flush())
        MLOG_ERROR(imageCacheLog,
                   QStringLiteral("Could not write the index %1: %2")
                       .arg(index->indexPath, index->file->errorString()));
    if (size == OR && m_originalsTotal - m_scheduledTotal > OriginalsLimit)
        preparePurge();
}

void ImageCache::rewriteIndex(ImageSize size)
{
    Index &index = *indexOf(size);
    QByteArray content;
    if (size == OR) {
        for (const Original &original : qAsConst(m_originals))
            content += original.md5.toLatin1() + '\n';
    } else {
        for (const QString &name : qAsConst(index.order))
            content += name.toLatin1() + '\n';
    }
    index.file.reset();
    index.open = false;
    // Replaced whole: a failure leaves the old index as it was.
    const Platform::OsResult written = Platform::writePrivateFile(index.indexPath, content);
    if (!written.ok())
        MLOG_ERROR(imageCacheLog,
                   QStringLiteral("Could not rewrite the index %1: %2")
                       .arg(index.indexPath, written.text()));
    if (!openIndex(index) && size == OR)
        qDebug() << "Could not open OR Cache file for purging";
}

void ImageCache::remove(const QString &md5, ImageSize size)
{
    Index *index = indexOf(size);
    const QString name = key(md5);
    if (!index || name.isEmpty())
        return;
    if (size == OR) {
        dropOriginal(name);
        m_purgeList.removeAll(name);
        // An original forgotten is deleted, so that it never lies on disk uncounted.
        const QString path = path_from_md5_and_size(name, OR);
        if (!QFile::remove(path) && QFileInfo::exists(path))
            MLOG_ERROR(imageCacheLog, QStringLiteral("Could not delete the original %1").arg(path));
    } else {
        index->entries.remove(name);
        index->order.removeAll(name);
    }
    if (!index->open) {
        MLOG_ERROR(imageCacheLog,
                   QStringLiteral("Invalid %1cache entry when no cache :S %2")
                       .arg(index->word, md5));
        return;
    }
    rewriteIndex(size);
}

void ImageCache::preparePurge()
{
    for (int i = 0;
         i < m_originals.size() && m_originalsTotal - m_scheduledTotal > OriginalsLimit;) {
        const QString name = m_originals.at(i).md5;
        if (m_purgeList.contains(name)) {
            ++i;
            continue;
        }
        if (!QFileInfo(path_from_md5_and_size(name, OR)).isFile()) {
            // Its file is gone already: the entry leaves the list and the
            // purge goes on with the next one.
            qDebug() << "ERROR WHILE PREPARING PURGE" << name;
            dropOriginal(name);
            continue;
        }
        m_purgeList.append(name);
        m_scheduledTotal += countedBytes(name);
        ++i;
    }
    purge();
}

void ImageCache::purge()
{
    for (const QString &name : qAsConst(m_purgeList)) {
        const QString path = path_from_md5_and_size(name, OR);
        if (QFile::remove(path) || !QFileInfo::exists(path))
            dropOriginal(name);
        else
            qDebug() << "ERROR COULD NOT PURGE FILE" << path;
    }
    m_purgeList.clear();
    m_scheduledTotal = 0;
    rewriteIndex(OR);
}
