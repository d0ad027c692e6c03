// The walk through one old backup folder's tree, writing each folder with
// its change digest and each file with its state into the scan database.
#include "app/patcher.h"
#include "app/patcher_p.h"
#include "backup/scan/folderdigest.h"

#include <QDebug>
#include <QScopeGuard>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <deque>
#include <vector>

using PatcherInternal::patcherLog;

namespace {

// The scan states the migration writes.
constexpr int kAdded = 1;     // still to be uploaded
constexpr int kPersisted = 6; // backed up

} // namespace

Error Patcher::walkTree(const Old::Folder &root,
                        int mountpointId,
                        const QSqlDatabase &oldDb,
                        const QSqlDatabase &scanConnection,
                        bool mainRun)
{
    // One transaction per tree spares the disk a journal per row; rows
    // written before a failure are kept all the same, as the next run
    // skips this backup folder. A run cut short keeps none of them: the
    // folder goes again at the next start.
    QSqlDatabase scan = scanConnection;
    const bool inTransaction = scan.transaction();
    bool cut = false;
    const auto commit = qScopeGuard([&scan, inTransaction, &cut] {
        if (!inTransaction)
            return;
        if (cut)
            scan.rollback();
        else
            scan.commit();
    });
    const auto cutShort = [&cut] {
        cut = true;
        return PatcherInternal::cutShort();
    };

    QSqlQuery subfolders(oldDb);
    subfolders.prepare(QStringLiteral("SELECT * FROM mwt_folder WHERE mwc_parentid = :parent"));
    QSqlQuery fileRows(oldDb);
    fileRows.prepare(QStringLiteral("SELECT * FROM mwt_fl WHERE mwc_folderid = :folder"));
    QSqlQuery insertFolder(scan);
    insertFolder.prepare(QStringLiteral("INSERT INTO folders (path, state, parent, mountpoint, "
                                        "checksum) VALUES (:path, :state, :parent, :mountpoint, "
                                        ":checksum)"));
    QSqlQuery insertFile(scan);
    insertFile.prepare(
        QStringLiteral("INSERT INTO files(path, parent, size, modified, created, checksum, state, "
                       "mountpoint)VALUES(:path, :parent, :size, :modified, :created, :checksum, "
                       ":state, :mountpoint)"));

    // Old folder ids to the new rows' ids; breadth first, a folder's row is
    // always written before its subfolders' rows.
    QHash<qint32, qint32> newId;
    // A damaged database may link folders in a loop: each folder is walked
    // once, else its row would be written twice and the migration fail on
    // every start.
    QSet<qint32> seen{root.id};
    std::deque<Old::Folder> queue{root};
    while (!queue.empty()) {
        if (isCancelled())
            return cutShort();
        const Old::Folder folder = std::move(queue.front());
        queue.pop_front();
        addStat(QStringLiteral("folders.found"));

        std::vector<Old::Folder> children;
        subfolders.bindValue(QStringLiteral(":parent"), folder.id);
        if (!subfolders.exec())
            return Error(Error::DatabaseError,
                         QStringLiteral("Unable to get subfolders : %1")
                             .arg(subfolders.lastError().text()));
        while (subfolders.next()) {
            Old::Folder child(subfolders.record());
            if (seen.contains(child.id)) {
                MLOG_WARN(patcherLog,
                          QStringLiteral("Folder %1 is its own ancestor: left out")
                              .arg(child.fullPath()));
                continue;
            }
            seen.insert(child.id);
            children.push_back(std::move(child));
        }
        subfolders.finish();

        std::vector<Old::File> files;
        fileRows.bindValue(QStringLiteral(":folder"), folder.id);
        if (!fileRows.exec())
            return Error(Error::DatabaseError,
                         QStringLiteral("Unable to get files : %1")
                             .arg(fileRows.lastError().text()));
        while (fileRows.next()) {
            files.emplace_back(fileRows.record());
            addStat(QStringLiteral("files.found"));
        }
        fileRows.finish();

        // The digest the scanner computes for the folder unchanged: its
        // entries by name, in UTF-16 order (upper case before lower case).
        std::vector<const Old::Node *> nodes;
        nodes.reserve(children.size() + files.size());
        for (const Old::Folder &child : children)
            nodes.push_back(&child);
        for (const Old::File &file : files)
            nodes.push_back(&file);
        std::stable_sort(nodes.begin(), nodes.end(), [](const Old::Node *a, const Old::Node *b) {
            return a->name < b->name;
        });
        Scan::FolderDigest digest(folder.name);
        for (const Old::Node *node : nodes)
            node->serialize(digest);

        insertFolder.bindValue(QStringLiteral(":path"), folder.fullPath());
        insertFolder.bindValue(QStringLiteral(":state"), kPersisted);
        insertFolder.bindValue(QStringLiteral(":parent"),
                               newId.value(folder.parentId, folder.parentId));
        insertFolder.bindValue(QStringLiteral(":mountpoint"), mountpointId);
        insertFolder.bindValue(QStringLiteral(":checksum"), QString::fromLatin1(digest.hex()));
        if (!insertFolder.exec()) {
            if (!mainRun)
                qDebug() << "WTF" << insertFolder.executedQuery()
                         << insertFolder.lastError().text();
            return Error(Error::DatabaseError,
                         QStringLiteral("Unable to insert into fodlers : %1")
                             .arg(insertFolder.lastError().text()));
        }
        const qint32 folderRow = insertFolder.lastInsertId().toInt();
        newId.insert(folder.id, folderRow);

        for (const Old::File &file : files) {
            if (isCancelled())
                return cutShort();
            insertFile.bindValue(QStringLiteral(":path"), file.fullPath());
            insertFile.bindValue(QStringLiteral(":parent"), folderRow);
            insertFile.bindValue(QStringLiteral(":size"), file.size);
            insertFile.bindValue(QStringLiteral(":modified"), file.modified);
            insertFile.bindValue(QStringLiteral(":created"), file.created);
            insertFile.bindValue(QStringLiteral(":checksum"), file.checksum);
            insertFile.bindValue(QStringLiteral(":state"), file.revision < 1 ? kAdded : kPersisted);
            insertFile.bindValue(QStringLiteral(":mountpoint"), mountpointId);
            if (!insertFile.exec()) {
                const QString message = QStringLiteral("Unable to insert into file : %1")
                                            .arg(insertFile.lastError().text());
                MLOG_ERROR(patcherLog, QStringLiteral("Error - %1").arg(message));
                return Error(Error::DatabaseError, message);
            }
            addStat(QStringLiteral("files.patched"));
        }
        addStat(QStringLiteral("folders.patched"));
        for (Old::Folder &child : children)
            queue.push_back(std::move(child));
    }
    return Error();
}
