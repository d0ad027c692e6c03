#pragma once

#include <QString>

namespace TestSupport {

// The service tells names apart without letter case and keeps the spelling
// an entry was first made with: the key of `entries` (a QMap or QHash by
// path) that names `path` in another letter case, else `path` itself.
template<typename Entries>
QString storedSpelling(const Entries &entries, const QString &path)
{
    if (entries.contains(path))
        return path;
    const QString folded = path.toCaseFolded();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it.key().toCaseFolded() == folded)
            return it.key();
    }
    return path;
}

} // namespace TestSupport
