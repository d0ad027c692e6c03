#pragma once

#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class MExcluder;

// One file or folder of the local folder tree that the exclusions editor
// shows. The invisible root holds the drive level; on this system that is
// a single item for "/", below which a path's elements are looked up ("/data/u"
// is "/", "data", "u"). A folder reads its entries only when asked to
// (loadChildren), folders first, each kind in the order the disk gives them.
//
// GUI thread only. The parent item is also the QObject parent and deletes
// its children; the matcher belongs to the model and outlives every item.
class MFileSystemItem : public QObject
{
    Q_OBJECT

public:
    // The invisible root.
    explicit MFileSystemItem(MExcluder *matcher);
    // An entry below parent; it appends itself to the parent's children.
    MFileSystemItem(const QFileInfo &info, MExcluder *matcher, MFileSystemItem *parent);
    ~MFileSystemItem() override;

    MFileSystemItem *parentItem() const { return m_parent; }
    const QList<MFileSystemItem *> &children() const { return m_children; }
    const QFileInfo &info() const { return m_info; }
    QString path() const { return m_path; }
    QString name() const { return m_name; }
    bool isLoaded() const { return m_loaded; }
    bool isExcluded() const { return m_excluded; }
    bool isRoot() const { return m_parent == nullptr; }

    // Called around the rows a load adds below a folder: with before true
    // and the new rows' range just before they are added, with false just
    // after (a model announces them as inserted rows).
    using AddHook = std::function<void(MFileSystemItem *folder, int first, int last, bool before)>;

    // Reads the folder's entries once. A folder that cannot be read stays
    // unloaded (and is logged) rather than passing for an empty one, so a
    // later open tries again; false then.
    bool loadChildren(const AddHook &hook = {});
    // The item of parts[depth..] below this one, compared case-sensitively;
    // null when some level has no match. findByPath loads nothing,
    // findOrLoad loads every folder on the way (telling hook).
    MFileSystemItem *findByPath(const QStringList &parts, int depth = 0) const;
    MFileSystemItem *findOrLoad(const QStringList &parts, const AddHook &hook = {});
    // Position in the parent's children; 0 for the root, -1 when not found.
    int row() const;
    // The first child whose path equals path exactly.
    MFileSystemItem *childByPath(const QString &path) const;

    // The elements findByPath takes for a "/"-separated path: the drive
    // level "/" for an absolute path, then every non-empty element.
    static QStringList pathParts(const QString &path);

private:
    MFileSystemItem *find(const QStringList &parts, int depth, bool load, const AddHook &hook);

    MFileSystemItem *m_parent = nullptr;
    QList<MFileSystemItem *> m_children;
    QFileInfo m_info;
    QString m_path;
    QString m_name;
    MExcluder *m_matcher = nullptr;
    bool m_loaded = false;
    bool m_excluded = false;
};
