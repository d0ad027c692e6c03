#pragma once

#include "sync/core/blockitem.h"
#include "sync/core/transformmodeliteminterface.h"
#include "sync/core/transforms/transform.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QString>

#include <functional>
#include <memory>

namespace transforms {
class index;
}

// The synchronisation problems the user may act on, one row each in the
// order of arrival: the file-name fixes of the transform index that failed
// (transformmodelitem) and the blocked operations of the sync engine's
// block index (blockitem). Two columns: 0 is covered by the list window's
// button, 1 shows the path; the windows ask the rows' numbered queries
// (transformmodeliteminterface). Fixes and blocks number their ids apart,
// so a row is known by its kind and its id. A block replaces the row of the
// same path (found through a path index, not a walk of the list).
//
// Lives on the GUI thread, owned by the application object. Fixes arrive
// from the transform index (sync thread) through queued connections made by
// attach; blocks as queued calls of added_block and removed_block by the
// sync front object, by name. Logger "TRM".
class transformmodel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // The short or the long text of a blocked operation, from its action
    // number (blockitem::block_action).
    using TextFunction = blockitem::TextFunction;

    // The block rows counted by action, as the tray reads them: it offers the
    // sync problem while any counter is at least 1.
    struct BlockCounts
    {
        int deleteFiles = 0;   // action 1
        int deleteFolders = 0; // action 2
        int downloads = 0;     // actions 5, 6, 7 and 10
        int uploads = 0;       // actions 3, 4, 8 and 9
        int other = 0;         // always 0
    };

    explicit transformmodel(QObject *parent = nullptr);
    transformmodel(const QString &productName,
                   TextFunction title,
                   TextFunction details,
                   QObject *parent = nullptr);
    ~transformmodel() override;

    QModelIndex index(int row,
                      int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section,
                        Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Follows the transform index: its added and removed reach the slots of
    // the same names, queued. The sync front object calls it by name, once.
    Q_INVOKABLE void attach(std::shared_ptr<transforms::index> index);
    // The transform index attached; null before.
    const std::shared_ptr<transforms::index> &transformIndex() const { return m_index; }

    // The product name (%1 of the fixes' texts) and the texts of blocked
    // operations, for rows added from now on.
    void setProductName(const QString &productName);
    QString productName() const { return m_productName; }
    void setBlockTexts(TextFunction shortText, TextFunction longText);
    // The product name and the block texts at once.
    void setTexts(const QString &productName, TextFunction title, TextFunction details);
    // The short and long text of an action; empty without text functions.
    QString titleFor(int action) const;
    QString detailsFor(int action) const;

    // The row of that kind (transformmodeliteminterface::ItemType) and id;
    // null when none.
    transformmodeliteminterface *itemForId(int itemType, int id) const;
    // Calls fn with the index of column in every row, in row order.
    void forEachIndex(const std::function<void(const QModelIndex &)> &fn, int column) const;
    // Announces a layout change, so that views read every text again (a new
    // language).
    void refresh();
    BlockCounts blockCounts() const { return m_counts; }

public slots:
    // A fix became pending; a second report of a listed fix replaces its row.
    void added(transforms::transform_ptr tr);
    // A fix was resolved or dropped; an unknown one is logged.
    void removed(transforms::transform_ptr tr);
    // A blocked operation; it replaces the first row of the same path.
    void added_block(transforms::blockerror_ptr br);
    // The block is gone; an unknown id is logged.
    void removed_block(int block_id);

signals:
    // Just before the row of that kind and id goes (removed, replaced), so
    // that windows close what belongs to it.
    void removed_id(int itemType, int id);

private:
    struct Key
    {
        int type;
        int id;
        bool operator==(const Key &other) const { return type == other.type && id == other.id; }
    };
    friend uint qHash(const Key &key, uint seed)
    {
        return qHash((quint64(uint(key.type)) << 32) | uint(key.id), seed);
    }
    // A row: its place in arrival order (rows are sorted by it) and the
    // path it is indexed under.
    struct Row
    {
        quint64 order;
        transformmodeliteminterface *item; // owned
        QString path;
    };

    // The row number of the row of that arrival number; -1 when none.
    int rowOfOrder(quint64 order) const;
    // The first row (in arrival order) of that path; -1 when none.
    int firstRowOfPath(const QString &path) const;
    void append(transformmodeliteminterface *item, const QString &path);
    // Takes the row out, with removed_id first, and deletes its item.
    void drop(int row);
    // Replaces the item of a row in place.
    void replace(int row, transformmodeliteminterface *item, const QString &path);
    void count(const transformmodeliteminterface *item, int change);
    void unindexPath(const Row &row);

    QList<Row> m_rows;
    QHash<Key, quint64> m_byKey;           // (kind, id) -> arrival number
    QMultiHash<QString, quint64> m_byPath; // path -> arrival numbers
    quint64 m_nextOrder = 0;
    BlockCounts m_counts;
    QString m_productName;
    std::shared_ptr<const blockitem::Texts> m_texts;
    std::shared_ptr<transforms::index> m_index;
};
