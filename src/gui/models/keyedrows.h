#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

// The base of the flat item models that mirror what a manager reports: the
// rows stay where the model puts them and are found by their key (an id, a
// path) through an index, so a report on one row costs the same however many
// rows are held. A table: one column unless the model sets more
// (setColumnCount). Each index carries its row's record as its internal
// pointer. Lives on the GUI thread like the models.
template<typename Row, typename Key>
class KeyedRows : public QAbstractTableModel
{
    // QList keeps rows of such types in nodes of their own: a record's
    // address stays while other rows come and go, so the internal pointer of
    // an index (and of a persistent one, which the model moves along) keeps
    // naming its record.
    static_assert(QTypeInfo<Row>::isLarge || QTypeInfo<Row>::isStatic, "rows must be held by node");

public:
    using KeyOf = Key (*)(const Row &row);

    explicit KeyedRows(KeyOf keyOf, QObject *parent = nullptr)
        : QAbstractTableModel(parent)
        , m_keyOf(keyOf)
    {}

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override
    {
        if (!hasIndex(row, column, parent))
            return QModelIndex();
        return createIndex(row, column, const_cast<Row *>(&m_rows.at(row)));
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_rows.size();
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_columns;
    }

protected:
    // Before the first row.
    void setColumnCount(int columns) { m_columns = columns; }
    // The row of index, null when index is not one of the rows.
    const Row *rowAt(const QModelIndex &index) const
    {
        if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
            return nullptr;
        return &m_rows.at(index.row());
    }
    // The row with that key; -1 when none.
    int rowOfKey(const Key &key) const { return m_index.value(key, -1); }
    // The first row that matches accepts; -1 when none. Walks every row:
    // for the rare look-ups by something other than the key.
    template<typename Match>
    int findRow(Match matches) const
    {
        for (int row = 0; row < m_rows.size(); ++row) {
            if (matches(m_rows.at(row)))
                return row;
        }
        return -1;
    }
    // Appends a row whose key no row holds yet.
    void appendRow(const Row &value) { insertRowAt(m_rows.size(), value); }
    // Inserts a row whose key no row holds yet at position (0 to rowCount).
    void insertRowAt(int position, const Row &value)
    {
        beginInsertRows(QModelIndex(), position, position);
        m_rows.insert(position, value);
        reindex(position, m_rows.size() - 1);
        endInsertRows();
    }
    // Moves a row so that it ends up at position `to`; false when it is
    // there already.
    bool moveRowTo(int from, int to)
    {
        if (from == to)
            return false;
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
        m_rows.move(from, to);
        reindex(qMin(from, to), qMax(from, to));
        endMoveRows();
        return true;
    }
    void replaceRow(int row, const Row &value)
    {
        const Key oldKey = m_keyOf(m_rows.at(row));
        const Key newKey = m_keyOf(value);
        if (!(oldKey == newKey)) {
            m_index.remove(oldKey);
            m_index.insert(newKey, row);
        }
        m_rows[row] = value;
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
    void dropRow(int row)
    {
        beginRemoveRows(QModelIndex(), row, row);
        m_index.remove(m_keyOf(m_rows.at(row)));
        m_rows.removeAt(row);
        // The rows after it moved up by one.
        reindex(row, m_rows.size() - 1);
        endRemoveRows();
    }
    // Every row at once; of rows with the same key the first is indexed.
    void resetRows(const QList<Row> &rows)
    {
        beginResetModel();
        m_rows = rows;
        m_index.clear();
        m_index.reserve(m_rows.size());
        for (int row = m_rows.size() - 1; row >= 0; --row)
            m_index.insert(m_keyOf(m_rows.at(row)), row);
        endResetModel();
    }

    QList<Row> m_rows;

private:
    // Points the keys of the rows first to last at their rows.
    void reindex(int first, int last)
    {
        for (int row = first; row <= last; ++row)
            m_index[m_keyOf(m_rows.at(row))] = row;
    }

    KeyOf m_keyOf;
    QHash<Key, int> m_index; // key -> row
    int m_columns = 1;
};
