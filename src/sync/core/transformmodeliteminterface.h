#pragma once

#include <QVariant>

// One row of the synchronisation errors' list (the application's
// transformmodel): a file-name fix that failed or a blocked sync
// operation. A row answers numbered queries, asked as data(query, role)
// with the display role; the alignment role gives left and vertically
// centred for each query; anything else is an empty value. Qt Core alone,
// so that the sync engine's block record (blockitem) can be a row without
// the engine linking the windows. Used on the GUI thread.
class transformmodeliteminterface
{
public:
    // The queries, as the windows ask them.
    enum Query : int {
        PathQuery = 1,       // the path the problem is about
        ShortQuery = 234234, // a short description
        LongQuery = 999,     // the long explanation (may hold links)
        IdQuery = 9999,      // the row's id
    };
    // The kinds of row; rows are known by (kind, id): a fix and a block may
    // have the same id.
    enum ItemType : int {
        FixItem = 0,
        BlockItem = 1,
    };

    virtual ~transformmodeliteminterface() = default;
    virtual int id() const = 0;
    virtual int itemType() const = 0;
    // The display role answers query(column); the alignment role left and
    // vertically centred for each query.
    virtual QVariant data(int column, int role) const
    {
        if (role == Qt::TextAlignmentRole && isQuery(column))
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        if (role != Qt::DisplayRole || !isQuery(column))
            return QVariant();
        return query(column);
    }

    static bool isQuery(int column)
    {
        return column == PathQuery || column == ShortQuery || column == LongQuery
               || column == IdQuery;
    }

protected:
    // The answer to one of the queries.
    virtual QVariant query(int column) const = 0;
};
