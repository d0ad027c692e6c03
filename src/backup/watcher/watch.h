#pragma once

#include "backup/watcher/event.h"
#include "foundation/error.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <memory>

// The hand-over of one arming from the watcher thread to the caller of
// FilesystemWatcher::add: the result is kept here, so a caller that starts
// waiting after the watcher thread has finished still sees it. Shared by the
// Watch and the arming request, so neither outlives what it uses.
class WatchArming
{
public:
    // Waits at most `msecs` for armingDone; true when it came.
    bool wait(int msecs);
    void armingDone(const Error &error);
    // Makes the arming pending again, before a re-arm.
    void reset();
    Error error() const;

private:
    mutable QMutex m_mutex; // guards m_done and m_error
    QWaitCondition m_doneSignal;
    bool m_done = false;
    Error m_error;
};

// One watched folder of a FilesystemWatcher. Created by FilesystemWatcher::add
// on the thread the watcher belongs to, owned by the watcher and deleted by
// its remove; changed() is emitted on that thread. No parent.
class Watch : public QObject
{
    Q_OBJECT

public:
    Watch(int id, const QString &path, int recursive);

    int id() const { return m_id; }
    // The folder as given to add, with forward slashes.
    const QString &path() const { return m_path; }
    // 1: events anywhere below the folder; any other value: only the folder's own.
    int recursive() const { return m_recursive; }
    Error error() const { return m_arming->error(); }
    const std::shared_ptr<WatchArming> &arming() const { return m_arming; }

signals:
    void changed(const Event &event);

private:
    std::shared_ptr<WatchArming> m_arming;
    int m_id;
    QString m_path;
    int m_recursive;
};
