/*
 * Tracks which files and folders are busy and holds back the action queued for each until its work
 * has ended. addFile and addFolder mark an entry busy and register its folder with the folders
 * above it; clearFile and clearFolder end the work and let completion climb the same chain. An
 * action moves from a queued table to a ready table on completion, where the takeReady methods
 * collect it. Parents should be recorded with setParent before files are added, since the climb
 * depends on them.
 */
#include "backup/scan/sstate.h"

#include "foundation/log/logger.h"
#include "managers/messages/scanmanagermessage.h"

namespace {
const Log::LoggerRef scanStateLog("SState");
} // namespace

bool SState::setParent(int folder, int parent)
{
    // The first recorded parent stays. This includes the 0 that activateParents stores for an
    // unknown folder, so a setParent coming after that is refused.
    if (m_parents.contains(folder))
        return false;
    m_parents.insert(folder, parent);
    return true;
}

bool SState::addFile(int file, int folder)
{
    auto files = m_folderFiles.find(folder);
    if (files == m_folderFiles.end())
        files = m_folderFiles.insert(folder, QSet<int>());
    else if (files->contains(file))
        return false;
    m_activeFiles.insert(file, folder);
    // An action already queued for the folder is kept; Persisted is only the default.
    if (!m_queuedFolderActions.contains(folder))
        m_queuedFolderActions.insert(folder, ScanManagerMessage::Persisted);
    files->insert(file);
    activateParents(folder);
    return true;
}

bool SState::addFolder(int folder)
{
    // Unlike addFile, this refuses a folder whose parent was never recorded.
    if (!m_parents.contains(folder))
        return false;
    m_activeFolders.insert(folder);
    activateParents(folder);
    return true;
}

// Registers the folder as a busy child of its parent, then the parent with its own parent, up to a
// folder with parent 0. With 2 under 1 and 1 under 0, a file added to 2 gives the children table 1
// >> 2 and queues Persisted for 1.
void SState::activateParents(int folder)
{
    int current = folder;
    for (;;) {
        // A folder met without a recorded parent is recorded with none (0).
        const int parent = m_parents[current];
        if (parent == 0)
            return;
        auto children = m_activeChildren.find(parent);
        if (children == m_activeChildren.end()) {
            m_activeChildren.insert(parent, QSet<int>{current});
        } else {
            // Already registered means the folders above were linked by an earlier climb, so it
            // can stop here.
            if (children->contains(current))
                return;
            children->insert(current);
        }
        // Must follow the child's registration: queueFolderAction refuses a folder that is not
        // active, and the new child is what makes the parent active.
        queueFolderAction(parent, ScanManagerMessage::Persisted);
        current = parent;
    }
}

bool SState::queueFileAction(int file, int action)
{
    if (!isFileActive(file)) {
        MLOG_TRACE(scanStateLog, QStringLiteral("File is not active %1").arg(file));
        return false;
    }
    // A later action for the same file replaces the earlier one; clearFile makes the last one
    // ready.
    m_queuedFileActions.insert(file, action);
    return true;
}

bool SState::queueFolderAction(int folder, int action)
{
    if (!isFolderActive(folder)) {
        MLOG_TRACE(scanStateLog, QStringLiteral("%1 has no queue to add action to").arg(folder));
        return false;
    }
    m_queuedFolderActions.insert(folder, action);
    return true;
}

bool SState::clearFile(int file)
{
    const auto active = m_activeFiles.constFind(file);
    if (active == m_activeFiles.constEnd())
        return false;
    // Copied out because removing the file from the table below invalidates the iterator.
    const int folder = active.value();
    const auto queued = m_queuedFileActions.find(file);
    if (queued != m_queuedFileActions.end()) {
        m_readyFileActions.insert(file, queued.value());
        m_queuedFileActions.erase(queued);
    }
    const auto files = m_folderFiles.find(folder);
    m_activeFiles.remove(file);
    if (files == m_folderFiles.end())
        return false;
    files->remove(file);
    // Other files of the folder are still busy, so its own action stays queued.
    if (!files->isEmpty())
        return true;
    // The empty set has to go before the climb, as completeUpwards takes a mere entry in this
    // table for busy files.
    m_folderFiles.erase(files);
    completeUpwards(folder);
    return true;
}

bool SState::clearFolder(int folder)
{
    const auto parent = m_parents.constFind(folder);
    if (parent == m_parents.constEnd())
        return false;
    if (!m_activeFolders.contains(folder)) {
        MLOG_TRACE(scanStateLog, QStringLiteral("Folder was not active %1").arg(folder));
        return false;
    }
    m_activeFolders.remove(folder);
    if (!m_activeChildren.contains(parent.value()))
        return false;
    completeUpwards(folder);
    return true;
}

// Makes the folder's action ready once it has no busy children, is not busy itself and has no busy
// files, then repeats this for its parent. With 2 under 1 and 1 under 0, the end of the last file
// in 2 readies 2, empties the children of 1 and readies 1; the climb ends there, as 0 has no
// children entry.
void SState::completeUpwards(int folder)
{
    int current = folder;
    for (;;) {
        // A folder met without a recorded parent is recorded with none (0).
        const int parent = m_parents[current];
        const auto children = m_activeChildren.constFind(current);
        // The set can be present but empty, since the step below removes a child without erasing
        // its parent's entry.
        if (children != m_activeChildren.constEnd() && !children->isEmpty())
            return;
        if (m_activeFolders.contains(current))
            return;
        m_activeChildren.remove(current);
        // A folder that still has busy files of its own stays its parent's
        // busy child: its last file's end moves the completion on.
        if (m_folderFiles.contains(current))
            return;
        readyFolderAction(current);
        const auto siblings = m_activeChildren.find(parent);
        if (siblings == m_activeChildren.end())
            return;
        siblings->remove(current);
        current = parent;
    }
}

void SState::readyFolderAction(int folder)
{
    const auto queued = m_queuedFolderActions.find(folder);
    if (queued == m_queuedFolderActions.end())
        return;
    // An action still waiting in the ready table for this folder is overwritten.
    m_readyFolderActions.insert(folder, queued.value());
    m_queuedFolderActions.erase(queued);
}

bool SState::isFileActive(int file) const
{
    return m_activeFiles.contains(file);
}

bool SState::isFolderActive(int folder) const
{
    return m_folderFiles.contains(folder) || m_activeChildren.contains(folder)
           || m_activeFolders.contains(folder);
}

QHash<int, int> SState::takeReadyFileActions()
{
    // Swapping with an empty table hands each ready action out once; the next call returns only
    // what became ready since.
    QHash<int, int> ready;
    ready.swap(m_readyFileActions);
    return ready;
}

QHash<int, int> SState::takeReadyFolderActions()
{
    QHash<int, int> ready;
    ready.swap(m_readyFolderActions);
    return ready;
}

QString SState::dump() const
{
    QString text = QStringLiteral("state");
    // The length of the bare heading; if no section makes the text longer, nothing is busy. Queued
    // and ready actions are not shown.
    const int bare = text.size();
    if (!m_folderFiles.isEmpty()) {
        text += QStringLiteral("\nActive >> children\n");
        for (auto it = m_folderFiles.constBegin(); it != m_folderFiles.constEnd(); ++it)
            text += QStringLiteral("  %1 >> %2\n").arg(it.key()).arg(joinIds(it.value()));
    }
    if (!m_activeChildren.isEmpty()) {
        text += QStringLiteral("\nActive >> folders\n");
        for (auto it = m_activeChildren.constBegin(); it != m_activeChildren.constEnd(); ++it)
            text += QStringLiteral("%1 >> %2\n").arg(it.key()).arg(joinIds(it.value()));
    }
    if (!m_activeFolders.isEmpty()) {
        text += QStringLiteral("\nActive >> folder(alone)\n");
        for (const int folder : m_activeFolders)
            text += QStringLiteral("%1, ").arg(folder);
    }
    if (text.size() == bare)
        return QStringLiteral("all is quiet");
    return text;
}

QString SState::joinIds(const QSet<int> &ids)
{
    QString text;
    for (const int id : ids) {
        text += QLatin1Char(' ') + QString::number(id);
        if (text.size() % 40 == 0)
            text += QLatin1Char('\n');
    }
    return text;
}

// Recorded parents go too, so setParent has to run again before addFolder accepts a folder.
void SState::clear()
{
    // Every table: a busy file or folder left behind would keep its folders
    // active (answered Working, never reported idle) after the last backup
    // folder went away.
    m_parents.clear();
    m_activeFiles.clear();
    m_folderFiles.clear();
    m_activeFolders.clear();
    m_activeChildren.clear();
    m_queuedFolderActions.clear();
    m_queuedFileActions.clear();
    // Ready actions that were not yet taken are dropped as well.
    m_readyFolderActions.clear();
    m_readyFileActions.clear();
}
