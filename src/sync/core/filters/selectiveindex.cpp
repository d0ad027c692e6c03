#include "sync/core/filters/selectiveindex.h"

#include "foundation/filesystem.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace MSync {

namespace {

QMutex g_mutex; // guards g_folders and g_files
QSet<QString> g_folders;
QSet<QString> g_files;

void clearBelow(QSet<QString> &paths, const QString &path)
{
    for (auto it = paths.begin(); it != paths.end();) {
        if (*it == path || is_path_inside(path, *it))
            it = paths.erase(it);
        else
            ++it;
    }
}

} // namespace

void SelectiveIndex::addPath(const QString &path)
{
    QMutexLocker lock(&g_mutex);
    g_folders.insert(path);
}

void SelectiveIndex::addFilePath(const QString &path)
{
    QMutexLocker lock(&g_mutex);
    g_files.insert(path);
}

void SelectiveIndex::clearPath(const QString &path)
{
    QMutexLocker lock(&g_mutex);
    clearBelow(g_folders, path);
    clearBelow(g_files, path);
}

bool SelectiveIndex::containsPath(const QString &path)
{
    QMutexLocker lock(&g_mutex);
    if (g_files.contains(path) || g_folders.contains(path))
        return true;
    for (const QString &folder : qAsConst(g_folders)) {
        if (is_path_inside(folder, path))
            return true;
    }
    return false;
}

} // namespace MSync
