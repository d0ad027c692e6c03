#pragma once

#include "lib/shell-ext/shell-ext-net/pathstate.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

namespace MSync {

class msynccontext;

// The overlay state of every path of the sync folder, for the file
// manager's state queries: the paths an event works on and the paths that
// ended in error (one set each, a path at most once in a set), together
// with the block index, the folder cache and the sync database. The sync
// manager makes one per run and keeps it in the run's context, which it
// reads through a weak handle (the context holds the watcher). Lives and is
// called on the sync thread only, without locks.
class MSyncPathWatcher : public QObject
{
    Q_OBJECT

public:
    // The answers of pathState.
    enum State : int {
        None = 0, // nothing to show
        Working = 1,
        Updated = 2,
        Error = 3,
    };

    // Without a context only the two sets and the block index answer.
    explicit MSyncPathWatcher(std::weak_ptr<msynccontext> context = {}, QObject *parent = nullptr);

    // The first that applies: an upload block at or below the path (Error),
    // a working path (Working), an error path (Error), a block of the path
    // or of its remote path (Working); a folder: a link or a folder the folder cache does not hold
    // (None), else Working while its updated flag is set and Updated when it
    // is clear; a file or nothing: Updated for a synced row, else Working.
    int pathState(const QString &path) const;
    // pathState as the shell extension's state; None is 0.
    shellext::net::PathState shellState(const QString &path) const;

signals:
    void pathStateChanged(QString path);

public slots:
    // Clears the path's error entry (announced) and adds it, unannounced.
    void addWorkingFile(QString filepath);
    // Each removes an entry it holds and announces that; else nothing.
    void removeWorkingFile(QString filepath);
    // Adds the path, unannounced.
    void addErrorFile(QString filepath);
    void removeErrorFile(QString filepath);
    // Announces the path.
    void folderStateChanged(QString path);

private:
    int storedState(const QString &path, const msynccontext &context) const;

    std::weak_ptr<msynccontext> m_context;
    QSet<QString> m_working;
    QSet<QString> m_errors;
};

// The user's Links folder, where the sync folder's link goes: read from the
// registry layer's shell folder key; empty, with a debug line, when the key
// holds no Links value (as here, where no file manager writes one).
QString links_folder_path();
// Writes the folder's custom icon setting to iconFile; true when the shell
// took it (here the foundation's shell layer records it).
bool set_folder_icon_file(const QString &folder, const QString &iconFile);

} // namespace MSync
