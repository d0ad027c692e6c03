#pragma once

#include "foundation/error.h"

#include <QObject>
#include <QString>

#include <functional>

namespace MSync {

// The sync engine's front object on the GUI thread: starts, stops and moves
// the two-way sync of the sync folder, which runs on the sync thread it owns.
// Owned by the application object. So far it reads the sync folder's state
// file and marks sync started and stopped; the engine comes with the sync
// subsystem.
class Sync : public QObject
{
    Q_OBJECT

public:
    // fileApiBase and downloadBase: base addresses of the file-system API;
    // portalHost: the web portal's host.
    Sync(const QString &fileApiBase,
         const QString &downloadBase,
         const QString &portalHost,
         QObject *parent = nullptr);

    // True while sync runs or is starting.
    virtual bool isRunning() const { return m_running; }
    // Reads the folder's state file; false when it is missing or incomplete.
    virtual bool loadSyncData(const QString &folder);
    // Starts sync; done runs once, on this object's thread, when it has
    // started (at once when it runs).
    virtual void start(std::function<void(Error)> done);
    // Stops sync; done runs once, later, on this object's thread.
    virtual void stop(std::function<void(Error)> done);
    // Quits the sync thread, waiting at most 100 ms.
    void quitThread() {}

private:
    QString m_fileApiBase;
    QString m_downloadBase;
    QString m_portalHost;
    bool m_running = false;
};

} // namespace MSync
