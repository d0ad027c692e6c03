#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>

// The base of the flat item models that mirror what a manager reports: the
// rows stay in arrival order and are found by their key (an id, a path)
// through an index, so a report on one row costs the same however many rows
// are held. One column unless the model sets more (setColumnCount). Lives on
// the GUI thread like the models.
template<typename Row, typename Key>
class KeyedRows : public QAbstractListModel
{
public:
    using KeyOf = Key (*)(const Row &row);

    explicit KeyedRows(KeyOf keyOf, QObject *parent = nullptr)
        : QAbstractListModel(parent)
        , m_keyOf(keyOf)
    {}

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
    void appendRow(const Row &value)
    {
        beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
        m_index.insert(m_keyOf(value), m_rows.size());
        m_rows.append(value);
        endInsertRows();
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
        for (int later = row; later < m_rows.size(); ++later)
            m_index[m_keyOf(m_rows.at(later))] = later;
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
    KeyOf m_keyOf;
    QHash<Key, int> m_index; // key -> row
    int m_columns = 1;
};
