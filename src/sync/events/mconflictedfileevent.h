#pragma once

#include "sync/events/filestates.h"
#include "sync/events/mabstractevent.h"

#include <QPointer>
#include <QString>

namespace MSync {

// Resolves one file changed on both sides since the last sync (type 17) by
// keeping both versions: the server's version is downloaded beside the local
// file under its next free conflict name ("report(Conflicted).txt", ...),
// then the local file is uploaded over the server's path and the conflict
// copy uploaded as a file of its own. Without a remote state (the server's
// file did not change) the local file is simply uploaded; without a local
// file the server's version is simply downloaded.
//
// The full confirmation plans it; it runs its downloads and uploads as
// inner events, one at a time. Sync thread only. Log tag "MCFE".
class MConflictedFileEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    explicit MConflictedFileEvent(const QString &remotePath, QObject *parent = nullptr);

    // The server's listed file: checksum, size, times and revision.
    void setRemoteState(const RemoteFileState &state);
    bool hasRemoteState() const { return m_hasRemoteState; }
    const RemoteFileState &remoteState() const { return m_remote; }
    QString remotePath() const { return m_remotePath; }

    bool start() override;
    // True (stopped) unless an inner transfer still has to report.
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return ConflictedFileEventType; }
    bool isLocal() const override { return false; }
    MUuid notificationUuid() const override { return MUuid(); }
    bool succeeded() const override { return m_succeeded; }

private slots:
    void resolve();

private:
    enum class Step { Idle, Download, Final };
    // Runs the inner event; its end continues with innerCompleted.
    void runInner(MAbstractEvent *inner, Step step);
    void innerCompleted();
    void finish(bool ok);
    SyncManagerMessage::SyncFile downloadRecord(const QString &localPath) const;

    QString m_remotePath;
    QString m_localPath;
    QString m_conflictPath;
    RemoteFileState m_remote;
    bool m_hasRemoteState = false;
    bool m_succeeded = false;
    Step m_step = Step::Idle;
    QPointer<MAbstractEvent> m_inner;
};

} // namespace MSync
