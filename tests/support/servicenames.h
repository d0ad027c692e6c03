#pragma once

#include <QString>

namespace TestSupport {

// The service tells names apart without letter case and keeps the spelling
// an entry was first made with: the key of `entries` (a QMap by path) that
// names `path` in another letter case, else `path` itself. Only the entries
// below the path's folder, as spelled in `path`, are looked at.
template<typename Entries>
QString storedSpelling(const Entries &entries, const QString &path)
{
    if (entries.contains(path))
        return path;
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    auto it = entries.lowerBound(folder);
    while (it != entries.cend() && it.key().startsWith(folder)) {
        const int slash = it.key().indexOf(QLatin1Char('/'), folder.size());
        if (slash >= 0) {
            // Further down than path can be: past every entry below this
            // child at once ('0' follows '/'), so that a look-up costs the
            // folder's children, not the whole tree below it.
            it = entries.lowerBound(it.key().left(slash) + QLatin1Char('0'));
            continue;
        }
        if (it.key().size() == path.size() && it.key().compare(path, Qt::CaseInsensitive) == 0)
            return it.key();
        ++it;
    }
    return path;
}

} // namespace TestSupport
