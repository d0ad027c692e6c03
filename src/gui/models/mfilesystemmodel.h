#pragma once

#include "backup/mountpoint/mexcluder.h"
#include "gui/models/mfilesystemitem.h"

#include <QAbstractItemModel>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class MountpointModel;
class QFileIconProvider;

// The local folder tree in which the user marks what is excluded from
// backup: a row per file or folder with a check box (checked: excluded) and
// the columns name, size, type and date modified. Folders are read only
// when opened (openPath, expandTo). The user's toggles are kept as pending
// additions and removals until the exclusions editor commits them (sent on
// as updatedExcludes, and emptied path by path as the backup folder model
// reports them done) or cancels them. Whether a path is excluded comes from
// the model's own matcher, filled from every backup folder's excludes.
//
// GUI thread only. Created and deleted by the exclusions editor; owns its
// items and its matcher; the backup folder model is borrowed.
class MFileSystemModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum { ColumnCount = 4 };

    // How a path relates to the committed excludes and pending additions.
    enum Relation {
        Unrelated = 0,
        BelowCommitted = 1,
        AboveCommitted = 2,
        IsExclude = 3,
        PendingRemovalRelated = 5,
        BelowPendingAddition = 6,
        AbovePendingAddition = 7,
    };

    MFileSystemModel(const QString &path, MountpointModel *model, QObject *parent = nullptr);
    ~MFileSystemModel() override;

    QModelIndex index(int row,
                      int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section,
                        Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // The user toggled the check box; whether a pending set changed.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // The folder and everything in it cannot be changed.
    void setAppDataPath(const QString &path) { m_appDataPath = path; }
    int excludeRelation(const QString &path) const;

    // Loads every folder down to path and the folder itself; its index, or
    // the invalid index when the path cannot be found.
    QModelIndex openPath(const QString &path);
    // Loads the entries of an item already in the tree.
    QModelIndex expandTo(const QString &path);
    QModelIndex indexForPath(const QString &path, int column = 0) const;
    QString pathOf(const QModelIndex &index) const;
    MFileSystemItem *itemFor(const QModelIndex &index) const;
    bool isDir(const QModelIndex &index) const;
    bool hasPendingChanges() const;
    QString currentPath() const { return m_currentPath; }

    // The icons and type texts of every folder tree of the program.
    static QFileIconProvider *iconProvider();

public slots:
    void commitExcludes();
    void cancelExcludes();
    void excludesAdded(int mountpointId, QStringList paths, bool immediate);
    void excludesRemoved(int mountpointId, QStringList paths);

signals:
    void modelchanged();
    void updatedExcludes(MExcluder::MExcludes added, MExcluder::MExcludes removed);

private:
    // The path or its matching pattern is a pending removal.
    bool isPendingRemoval(const QString &path) const;
    bool isProtected(const QString &path) const;
    QVariant toolTip(const QString &path) const;
    QVariant foreground(const QString &path) const;
    QVariant checkState(const QString &path) const;
    QModelIndex indexOf(MFileSystemItem *item, int column) const;
    QModelIndex openPath(const QString &path, int passesLeft);
    // Announces the rows a folder's first load adds as inserted rows.
    MFileSystemItem::AddHook rowsInserted();
    // Adds or drops a pending path; the views repaint and modelchanged follows.
    void changePending(QSet<QString> &set, const QString &path, bool add);
    // dataChanged for every loaded row whose state may follow key (a path
    // or a pattern): the rows above a path, the path and the rows below it.
    void announceStates(const QString &key);
    void announceRow(MFileSystemItem *item);
    // Every loaded row below item, a range per folder.
    void announceBelow(MFileSystemItem *item);
    static QVector<int> stateRoles();

    MountpointModel *m_model = nullptr;
    std::unique_ptr<MExcluder> m_matcher;
    // The plain absolute excludes at construction, less those removed since;
    // sorted, so excludeRelation decides alike on every run.
    QStringList m_committed;
    QString m_appDataPath;
    QSet<QString> m_pendingAdditions;
    QSet<QString> m_pendingRemovals;
    std::unique_ptr<MFileSystemItem> m_root;
    QString m_currentPath;
    QStringList m_headers;
};
