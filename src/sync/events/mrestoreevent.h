#pragma once

#include "foundation/error.h"
#include "managers/messages/syncmanagermessage.h"
#include "mftp/mnote/changeorigin.h"
#include "sync/events/mabstractevent.h"

#include <memory>

namespace Mftp {
class ModeListReader;
struct ModeListResult;
} // namespace Mftp
namespace MNote {
class MNotification;
}

namespace MSync {

class MDownloadEvent;
class MPathBlackList;

// Brings a whole remote folder into the sync folder (type 8): one streamed
// GET with "mode" = "list" on the folder's remote path, read as it arrives;
// then the folders of the listing are made (disk, table, folder cache) and
// its files handed to one inner download event. Only entries strictly below
// the restored folder count; entries without a local form or with a
// black-listed name (the engine's own files among them) are dropped with a
// WARN. A listing that failed or was cut short makes nothing and fails the
// event. The listing's handle is kept so that an abort cancels it. Sync
// thread only. Log tag "MRSE".
class MRestoreEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    explicit MRestoreEvent(const MNote::MNotification &notification, QObject *parent = nullptr);
    MRestoreEvent(const QString &remotePath, const MUuid &uuid, QObject *parent = nullptr);
    ~MRestoreEvent() override;

    bool start() override;
    // Cancels the listing and aborts the inner download: the event has
    // stopped and does not report again.
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return RestoreEventType; }
    bool isLocal() const override { return false; }
    bool covers(const QString &path) const override;
    bool coversUnder(const QString &folder) const override;
    bool coversPair(const QString &first, const QString &second) const override;
    MUuid notificationUuid() const override { return m_uuid; }
    bool succeeded() const override { return m_succeeded; }

    // Passed to the inner download; false without one.
    bool cancelUnder(const QString &folder);

public slots:
    void modelistresult(std::shared_ptr<Mftp::ModeListResult> result, Error err);
    void gotFile(SyncManagerMessage::SyncFile sf);
    void gotFolder(QString remotepath);
    void fileListingCompleted(bool success);
    void downloadCompleted();

private:
    // One chunk of the streamed listing; false gives the stream up.
    bool listingChunk(const QByteArray &data, bool last, const Error &err);
    // Whether the local form of a listed entry may be made: strictly below
    // the restored folder, not black-listed.
    bool accepts(const QString &remotePath, const QString &localPath) const;

    std::unique_ptr<Mftp::ModeListReader> m_reader;
    bool m_succeeded = false;
    QString m_localPath;
    QString m_remotePath;
    QString m_relativeParentPath;
    QString m_name;
    MUuid m_uuid;
    MDownloadEvent *m_download = nullptr;
    ChangeOrigin m_origin;
    bool m_listingHandled = false;
    // Set for the listing's entries: the run's, or one of its own.
    std::shared_ptr<MPathBlackList> m_blackList;
};

} // namespace MSync
