#pragma once

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

// File-name transforms: the repair of a path whose names one side of the
// sync cannot hold (a name ending in a blank, a control character, a name
// not in Unicode composed form, a character Windows forbids). A transform
// knows the bad path, the repaired one and the renames (fixes) still to do,
// deepest name first, so that each rename finds its parent under the name it
// has on disk at that moment.
//
// Transforms are shared by pointer between the sync thread (the intake, the
// transform index, the remote transformer) and the error window's model.
// A transform's mutex guards its callbacks only; its paths and fixes are
// changed by the thread that works on it, the sync thread (the index takes
// its own mutex around the changes it makes).
namespace transforms {

// The kinds of transform, in the order they are tried. Which of them apply
// depends on the name rules (sync/core/filters/namerules.h): on Windows all
// four; on Linux, where those are ordinary names, only control characters,
// which the service's listings cannot carry.
enum Kind : int {
    NoAction = 0,
    RemoveWhiteSpace = 1,          // a name ends in a blank
    RemoveIllegalAscii = 2,        // a control character
    NormalizeUnicodePath = 3,      // a name not in normalisation form C
    RemoveInvalidWindowsChars = 4, // \ | > " < * ? or :
};

// How a change event relates to transforms.
enum EventType : int {
    Other = 0,
    Moved = 1,
    Changed = 2,
    Deleted = 3,
};

// "NoAction", "RemoveWhiteSpace", ... and "Invalid" for any other number.
QString kind_name(int kind);

// One rename: the path of one name before (from) and after (to) its repair,
// with the names above it as they are when the rename runs.
struct fix
{
    QString from;
    QString to;
};
using fix_ptr = std::shared_ptr<fix>;

class transform;
using transform_ptr = std::shared_ptr<transform>;

class transform : public std::enable_shared_from_this<transform>
{
public:
    using Callback = std::function<void()>;

    // Builds the fixes for the names of path that fail the kind's test
    // (none above the root prefix); takes the next id; isDir from the disk.
    transform(int kind, const QString &path, const QString &transformed);

    int id() const { return m_id; }
    int kind() const { return m_kind; }
    // The repair would leave a name that no folder can hold (empty, "." or
    // "..": ".. " without its blank): the path is refused like any other
    // illegal name, never renamed. Such a transform has no fixes and an
    // empty transformed path.
    bool isRefused() const { return m_refused; }
    bool isDir() const { return m_isDir; }
    // Remote paths cannot be tested on disk: their callers say.
    void setIsDir(bool isDir) { m_isDir = isDir; }
    QString path() const { return m_path; }
    QString transformed() const { return m_transformed; }
    void setTransformed(const QString &transformed) { m_transformed = transformed; }
    QList<fix_ptr> &fixes() { return m_fixes; }
    const QList<fix_ptr> &fixes() const { return m_fixes; }

    // Kind name, path, " >> ", transformed, a line feed, then a line
    // "\t[from] >> [to]" per pending fix.
    QString description() const;
    // When path lies below old (a "/" boundary), puts new in place of that
    // leading old in path, transformed and both paths of every fix, and
    // answers 1; otherwise 0 and nothing changes.
    int renamePrefix(const QString &oldPrefix, const QString &newPrefix);

    // Run once when the index resolves the transform.
    void addCallback(Callback callback);
    QList<Callback> callbacks() const;

private:
    QList<fix_ptr> m_fixes;
    mutable QMutex m_mutex; // guards m_callbacks
    int m_id;
    QList<Callback> m_callbacks;
    bool m_isDir;
    QString m_path;
    QString m_transformed;
    int m_kind;
    bool m_refused = false;

    friend transform_ptr make_transform(const QString &path);
};

// The outcome of apply: code 0 success, 1 a rename failed (fix says which).
struct transform_error
{
    int code = 0;
    fix failed;
};
using transform_error_ptr = std::shared_ptr<transform_error>;

// One blocked operation of the block index as the error window shows it
// beside the transforms; its id comes from the transforms' counter.
struct blockerror
{
    blockerror(int type, int blockId, const QString &text, qint64 value, const QString &detail);

    int id;
    int type;
    int blockId;
    QString text;
    qint64 value;
    QString detail;
};
using blockerror_ptr = std::shared_ptr<blockerror>;

// The next number of the process-wide id counter (from 1), shared by
// transforms and block errors.
int next_id();

// The transform answering "no transform needed": kind 0, no paths, no fixes.
transform_ptr empty_transform();
// The outcome of a transform applied in full.
transform_error_ptr success();

// The local sync folder. Tests and repairs take it off the front of a path
// (at a "/" boundary) and leave it alone: only the names below it are
// repaired. Set once at the sync start, before any transform is made.
void set_root(const QString &root);
QString root();

// What the user reads of a refused transform's path.
QString refused_text();

// Whether a kind of transform applies under the current name rules.
bool kind_applies(int kind);

// The transform of the first kind (1, 2, 3, 4) that applies and whose test
// holds for the path, or the empty transform. Only that kind is repaired. A
// repair that would leave an unusable name (empty, ".", "..") gives a refused
// transform (isRefused) instead.
transform_ptr make_transform(const QString &path);

// Carries out the pending fixes on the local disk, in order, dropping each
// one done. A refused transform fails (code 1) without touching the disk. A fix whose source is gone while its target exists counts as
// done. A target that is taken (also one appearing meanwhile: renames never
// replace) makes the source take the target's first free conflict name, and
// the fix and the transformed path follow that name. A rename that fails
// otherwise stops with code 1 and that fix; the fixes done stay dropped.
// Renames under a folder the process may not write to fail.
transform_error_ptr apply(const transform_ptr &tr);

// Registers transform_ptr and blockerror_ptr for queued signals, under the
// names "transforms::transform_ptr" and "transforms::blockerror_ptr".
void register_meta_types();

} // namespace transforms

Q_DECLARE_METATYPE(transforms::transform_ptr)
Q_DECLARE_METATYPE(transforms::blockerror_ptr)
