/*
 * Derives each row from its number alone, so repeated runs write identical data. The path,
 * checksum and uuid helpers feed file(), which fills an engine request and turns it into a record
 * marked as updated; insertAll() passes those records to the database batch by batch.
 */
#pragma once

// The file rows both sync database benchmarks write: 100,000 files in
// folders of 1,000, with every column an engine row carries.
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"

#include <QString>
#include <QUuid>

namespace SyncBench {

constexpr int kRows = 100000;
// Also the number of files per folder. It must divide kRows evenly: insertAll() runs whole
// batches, so a remainder would add rows past kRows.
constexpr int kPerTransaction = 1000;

inline QString localPath(int row)
{
    return QStringLiteral("/home/user/Sync/folder%1/file-%2.txt")
        .arg(row / kPerTransaction)
        .arg(row);
}

inline QString remotePath(int row)
{
    return QStringLiteral("/user/Mivra/Sync/folder%1/file-%2.txt")
        .arg(row / kPerTransaction)
        .arg(row);
}

inline QString checksum(int row)
{
    // The unsigned product wraps at 2^32, and the odd multiplier keeps the values distinct; row 1
    // gives 24 zeros, then 9e3779b1.
    return QStringLiteral("%1").arg(uint(row) * 2654435761u, 32, 16, QLatin1Char('0'));
}

inline QString uuid(int row)
{
    return QStringLiteral("{%1-9dad-11d1-80b4-00c04fd430c8}")
        .arg(uint(row), 8, 16, QLatin1Char('0'));
}

inline MSync::MSyncFile file(int row)
{
    SyncManagerMessage::SyncFile request;
    request.localpath = localPath(row);
    request.remotepath = remotePath(row);
    request.size = 1000 + qint64(row) * 7;
    request.modified = 1700000000 + row;
    request.created = 1600000000 + row;
    request.revision = 1;
    // Ids start at 1, folder names at 0: row 2500 lies in folder2 with id 3.
    request.folderid = row / kPerTransaction + 1;
    request.md5 = checksum(row);
    request.uuid = uuid(row);
    MSync::MSyncFile record(request);
    record.setState(MSync::UpdatedFileState);
    return record;
}

// Inserts every row through the database, in transactions of kPerTransaction.
inline bool insertAll(MDao::MSyncDatabase &db)
{
    for (int row = 0; row < kRows; row += kPerTransaction) {
        if (!db.beginTransaction())
            return false;
        for (int i = row; i < row + kPerTransaction; ++i) {
            MSync::MSyncFile record = file(i);
            if (!db.insertFile(record))
                return false;
        }
        if (!db.endTransaction(true))
            return false;
    }
    return true;
}

} // namespace SyncBench
