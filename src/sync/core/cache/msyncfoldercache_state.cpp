// The folder cache's folder states: working files beneath a folder make it
// "NotUpdated" until their transfers end.
#include "foundation/filesystem.h"
#include "lib/shell-ext/shell-ext-net/shellnotify.h"
#include "sync/core/cache/foldercachelog.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"

namespace MSync {

void MSyncFolderCache::addWorkingFile(const QString &filePath)
{
    changeWork(filePath, Work::Add);
}

void MSyncFolderCache::clearWorkingFile(const QString &filePath)
{
    changeWork(filePath, Work::Clear);
}

void MSyncFolderCache::changeWork(const QString &filePath, Work work)
{
    const bool adding = work == Work::Add;
    // The slash goes too: "/s/a/f.txt" gives "/s/a". Only this folder has to be cached for the
    // change to go ahead; a folder missing further up is skipped in the loop below.
    const QString folder = filePath.left(filePath.lastIndexOf(QLatin1Char('/')));
    if (!hasFolder(folder)) {
        MLOG_ERROR(folderCacheLog,
                   (adding ? QStringLiteral("Unable to add working file to unknown folder. "
                                            "filepath : %1")
                           : QStringLiteral("Unable to clear working file to unknown folder. "
                                            "filepath : %1"))
                       .arg(filePath));
        return;
    }
    // The root, then one section more at a time down to the folder.
    const QString &root = localRoot();
    // With root "/s" and folder "/s/a/b", mid drops the root and its slash, leaving "a/b", and the
    // chain becomes "/s", "/s/a", "/s/a/b". A file directly in the root leaves the chain at the
    // root alone, and a cached folder that is not inside the root is counted by itself, without
    // the root.
    QStringList chain{root};
    if (is_path_inside(root, folder)) {
        QString current = root;
        const QStringList sections = folder.mid(root.size() + 1).split(QLatin1Char('/'));
        for (const QString &section : sections) {
            current += QLatin1Char('/') + section;
            chain.append(current);
        }
    } else if (folder != root) {
        chain = QStringList{folder};
    }

    for (const QString &path : qAsConst(chain)) {
        Entry *entry = entryByPath(path);
        if (!entry) {
            MLOG_WARN(folderCacheLog,
                      (adding ? QStringLiteral("Invalid hit for addwork %1 - %2")
                              : QStringLiteral("Invalid hit for clearwork %1 - %2"))
                          .arg(path, filePath));
            continue;
        }
        if (adding) {
            // Only the step from 0 to 1 stores and announces. Two files under "/s/a" take its
            // count to 1 and then 2 with one change to NotUpdated, and back through 1 to 0 with
            // one change to Updated. A failed store is logged, but the count still stands, so the
            // matching clear balances it.
            if (++entry->working == 1 && !storeState(entry, SyncFolderRecord::NotUpdated))
                MLOG_ERROR(folderCacheLog,
                           QStringLiteral("unable to save folder that changed states before work"));
            continue;
        }
        // A clear without its add must not drive the count below zero,
        // where the next transfer would no longer mark the folder.
        if (entry->working == 0)
            continue;
        if (--entry->working == 0 && !storeState(entry, SyncFolderRecord::Updated))
            MLOG_ERROR(folderCacheLog,
                       QStringLiteral("unable to save folder that changed states after work"));
    }
}

bool MSyncFolderCache::storeState(Entry *entry, int state)
{
    // The cached record takes the state before the announcement and the write, so the row is
    // written from it; when the write fails, the cached state is not put back.
    entry->record.setState(state);
    shell_notify_path_changed(entry->record.localPath());
    return m_context->database->updateFolder(entry->record);
}

bool MSyncFolderCache::setFolderUpdated(const QString &path, int state)
{
    Entry *entry = entryByPath(path);
    if (!entry)
        return false;
    // A state the folder already has counts as success, without a write or an overlay refresh. The
    // count of working files is not touched here, so a later first add or last clear still sets
    // the state by itself.
    if (entry->record.state() == state)
        return true;
    if (storeState(entry, state))
        return true;
    MLOG_ERROR(folderCacheLog,
               QStringLiteral("Failed to update empty folder to %2 %1")
                   .arg(path, QString::number(state)));
    return false;
}

bool MSyncFolderCache::saveFolderState()
{
    // storeState changes records but not the index being walked, so the loop's iterators stay
    // valid. Folders stored before a failure remain "Updated".
    for (Entry *entry : qAsConst(m_byPath)) {
        if (entry->record.state() == SyncFolderRecord::Updated)
            continue;
        if (!storeState(entry, SyncFolderRecord::Updated)) {
            MLOG_TRACE(folderCacheLog,
                       QStringLiteral("Error saving folder state %1")
                           .arg(entry->record.localPath()));
            return false;
        }
    }
    return true;
}

} // namespace MSync
