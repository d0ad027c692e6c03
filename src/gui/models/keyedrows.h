#pragma once

#include <QAbstractListModel>
#include <QList>

// The base of the flat item models that mirror what a manager reports: the
// rows stay in arrival order and are found by a test on the row (its id,
// its path). Lives on the GUI thread like the models.
template<typename Row>
class KeyedRows : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_rows.size();
    }

protected:
    // The row of index, null when index is not one of the rows.
    const Row *rowAt(const QModelIndex &index) const
    {
        if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
            return nullptr;
        return &m_rows.at(index.row());
    }
    // The first row that matches accepts; -1 when none.
    template<typename Match>
    int findRow(Match matches) const
    {
        for (int row = 0; row < m_rows.size(); ++row) {
            if (matches(m_rows.at(row)))
                return row;
        }
        return -1;
    }
    void appendRow(const Row &value)
    {
        beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
        m_rows.append(value);
        endInsertRows();
    }
    void replaceRow(int row, const Row &value)
    {
        m_rows[row] = value;
        emit dataChanged(index(row), index(row));
    }
    void dropRow(int row)
    {
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.removeAt(row);
        endRemoveRows();
    }
    // Every row at once.
    void resetRows(const QList<Row> &rows)
    {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    }

    QList<Row> m_rows;
};
