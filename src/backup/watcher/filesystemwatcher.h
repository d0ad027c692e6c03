#pragma once

#include "backup/watcher/event.h"
#include "backup/watcher/watch.h"
#include "foundation/error.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

class FilesystemWatcherPrivate;
class QThread;

// Tells its owner which paths under its watched folders were created,
// deleted, modified or renamed. The platform watcher runs in a thread of its
// own; this object belongs to its owner's thread (the scanner's or the sync
// engine's worker), where add and remove are called and every Watch emits its
// events. Owned by its creator; destroying it ends the watcher thread.
class FilesystemWatcher : public QObject
{
    Q_OBJECT

public:
    explicit FilesystemWatcher(QObject *parent = nullptr);
    ~FilesystemWatcher() override;

    // Watches the folder: the new Watch (owned by this object) and Error(),
    // or nullptr with the reason (8 when the folder is watched already).
    // recursive 1 reports changes anywhere below the folder; any other value
    // only those of the folder itself. Waits at most 10000 ms for the arming.
    Watch *add(const QString &path, int recursive, Error &error);
    // Stops watching the folder and deletes its Watch; 9 when it is not watched.
    Error remove(const QString &path);

    // Test hook: while paused the watcher thread reads no notifications, so
    // they pile up in the system's queue. Returns once it is in force.
    void setReadingPausedForTesting(bool paused);
    // Test hook: each read of notifications asks for at most bytes (0: the
    // usual), so that a read can end between the two halves of a rename as
    // on a busy machine. Returns once it is in force.
    void setReadSizeForTesting(int bytes);

public slots:
    void added(int watchId, bool isDir, const QString &path);
    void deleted(int watchId, bool isDir, const QString &path);
    void moved(int watchId, bool isDir, const QString &from, const QString &to);
    void updated(int watchId, bool isDir, const QString &path);
    void changed(int watchId, const QString &path);
    void rescan(int watchId);

private:
    // Arms the watch on the watcher thread and waits for the result.
    Error arm(Watch *watch);
    // Watches that could not be armed again are retried with each request.
    void rearmWaiting();
    void rearm(Watch *watch);
    Watch *watchFor(int watchId, const QString &path) const;
    void emitEvent(Watch *watch,
                   int type,
                   bool isDir,
                   const QString &path,
                   const QString &secondPath = QString());

    FilesystemWatcherPrivate *m_private;
    QThread *m_thread;
    int m_nextId = 1;
    QHash<int, QString> m_paths;
    QHash<QString, Watch *> m_watches;
    QSet<int> m_waitingForRearm;
};
