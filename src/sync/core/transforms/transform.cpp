/*
 * Finds which names of a path need repair and works out the repaired path and the renames that
 * lead to it. make_transform takes the sync root off the path, tries the kinds in order on the
 * rest, and builds a transform whose constructor lists one fix per bad name. A repair that would
 * leave an unusable name becomes a refused transform without fixes. The root is shared by all of
 * this behind a read-write lock and has to be set first, since without it the names of the sync
 * folder's parents would be repaired too.
 */
#include "sync/core/transforms/transform.h"

#include "foundation/conflictnames.h"
#include "foundation/filesystem.h"
#include "foundation/text.h"
#include "sync/core/filters/namerules.h"

#include <QDebug>
#include <QReadWriteLock>
#include <QStringList>

#include <atomic>

namespace transforms {

namespace {

std::atomic<int> s_nextId{1};

QReadWriteLock s_rootLock; // guards s_root
QString s_root;

const QLatin1Char kSlash('/');
// A blank before a "/" is a name inside the path that ends in a blank; the last name has no "/"
// after it and is tested separately.
const QLatin1String kBlankSlash(" /");

// The root prefix of the path (empty when the path is not at or below the
// root) and the rest, which tests and repairs work on.
struct Split
{
    QString prefix;
    QString rest;
};

// With the root "/home/u/Sync", "/home/u/Sync/a " gives that prefix and the rest "/a ", and the
// root itself gives an empty rest. "/home/u/Sync2/a" only shares the text, not a folder boundary,
// so it comes back whole with an empty prefix.
Split splitRoot(const QString &path)
{
    const QString prefix = root();
    if (prefix.isEmpty() || !(path == prefix || is_path_inside(prefix, path)))
        return {QString(), path};
    return {prefix, path.mid(prefix.size())};
}

// Serves both a whole rest and a single name, so a test must hold for the rest exactly when it
// holds for one of its names; otherwise a transform could be made with no fix to carry it out.
bool needs(int kind, const QString &text)
{
    switch (kind) {
    case RemoveWhiteSpace:
        return text.endsWith(QLatin1Char(' ')) || text.contains(kBlankSlash);
    case RemoveIllegalAscii:
        return has_invalid_ascii(text);
    case NormalizeUnicodePath:
        return text != text.normalized(QString::NormalizationForm_C);
    case RemoveInvalidWindowsChars:
        return contains_invalid_filename_char(text);
    default:
        return false;
    }
}

// Applied to the whole rest for the transformed path and to each name for the fixes. Both must
// give the same names, or the fixes would leave the item somewhere other than the transformed
// path.
QString repaired(int kind, QString text)
{
    switch (kind) {
    case RemoveWhiteSpace:
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        // One replace pass takes a single blank off each name, as it does not look again at what
        // it has put in: "a  /b" becomes "a /b" and needs a second pass to become "a/b".
        while (text.contains(kBlankSlash))
            text.replace(kBlankSlash, QString(kSlash));
        return text;
    case RemoveIllegalAscii:
        for (QChar &c : text) {
            if (is_invalid_ascii_char(c))
                c = QLatin1Char('_');
        }
        return text;
    case NormalizeUnicodePath:
        return text.normalized(QString::NormalizationForm_C);
    case RemoveInvalidWindowsChars:
        for (QChar &c : text) {
            if (is_invalid_filename_char(c))
                c = QLatin1Char('_');
        }
        return text;
    default:
        return text;
    }
}

// new in place of a leading old (the whole text, or up to a "/").
bool replacePrefix(QString &text, const QString &oldPrefix, const QString &newPrefix)
{
    if (text != oldPrefix && !is_path_inside(oldPrefix, text))
        return false;
    // Cuts by length at the front only: with "/a" replaced by "/b", "/a/x/ab" becomes "/b/x/ab".
    text = newPrefix + text.mid(oldPrefix.size());
    return true;
}

} // namespace

QString kind_name(int kind)
{
    switch (kind) {
    case NoAction:
        return QStringLiteral("NoAction");
    case RemoveWhiteSpace:
        return QStringLiteral("RemoveWhiteSpace");
    case RemoveIllegalAscii:
        return QStringLiteral("RemoveIllegalAscii");
    case NormalizeUnicodePath:
        return QStringLiteral("NormalizeUnicodePath");
    case RemoveInvalidWindowsChars:
        return QStringLiteral("RemoveInvalidWindowsChars");
    default:
        return QStringLiteral("Invalid");
    }
}

int next_id()
{
    // Answers the value before the addition, so the first id is 1 and no two threads get the same
    // one.
    return s_nextId.fetch_add(1);
}

transform::transform(int kind, const QString &path, const QString &transformed)
    : m_id(next_id())
    , m_isDir(is_directory(path))
    , m_path(path)
    , m_transformed(transformed)
    , m_kind(kind)
{
    if (kind < RemoveWhiteSpace || kind > RemoveInvalidWindowsChars) {
        if (kind != NoAction)
            qDebug() << "No fixes for a transform of kind" << kind_name(kind);
        return;
    }
    // The names of the root prefix are the user's choice of sync folder and
    // its parents: never renamed. Without a prefix only the part before the
    // leading "/" is skipped.
    const QStringList parts = path.split(kSlash);
    const Split split = splitRoot(path);
    // The root "/home/u/Sync" has 3 slashes, so first is 4, the index of the first name below it
    // once the leading empty part is counted.
    const int first = split.prefix.isEmpty() ? 1 : split.prefix.count(kSlash) + 1;
    // Walks from the last name up. For "/S/x /y " under the root "/S" the fixes are "/S/x /y " to
    // "/S/x /y", then "/S/x " to "/S/x"; the parent keeps its bad name in the first, since it is
    // renamed later.
    for (int i = parts.size() - 1; i >= first; --i) {
        const QString &name = parts.at(i);
        if (!needs(kind, name))
            continue;
        const QString parent = QStringList(parts.mid(0, i)).join(kSlash);
        m_fixes.append(std::make_shared<fix>(
            fix{parent + kSlash + name, parent + kSlash + repaired(kind, name)}));
    }
}

QString transform::description() const
{
    QString text = kind_name(m_kind) + QLatin1Char(' ') + m_path + QStringLiteral(" >> ")
                   + m_transformed + QLatin1Char('\n');
    for (const fix_ptr &step : m_fixes)
        text += QStringLiteral("\t[") + step->from + QStringLiteral("] >> [") + step->to
                + QStringLiteral("]\n");
    return text;
}

int transform::renamePrefix(const QString &oldPrefix, const QString &newPrefix)
{
    // A path equal to the old prefix is not below it and stays as it is.
    if (!is_path_inside(oldPrefix, m_path))
        return 0;
    // Only the leading folder changes: the same text further down the path
    // ("/a" in "/a/x/ab") is another name.
    replacePrefix(m_path, oldPrefix, newPrefix);
    replacePrefix(m_transformed, oldPrefix, newPrefix);
    for (const fix_ptr &step : m_fixes) {
        replacePrefix(step->from, oldPrefix, newPrefix);
        replacePrefix(step->to, oldPrefix, newPrefix);
    }
    return 1;
}

void transform::addCallback(Callback callback)
{
    QMutexLocker locker(&m_mutex);
    m_callbacks.append(std::move(callback));
}

QList<transform::Callback> transform::callbacks() const
{
    // Hands out a copy, so the caller can run the callbacks without holding the mutex.
    QMutexLocker locker(&m_mutex);
    return m_callbacks;
}

blockerror::blockerror(int type_,
                       int blockId_,
                       const QString &text_,
                       qint64 value_,
                       const QString &detail_)
    : id(next_id())
    , type(type_)
    , blockId(blockId_)
    , text(text_)
    , value(value_)
    , detail(detail_)
{}

transform_ptr empty_transform()
{
    // One object shared by every caller: setting a path or adding a callback on it would show up
    // in all the other empty transforms.
    static const transform_ptr empty = std::make_shared<transform>(NoAction, QString(), QString());
    return empty;
}

transform_error_ptr success()
{
    static const transform_error_ptr value = std::make_shared<transform_error>();
    return value;
}

void set_root(const QString &rootPath)
{
    // Trailing slashes go because the rest must start with "/" and the constructor counts the
    // prefix's slashes: "/S/" would count 2 and skip the first name below the root. A root of "/"
    // is stored as empty, which means no prefix.
    QString cleaned = rootPath;
    while (cleaned.size() > 1 && cleaned.endsWith(kSlash))
        cleaned.chop(1);
    QWriteLocker locker(&s_rootLock);
    s_root = cleaned == QString(kSlash) ? QString() : cleaned;
}

QString root()
{
    QReadLocker locker(&s_rootLock);
    return s_root;
}

QString refused_text()
{
    return QStringLiteral("Repaired for this computer the name would be empty, \".\" or "
                          "\"..\": rename it to sync it.");
}

bool kind_applies(int kind)
{
    if (kind == RemoveIllegalAscii)
        return true;
    return kind >= RemoveWhiteSpace && kind <= RemoveInvalidWindowsChars
           && MSync::windows_name_rules();
}

transform_ptr make_transform(const QString &path)
{
    const Split split = splitRoot(path);
    // The sync folder itself is never renamed.
    if (split.rest.isEmpty())
        return empty_transform();
    // Stops at the first kind that matches. Under the Windows rules "/S/a:b " is repaired to
    // "/S/a:b" only; the colon is found when a transform is made for the new path.
    for (int kind = RemoveWhiteSpace; kind <= RemoveInvalidWindowsChars; ++kind) {
        if (!kind_applies(kind) || !needs(kind, split.rest))
            continue;
        const QString rest = repaired(kind, split.rest);
        // Each name is repaired within its folder: the same number of
        // names, none of them empty, "." or "..", or the repaired path
        // could name another place (a parent, the folder itself).
        if (rest.count(kSlash) != split.rest.count(kSlash) || MSync::has_unusable_name(rest)) {
            auto refused = std::make_shared<transform>(kind, path, QString());
            // The constructor has already listed fixes for the bad names; they are dropped so that
            // nothing is left to carry out.
            refused->m_fixes.clear();
            refused->m_refused = true;
            return refused;
        }
        return std::make_shared<transform>(kind, path, split.prefix + rest);
    }
    return empty_transform();
}

void register_meta_types()
{
    qRegisterMetaType<transform_ptr>("transforms::transform_ptr");
    qRegisterMetaType<blockerror_ptr>("transforms::blockerror_ptr");
}

} // namespace transforms
