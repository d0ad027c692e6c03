#pragma once

#include "managers/messages/syncmanagermessage.h"
#include "sync/events/mabstractevent.h"

#include <QFutureWatcher>
#include <QPair>

namespace MSync {

// A local copy of a file the sync folder already holds (type 15), made in
// place of a download of the same bytes: a verified copy (MFileCopy) on a
// worker of Qt's global thread pool, from the source to the download
// record's local path. The job's data is shared with the worker, so an
// event deleted while its copy runs leaves the worker nothing freed; the
// result then reaches no one. Sync thread only. Log tag "MDLE".
class MCopyEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    MCopyEvent(const SyncManagerMessage::SyncFile &file,
               const QString &source,
               QObject *parent = nullptr);
    ~MCopyEvent() override;

    bool start() override;
    // Stops listening to the copy; the event completes no more. True.
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return CopyEventType; }
    bool isLocal() const override { return true; }
    MUuid notificationUuid() const override { return MUuid(); }
    bool succeeded() const override { return m_result.first; }

    const SyncManagerMessage::SyncFile &file() const { return m_file; }
    const QString &source() const { return m_source; }
    // Success, and an error detail (empty on success).
    QPair<bool, QString> result() const { return m_result; }

private:
    void copied();

    SyncManagerMessage::SyncFile m_file;
    QString m_source;
    QPair<bool, QString> m_result{false, QString()};
    QFutureWatcher<bool> m_watcher;
};

} // namespace MSync
