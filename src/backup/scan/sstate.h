#pragma once

#include <QHash>
#include <QSet>
#include <QString>

// The scanner's record of work in flight: which files have an upload or a
// server removal under way, which folders have a folder removal under way,
// and which folders still hold such work below them. It answers whether a
// file or folder is busy, releases the action that waited for a file when
// its work ends, and releases a folder's own action (by default: mark it
// Persisted) once nothing below it is busy any more, moving on to its
// parent.
//
// Ids are row ids of the scan database; actions are the numbers of
// ScanManagerMessage::Action. Kept by the scanner worker and used on its
// thread only; not thread-safe.
class SState
{
public:
    // Records the folder's parent (-1 for a backup folder's root) once; false
    // when one is recorded already.
    bool setParent(int folder, int parent);
    // The file has work in flight in the folder; false when it had already.
    bool addFile(int file, int folder);
    // The folder has a folder-level action in flight; false (and nothing
    // changes) when no parent was recorded for it.
    bool addFolder(int folder);
    // The action to release when the busy file's work ends; false when the
    // file is not busy.
    bool queueFileAction(int file, int action);
    // The action to release when the busy folder completes; false when the
    // folder is not busy.
    bool queueFolderAction(int folder, int action);
    // The file's work ended; true when it was busy in a folder.
    bool clearFile(int file);
    // The folder's own action ended; true when that let its completion move
    // upwards.
    bool clearFolder(int folder);

    bool isFileActive(int file) const;
    bool isFolderActive(int folder) const;

    bool hasReadyFileActions() const { return !m_readyFileActions.isEmpty(); }
    bool hasReadyFolderActions() const { return !m_readyFolderActions.isEmpty(); }
    // The released actions by id; the table is left empty.
    QHash<int, int> takeReadyFileActions();
    QHash<int, int> takeReadyFolderActions();

    // The busy folders with their busy files and sub-folders, or
    // "all is quiet".
    QString dump() const;
    // " id" per element, a line break whenever the text reaches a multiple
    // of 40 characters.
    static QString joinIds(const QSet<int> &ids);

    // Forgets everything (the last backup folder went away).
    void clear();

private:
    void activateParents(int folder);
    void completeUpwards(int folder);
    void readyFolderAction(int folder);

    QHash<int, int> m_parents;              // folder -> parent (-1 for a root)
    QHash<int, int> m_activeFiles;          // busy file -> its folder
    QHash<int, QSet<int>> m_folderFiles;    // folder -> its busy files (never empty)
    QSet<int> m_activeFolders;              // folders with a folder-level action
    QHash<int, QSet<int>> m_activeChildren; // folder -> its busy sub-folders
    QHash<int, int> m_queuedFolderActions;  // folder -> action on completion
    QHash<int, int> m_queuedFileActions;    // file -> action when its work ends
    QHash<int, int> m_readyFolderActions;   // released, not yet carried out
    QHash<int, int> m_readyFileActions;     // released, not yet carried out
};
