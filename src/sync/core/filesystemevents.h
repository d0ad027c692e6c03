#pragma once

#include "backup/watcher/event.h"
#include "foundation/error.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace MSync {

// The sync manager's view of the file-system adapter: it watches the sync
// folder and hands every local change to the callback on the thread that
// made it (the sync thread). The adapter itself lives in the library above
// the engine core and is made through the installed EventFactory.
class FileSystemEvents : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(std::shared_ptr<Event>)>;

    explicit FileSystemEvents(QObject *parent = nullptr);
    ~FileSystemEvents() override;

    // Watches the folder and everything below it; a failure refuses the
    // sync start.
    virtual Error watch(const QString &root, Callback callback) = 0;
    // Ends the watch; no callback runs after it returns.
    virtual void stop() = 0;
    // Arms the watch again from the sync folder down: a drive mounted on a
    // folder below it since it was armed is watched in place of the folder
    // it covers. Changes made meanwhile are not reported (the caller
    // compares the folder). Nothing when it does not watch.
    virtual void rewatch() {}
    // Asked (on this thread) whether the engine itself made the folder at a
    // path that arrived with content: its content is the engine's, and a
    // change the user makes inside it is told as it happens.
    using MadeHere = std::function<bool(const QString &folder)>;
    virtual void setEngineFolders(MadeHere) {}

signals:
    void filesystemDisappeared(QString path);
    void filesystemReappeared(QString path);
};

} // namespace MSync
