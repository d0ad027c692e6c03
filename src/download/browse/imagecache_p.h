#pragma once

#include "download/browse/imagecache.h"
#include "foundation/log/logger.h"

#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

// What ImageCache keeps of one size: where its images and its index lie, the
// index file held open for appending, and the MD5s it lists.
struct ImageCache::Index
{
    ImageSize size = WS;
    QString word;      // "WS", "WL" or "OR", as the log texts name it
    QString imageDir;  // <base>/THUMBCACHE/cS, cL or cO
    QString indexPath; // <base>/THUMBCACHE/s, l or o
    std::unique_ptr<QFile> file;
    bool open = false;
    QSet<QString> entries;
    QStringList order; // the entries of WS and WL in the order they came
};

namespace ImageCacheLog {
extern const Log::LoggerRef imageCacheLog;
} // namespace ImageCacheLog
