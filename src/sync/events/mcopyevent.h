#pragma once

#include "managers/messages/syncmanagermessage.h"
#include "sync/core/local/mfilecopy.h"
#include "sync/events/mabstractevent.h"

#include <QFutureWatcher>

namespace MSync {

// A local copy of a file the sync folder already holds (type 15), made in
// place of a download of the same bytes: a verified copy (MFileCopy) from
// the source to the target through "<target>.mivraclouddownload", run on a
// worker of Qt's global thread pool so the sync thread stays free. The
// copy works on its own copy of the instance, so nothing of the event is
// touched off the sync thread. A copy whose size or MD5 does not match the
// record is deleted again and never takes the target's name; an existing
// target is never replaced.
//
// Made and driven by the download event, which connects eventCompleted and
// reads source() and result() afterwards; never queued. Sync thread only.
// Log tag "MCPYE".
class MCopyEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    MCopyEvent(const SyncManagerMessage::SyncFile &file,
               const QString &source,
               const QString &target,
               QObject *parent = nullptr);
    ~MCopyEvent() override;

    bool start() override;
    // Waits for a running copy to end (a copy cannot be interrupted), then
    // reports nothing more. True.
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return CopyEventType; }
    // The source still exists.
    bool validate() override;
    bool isLocal() const override { return true; }
    bool covers(const QString &path) const override { return path == m_target; }
    MUuid notificationUuid() const override { return MUuid(); }
    bool succeeded() const override { return m_result.ok; }

    const SyncManagerMessage::SyncFile &file() const { return m_file; }
    const QString &source() const { return m_source; }
    const QString &target() const { return m_target; }
    // The copy's outcome; ok false until the copy finished.
    const CopyResult &result() const { return m_result; }

    // The copy job for a pool thread: the verified copy of the instance,
    // ok false at once when the source is gone.
    static CopyResult copyFile(const CopyFileInstance &instance);

public slots:
    // Starts the event when the checksum is the record's MD5 in any letter
    // case; otherwise does nothing.
    void startChecksum(const QString &checksum);
    void copyResultFinishedAt(int index);
    void finishedCopying();

private:
    SyncManagerMessage::SyncFile m_file;
    QFutureWatcher<CopyResult> m_watcher;
    qint64 m_size = 0;
    qint64 m_modified = 0;
    QString m_source;
    QString m_target;
    QString m_checksum;
    CopyResult m_result;
};

} // namespace MSync
