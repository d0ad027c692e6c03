#pragma once

#include <QObject>
#include <QString>

#include <memory>

class WatchArming;

// The platform half of FilesystemWatcher: it arms the system's change
// notifications for each watched folder and reports what they deliver
// through its six signals. Created by FilesystemWatcher, moved to the
// watcher's own thread before first use and deleted by it after that thread
// ended; every slot runs on the watcher thread.
class FilesystemWatcherPrivate : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // The system dropped the folder's notifications (the folder deleted,
    // moved or unmounted, or a sub-folder refused): it needs arming again.
    void rescan(int watchId);
    void added(int watchId, bool isDir, const QString &path);
    void updated(int watchId, bool isDir, const QString &path);
    void deleted(int watchId, bool isDir, const QString &path);
    void moved(int watchId, bool isDir, const QString &from, const QString &to);
    // Something happened at the path; its kind is not known (for instance
    // after notifications were lost).
    void changed(int watchId, const QString &path);

public slots:
    // Arms the folder under that watch id (re-arms it when the id is armed
    // already) and ends with arming->armingDone, success or not.
    virtual void add(int watchId, const QString &path, std::shared_ptr<WatchArming> arming) = 0;
    virtual void remove(int watchId) = 0;
    // Takes what the system has delivered.
    virtual void loop() = 0;
    // Test hook: while paused, notifications wait in the system's queue.
    virtual void setReadingPaused(bool paused) = 0;
    // Test hook: each read asks for at most bytes (0: the usual).
    virtual void setReadSize(int bytes) = 0;
};
