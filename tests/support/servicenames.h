#pragma once

#include <QString>

namespace TestSupport {

// Whether two names are one at the service: the same without letter case,
// and the same in their composed form (the client names every path in form
// C, and its repair of a decomposed name moves it by that form).
inline bool sameServiceName(const QString &one, const QString &other)
{
    if (one.size() == other.size() && one.compare(other, Qt::CaseInsensitive) == 0)
        return true;
    const auto ascii = [](const QString &text) {
        for (const QChar c : text) {
            if (c.unicode() > 0x7f)
                return false;
        }
        return true;
    };
    if (ascii(one) && ascii(other))
        return false;
    return one.normalized(QString::NormalizationForm_C)
               .compare(other.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive)
           == 0;
}

// The key the service files a name under: its composed form without letter case.
inline QString serviceNameKey(const QString &path)
{
    return path.normalized(QString::NormalizationForm_C).toCaseFolded();
}

// The service tells names apart without letter case or Unicode form and
// keeps the spelling an entry was first made with: the key of `entries` (a
// QMap by path) that names `path` in another letter case or form, else
// `path` itself. Only the entries below the path's folder, as spelled in
// `path`, are looked at.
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
        if (sameServiceName(it.key().mid(folder.size()), path.mid(folder.size())))
            return it.key();
        ++it;
    }
    return path;
}

} // namespace TestSupport
