// The sync database's shared folders (mwt_shares).
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/store/msyncdatabaselog.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

using MSync::SharedFolder;

namespace MDao {

namespace {

// One key of deleteShare's search: its statement, what it binds and the
// words of its lines.
struct ShareKey
{
    // The statement must spell its placeholder just as the placeholder field does, since the value
    // is bound by that name.
    QString statement;
    QString placeholder;
    QString value;
    const char *name; // "id", "lpath", "rpath"
};

} // namespace

// Tries the INSERT first and looks at the stored row just when a UNIQUE rule rejects it. True
// means that the row now holds this share, whether inserted or brought up to date through
// updateShare.
bool MSyncDatabase::insertShare(const SharedFolder &share)
{
    QSqlQuery query = newQuery();
    if (select(query,
               QStringLiteral("INSERT INTO mwt_shares (mwc_shareid, mwc_localpath, mwc_remotepath, "
                              "mwc_owner, mwc_members )values(:id, :local, :remote, :owner, "
                              ":members )"),
               {{QStringLiteral(":id"), share.shareId()},
                {QStringLiteral(":local"), share.localPath()},
                {QStringLiteral(":remote"), share.remotePath()},
                {QStringLiteral(":owner"), share.owner()},
                {QStringLiteral(":members"), share.membersText()}},
               nullptr))
        return true;
    const QString insertError = query.lastError().text();
    // The text is SQLite's and can name another column than the share id. The lookup by id below
    // may therefore find no row, and then the INSERT error stands.
    if (insertError.contains(QLatin1String("UNIQUE constraint failed:"))) {
        // A row holds this share id: a change of letter case in its remote
        // path is an update of that row.
        QSqlQuery stored = newQuery();
        if (!select(stored,
                    QStringLiteral("SELECT * FROM mwt_shares WHERE mwc_shareid = :id"),
                    {{QStringLiteral(":id"), share.shareId()}},
                    [&share](const QString &error) {
                        return QStringLiteral(
                                   "Unable to get share after unique contraint failed: %1 for "
                                   "folder : %2")
                            .arg(error, share.shareId());
                    }))
            return false;
        if (stored.next()) {
            const SharedFolder old = SharedFolder::fromRecord(stored.record());
            // With /Team/Docs stored, /team/docs passes both tests and becomes an update. The
            // identical path /Team/Docs fails the second test and /Team/Plans the first, so both
            // are reported as failed inserts.
            if (old.remotePath().compare(share.remotePath(), Qt::CaseInsensitive) == 0
                && old.remotePath() != share.remotePath()) {
                MLOG_TRACE(syncDbLog,
                           QStringLiteral("Updated share due to case-mismatch in path : %1 == %2")
                               .arg(share.toString(), old.toString()));
                // The update also replaces the local path, owner and members, and its result
                // becomes the result of the insert.
                return updateShare(share);
            }
        }
    }
    MLOG_ERROR(syncDbLog,
               QStringLiteral("Error inserting share %1 %2 %3")
                   .arg(insertError, share.remotePath(), share.shareId()));
    return false;
}

// An empty set comes back for an empty table and for a failed SELECT alike.
MSync::SharedFolderSet MSyncDatabase::getAllShares()
{
    MSync::SharedFolderSet shares;
    QSqlQuery query = newQuery();
    if (!select(query, QStringLiteral("SELECT * from mwt_shares"), {}, [](const QString &error) {
            return QStringLiteral("Unable to get from mwt_shares %1").arg(error);
        }))
        return shares;
    while (query.next()) {
        const SharedFolder share = SharedFolder::fromRecord(query.record());
        // Of rows with the same paths the earlier one stays.
        if (!shares.contains(share))
            shares.insert(share);
    }
    return shares;
}

// Finds the row by its share id, which stays unchanged, and overwrites the other four columns. The
// caller must therefore pass a complete share, not just the changed fields.
bool MSyncDatabase::updateShare(const SharedFolder &share)
{
    QSqlQuery query = newQuery();
    if (!select(query,
                QStringLiteral("UPDATE mwt_shares SET mwc_localpath = :mwc_localpath, "
                               "mwc_remotepath = :mwc_remotepath, mwc_owner = :mwc_owner, "
                               "mwc_members = :mwc_members WHERE mwc_shareid = :id"),
                {{QStringLiteral(":mwc_localpath"), share.localPath()},
                 {QStringLiteral(":mwc_remotepath"), share.remotePath()},
                 {QStringLiteral(":mwc_owner"), share.owner()},
                 {QStringLiteral(":mwc_members"), share.membersText()},
                 {QStringLiteral(":id"), share.shareId()}},
                nullptr)) {
        MLOG_ERROR(syncDbLog,
                   QStringLiteral("Unable to update share %1").arg(query.lastError().text()));
        MLOG_ERROR(syncDbLog, QStringLiteral("QRY %1").arg(query.lastQuery()));
        return false;
    }
    // SQLite counts the rows the WHERE clause matches, even if the new values equal the old ones.
    // Saving an unchanged share thus gives 1 and succeeds, while an unknown share id gives 0 and
    // fails although the statement itself ran.
    const int changed = query.numRowsAffected();
    if (changed == 1)
        return true;
    MLOG_ERROR(syncDbLog,
               QStringLiteral("Not 1 row affected for updateShare but '%1'")
                   .arg(QString::number(changed)));
    return false;
}

// True means that at least one row is gone; false covers both a failed statement and three keys
// without a match. A row can go by its path although its id differs: for id 9 with local path /a,
// a stored row with id 7 and /a survives the first statement and is removed by the second.
bool MSyncDatabase::deleteShare(const SharedFolder &share)
{
    // By share id, then local path, then remote path: the first key that
    // removes a row ends the search.
    const ShareKey keys[] = {
        {QStringLiteral("DELETE FROM mwt_shares WHERE mwc_shareid = :id"),
         QStringLiteral(":id"),
         share.shareId(),
         "id"},
        {QStringLiteral("DELETE FROM mwt_shares WHERE mwc_localpath = :localpath"),
         QStringLiteral(":localpath"),
         share.localPath(),
         "lpath"},
        {QStringLiteral("DELETE FROM mwt_shares WHERE mwc_remotepath = :remotepath"),
         QStringLiteral(":remotepath"),
         share.remotePath(),
         "rpath"},
    };
    for (const ShareKey &key : keys) {
        const QString name = QLatin1String(key.name);
        QSqlQuery query = newQuery();
        // A failing statement ends the search at once, unlike one that matches nothing, which
        // moves on to the next key.
        if (!select(query,
                    key.statement,
                    {{key.placeholder, key.value}},
                    [&name](const QString &error) {
                        return QStringLiteral("unable to delete from mwt_shares by %1 %2")
                            .arg(name, error);
                    }))
            return false;
        if (query.numRowsAffected() > 0) {
            MLOG_DEBUG(syncDbLog, QStringLiteral("deleted share by %1 [%2]").arg(name, key.value));
            return true;
        }
        MLOG_WARN(syncDbLog, QStringLiteral("no share deleted by %1 '%2'").arg(name, key.value));
    }
    return false;
}

} // namespace MDao
