#pragma once

#include "sync/core/filesystemevents.h"

#include <QString>

#include <memory>

class FilesystemWatcher;
class Watch;

namespace MSync {

// The sync engine's file-system adapter: watches the sync folder and
// everything below it with a FilesystemWatcher and hands every change to
// the callback, on the thread that made it (the sync thread). A deleted
// sync folder is reported as filesystemDisappeared, one that comes back
// (created again) as filesystemReappeared. Made by the sync manager's start
// through the event factory and owned by the manager.
class FSEvents : public FileSystemEvents
{
    Q_OBJECT

public:
    explicit FSEvents(QObject *parent = nullptr);
    ~FSEvents() override;

    Error watch(const QString &root, Callback callback) override;
    void stop() override;

private:
    void changed(const Event &event);

    std::unique_ptr<FilesystemWatcher> m_watcher;
    Watch *m_watch = nullptr; // owned by m_watcher
    QString m_root;
    Callback m_callback;
    bool m_rootGone = false;
};

} // namespace MSync
