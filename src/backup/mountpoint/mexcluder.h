#pragma once

#include <QMetaType>
#include <QMultiHash>
#include <QString>
#include <QStringList>

#include <memory>

class MExcluderPrivate;

// Decides whether a path is excluded from backup. Holds a set of exclude
// patterns and tests "/"-separated paths against them and against the
// built-in ignore names; plain string work, case-sensitive, no file-system
// access. Not thread-safe: each owner (backup-folder manager, scanner, exclude
// editor) keeps its own instance and uses it on one thread.
//
// Pattern forms:
// - plain absolute ("/data/tmp": begins with "/", no "*"): the path itself
//   (result 1) and everything below it (result 2);
// - component pattern (anything else): its "/"-separated components, from
//   the first that is not "*" only, are looked for in order among the path's
//   components; a component may hold "*" wildcards ("*.tmp"). Results 2 or 3;
// - "*" only: every path (result 3).
// The built-in names "thumbs.db", ".DS_Store" and ".crdownload" at the end
// of a path give 4.
class MExcluder
{
public:
    // Exclude patterns by folder id; id -1 marks patterns of every folder.
    using MExcludes = QMultiHash<int, QString>;

    enum Result {
        NotExcluded = 0,
        ExcludedExact = 1,   // equals a plain absolute pattern
        ExcludedBelow = 2,   // below a plain absolute pattern, or a "*x" ending
        ExcludedPattern = 3, // by a component pattern or "*"
        ExcludedBuiltin = 4, // ends with a built-in ignore name
    };

    MExcluder();
    ~MExcluder();
    MExcluder(const MExcluder &other);
    MExcluder &operator=(const MExcluder &other);

    // Parses and stores the pattern; a malformed one (empty, "/" only, an
    // empty component as in "a//b" or "a/") is dropped silently.
    void add(const QString &pattern);
    void remove(const QString &pattern);

    // One of Result; *matched receives the pattern text for results 1 to 3
    // and is left as it is for 0 and 4.
    int match(const QString &path, QString *matched = nullptr) const;
    bool isExcluded(const QString &path) const { return match(path) != NotExcluded; }
    int excludeState(const QString &path) const { return match(path); }
    // The pattern that excludes the path; empty for none and for result 4.
    QString matchingPattern(const QString &path) const;
    // The stored patterns that begin with "/".
    QStringList absolutePatterns() const;
    int count() const;

    // "MExcluder::MExcludes"; calling it again is harmless.
    static void registerMetaTypes();

private:
    std::unique_ptr<MExcluderPrivate> d;
};

Q_DECLARE_METATYPE(MExcluder::MExcludes)
