#pragma once

#include "download/browse/treeitem.h"

#include <QAbstractItemModel>
#include <QList>
#include <QMultiHash>
#include <QPersistentModelIndex>
#include <QStringList>

class ImageLoader;
class MNetworkAccessManager;
struct MWFile;
struct MWFolder;

// The model behind the Browse page: the user's devices, the Photos, Archive
// and Trash roots and the result lists of remote searches as top-level rows,
// filled lazily, one folder per listing (updateFolder), with thumbnails of
// image files fetched when a row is drawn. Ten columns (name, state, size,
// modified, uploaded, MD5, revisions, created, MIME type, none).
//
// Rows come and go through the insert and remove signals, and a removed
// node is deleted only after its rows have left, so that persistent indexes
// (the views', the pending thumbnails') never reach a deleted node.
//
// GUI thread only. The first model makes the process-wide ImageLoader, which
// outlives every model; the manager given to that first model must live as
// long as the process uses the loader.
class treeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Roles {
        RemotePathRole = 44,
        IsFileRole = 52,
        IsDeviceOrArchiveRole = 78,
        IsSharedRole = 97,
    };
    static constexpr int ColumnCount = 10;

    // Builds the top-level rows from the user listing.
    treeModel(MNetworkAccessManager *manager,
              const MWFolder *userListing,
              QObject *parent = nullptr);
    ~treeModel() override;

    // The process-wide image loader; null before the first model.
    static ImageLoader *imageLoader();

    // Fills the node at index from its listing: folders and files, or the
    // revisions of a file node. Names already present are not added again.
    bool updateFolder(treeItem *node, const QModelIndex &index, const MWFolder &listing);
    // Shows the records (deleted here) as the search node of searchText and
    // answers its row.
    int addSearchResults(const QList<MWFile *> &files, const QString &searchText);
    // The next page of a search node's results (the records are deleted
    // here); ends the node's open ask for more, with or without results.
    void appendSearchResults(const QModelIndex &searchIndex, const QList<MWFile *> &files);
    QString namePath(const QModelIndex &index) const;
    void updateIndex(const QModelIndex &index);
    treeItem *rootItem() const { return m_root; }
    treeItem *itemAt(const QModelIndex &index) const;
    int searchCount() const { return m_searchCount; }
    QStringList searches() const { return m_searches; }

    QModelIndex index(int row,
                      int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section,
                        Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void removedSearch(QString search);
    void startLoadingPlease(treeItem *item, QPersistentModelIndex index);

public slots:
    // Empties the node at index, so that its next listing fills it afresh.
    void invalidateRow(const QModelIndex &index);
    void removeNonLink(const QModelIndex &index, treeItem *item);
    void retranslate();
    void imageLoadingComplete(const QString &uri, const QString &md5);
    void startLoadingIcon(treeItem *item, const QPersistentModelIndex &index);

private:
    QModelIndex indexOf(treeItem *node) const;
    QVariant decoration(treeItem *node, const QModelIndex &index) const;
    QString toolTip(treeItem *node) const;
    // Puts the prepared children at the end of node; they must be new.
    void appendRows(treeItem *node, const QModelIndex &index, const QList<treeItem *> &children);
    // Takes the top-level row out through the remove signals and deletes
    // its node afterwards; the text of a search leaves the searches.
    void removeTopLevelRow(int row);
    // Adds the listing's new files; true when rows shown already took new values.
    bool fillFiles(treeItem *node, const QModelIndex &index, const MWFolder &listing, bool inTrash);
    void fillRevisions(treeItem *node,
                       const QModelIndex &index,
                       const MWFolder &listing,
                       bool inTrash);

    QMultiHash<QString, QPersistentModelIndex> m_pendingThumbnails;
    int m_searchCount = 0;
    treeItem *m_root = nullptr;
    QStringList m_searches;
    bool m_showToolTips = false;
};

// Emits dataChanged for the index, without a check.
void emit_index_changed(treeModel *model, const QModelIndex &index);
