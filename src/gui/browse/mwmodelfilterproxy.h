#pragma once

#include <QSortFilterProxyModel>

class treeItem;

// The view side of the Browse tree model: four of its ten columns, named,
// aligned and greyed for a table. BrowseMode feeds the Browse table (name,
// size, modified and the share column, whose delegate the main window
// installs) and gives search nodes their check box, so that unchecking one
// removes the search; RevisionsMode feeds the file detail dialog's list of
// revisions (name, size, modified and an empty column, without icons).
// The mode is fixed at construction; any other value gives no columns.
// GUI thread only; the view that shows it owns it.
class mwModelFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    enum Mode {
        BrowseMode = 2,
        RevisionsMode = 3,
    };
    static constexpr int ProxyColumnCount = 4;
    // The width hint of the share column in BrowseMode.
    static constexpr int ShareColumnWidth = 95;

    explicit mwModelFilterProxy(int mode);

    int mode() const { return m_mode; }
    // The tree node behind a proxy index; null for an invalid index or a
    // source that is not the Browse tree model.
    treeItem *itemAt(const QModelIndex &index) const;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section,
                        Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;

protected:
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex &sourceParent) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool hasColumns() const { return m_mode == BrowseMode || m_mode == RevisionsMode; }

    const int m_mode;
};
