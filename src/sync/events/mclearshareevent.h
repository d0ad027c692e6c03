#pragma once

#include "sync/core/records/sharedfolder.h"
#include "sync/events/mabstractevent.h"

#include <memory>

class MNetworkAccessManager;
namespace Mftp {
class ClearShareRequest;
struct RemoveShareRequestData;
} // namespace Mftp

namespace MSync {

class MLocalDeleteEvent;

// Ends the user's part in a shared folder whose local copy was deleted
// (type 18): unshares it when the user owns it, else leaves it. Once the
// service confirms, the folder's dotfile is cleared and the delete of the
// folder that the intake held back is sent through an inner local delete,
// whose result is this event's. The request and the inner delete live no
// longer than the event: a reply after an abort or after the event is gone
// touches nothing. Sync thread only. Logger "ClearShareEvent".
class MClearShareEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    // remove: non-zero when built as a removal; it only chooses the text.
    MClearShareEvent(int remove, const SharedFolder &folder, QObject *parent = nullptr);
    ~MClearShareEvent() override;

    bool start() override;
    // Cancels the request or the inner delete: the event has stopped.
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return ClearShareEventType; }
    bool isLocal() const override { return true; }
    MUuid notificationUuid() const override { return MUuid(); }
    bool succeeded() const override { return m_succeeded; }

public slots:
    void clearshareresult(std::shared_ptr<Mftp::RemoveShareRequestData> data);
    void deleteEventCompleted();

private:
    void requestFinished();

    int m_remove = 0;
    SharedFolder m_folder;
    bool m_succeeded = false;
    // Declared in this order so that the request goes before its manager.
    std::unique_ptr<MNetworkAccessManager> m_network;
    std::unique_ptr<Mftp::ClearShareRequest> m_request;
    std::unique_ptr<MLocalDeleteEvent> m_delete;
};

} // namespace MSync
