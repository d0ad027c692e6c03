#pragma once

#include "sync/events/mabstractevent.h"

#include <QByteArray>
#include <QString>

class Error;

namespace MSync {

// Creates on the service a folder that appeared in the local sync folder
// (type 10): one form POST "mkDir" = "true" at the folder's remote path.
// The folder is cached (and its row stored) before the request; a refusal,
// or a reply marking the folder deleted, takes it out of the cache again.
// An empty folder is marked "Updated" once the service made it. Sync thread
// only. Log tag "MLFA".
class MLocalFolderAdded : public MAbstractEvent
{
    Q_OBJECT

public:
    explicit MLocalFolderAdded(const QString &localPath, QObject *parent = nullptr);

    bool start() override;
    // Cancels the request: the event has stopped and does not report again.
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return LocalFolderAddedEventType; }
    bool isLocal() const override { return true; }
    // False when the folder cache already holds the folder as "Updated".
    bool validate() override;
    MUuid notificationUuid() const override { return MUuid(); }
    bool succeeded() const override { return m_succeeded; }

public slots:
    void startAddingFolderToRemote();
    void finishEvent();

private:
    void completed(const QByteArray &reply, Error error);
    bool alreadyUpdated() const;

    bool m_succeeded = true;
    QString m_localPath;
};

} // namespace MSync
