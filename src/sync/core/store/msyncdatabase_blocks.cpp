// The sync database's blocked operations (mwt_blockingevents) and the
// clean-up of interrupted uploads in mwt_files.
#include "sync/core/blocks/block.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/store/msyncdatabaselog.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace MDao {

// Stores blocked operations as rows of mwt_blockingevents and clears the mwt_files rows still
// marked as uploading. Each method runs one statement on a fresh query through select, with any
// values bound by name, and returns false when select does. The id that an insert writes back into
// its block is the key by which a later update or delete finds the row, so a block must carry its
// row's id before it is passed to either.
bool MSyncDatabase::insertBlock(MSync::Block &block)
{
    // An empty snapshot is bound as a null string, so mwc_odata then holds NULL and not an empty
    // value.
    QSqlQuery query = newQuery();
    // A clash with a stored block of the same type and path is the caller's
    // to handle: no line here.
    if (!select(query,
                QStringLiteral("INSERT INTO mwt_blockingevents (mwc_type, mwc_path, mwc_attempts, "
                               "mwc_lastattempt, mwc_odata )values(:type, :path, :attempts, "
                               ":lastattempt, :odata )"),
                {{QStringLiteral(":type"), MSync::blockTypeName(block.type())},
                 {QStringLiteral(":path"), block.path()},
                 {QStringLiteral(":attempts"), block.attempts()},
                 {QStringLiteral(":lastattempt"), block.lastAttempt()},
                 {QStringLiteral(":odata"),
                  block.snapshot().isEmpty() ? QVariant(QVariant::String) : block.snapshot()}},
                nullptr))
        return false;
    block.setId(qint64(query.lastInsertId().toInt()));
    return true;
}

// Appends to blocks without clearing it: a list that already holds two entries and a table of
// three rows give five. The statement has no ORDER BY, so callers can't rely on the order of the
// rows.
bool MSyncDatabase::getAllBlocks(QList<MSync::Block> &blocks)
{
    QSqlQuery query = newQuery();
    if (!select(query,
                QStringLiteral("SELECT * from mwt_blockingevents"),
                {},
                [](const QString &error) {
                    return QStringLiteral("Unable to get from mwt_blockingevents %1").arg(error);
                }))
        return false;
    while (query.next())
        blocks.append(MSync::Block::fromRecord(query.record()));
    return true;
}

bool MSyncDatabase::deleteBlock(const MSync::Block &block)
{
    QSqlQuery query = newQuery();
    if (!select(query,
                QStringLiteral("DELETE FROM mwt_blockingevents WHERE mwc_id = :id"),
                {{QStringLiteral(":id"), block.id()}},
                [&block](const QString &error) {
                    return QStringLiteral("Unable to remove block by id %1 - %2")
                        .arg(QString::number(block.id()), error);
                }))
        return false;
    // A delete that matches nothing is no SQL error, so the row count has to tell. Deleting the
    // same block twice gives 1 and true, then 0, a logged error and false.
    if (query.numRowsAffected() == 1)
        return true;
    MLOG_ERROR(syncDbLog,
               QStringLiteral("No block removed %1 %2")
                   .arg(QString::number(block.id()), block.path()));
    return false;
}

bool MSyncDatabase::updateBlock(const MSync::Block &block)
{
    QSqlQuery query = newQuery();
    // The type and mwc_odata are not in the SET list: they stay as inserted, whatever the block
    // passed in now holds.
    if (!select(query,
                QStringLiteral("UPDATE mwt_blockingevents SET mwc_path = :path, mwc_attempts = "
                               ":attempts, mwc_lastattempt = :lastattempt WHERE mwc_id = :id"),
                {{QStringLiteral(":path"), block.path()},
                 {QStringLiteral(":attempts"), block.attempts()},
                 {QStringLiteral(":lastattempt"), block.lastAttempt()},
                 {QStringLiteral(":id"), block.id()}},
                [&block](const QString &error) {
                    return QStringLiteral("Unable to update block by id %1 - %2")
                        .arg(QString::number(block.id()), error);
                }))
        return false;
    // SQLite counts the rows matched, not the values changed, so writing back identical values
    // still gives 1. A count of 0 means that no row has this id.
    if (query.numRowsAffected() == 1)
        return true;
    MLOG_ERROR(syncDbLog,
               QStringLiteral("No block updated %1 %2")
                   .arg(QString::number(block.id()), block.path()));
    return false;
}

bool MSyncDatabase::clearUploadingFiles(int *count)
{
    QSqlQuery query = newQuery();
    // The line's second placeholder is never filled: it reads as written.
    if (!select(query,
                QStringLiteral("DELETE FROM mwt_files WHERE mwc_state = 'UploadingFileState'"),
                {},
                [](const QString &error) {
                    return QStringLiteral("Unable to clear uploading entries in mwt_files %1 - %2")
                        .arg(error);
                }))
        return false;
    // No rows to clear is a success here, with a count of 0. On failure the caller's count is left
    // untouched.
    if (count)
        *count = query.numRowsAffected();
    return true;
}

} // namespace MDao
