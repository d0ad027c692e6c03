#pragma once

#include <QObject>

namespace MSync {

// The controller of the sync engine: one per run of the engine, on the sync
// thread, reachable by the events through the run's context. So far the
// least one the events need: the signals they listen to.
class MSyncManager : public QObject
{
    Q_OBJECT

public:
    explicit MSyncManager(QObject *parent = nullptr);
    ~MSyncManager() override;

signals:
    // The sync folder's volume went away: running uploads are given up.
    void mountpoint_unavailiable();
};

} // namespace MSync
