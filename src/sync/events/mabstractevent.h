#pragma once

#include "foundation/error.h"
#include "foundation/uuid.h"
#include "sync/core/records/syncnotice.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <type_traits>
#include <utility>

namespace Log {
class LoggerRef;
}
namespace Mftp {
class cancellable;
}

namespace MSync {

class msynccontext;

// The type numbers of the sync events (the answers of MAbstractEvent::type).
// 0, 1, 2 and 7 are not used; local and remote moves share one number, so
// code that must tell them apart tests the class.
enum EventType : int {
    DownloadEventType = 3,
    UploadEventType = 4,
    LocalDeleteEventType = 5,
    DeletePathEventType = 6,
    RestoreEventType = 8,
    RemoteFolderAddedEventType = 9,
    LocalFolderAddedEventType = 10,
    MoveEventType = 11,
    ConfirmStateEventType = 12,
    ConfirmLocalStateEventType = 13,
    ChecksumEventType = 14,
    CopyEventType = 15,
    EmptyEventType = 16,
    ConflictedFileEventType = 17,
    ClearShareEventType = 18,
};

// One action of the two-way sync (an upload, a download, a delete, a move, a
// confirmation of the whole state, ...). The sync manager builds it on the
// sync thread, the event queue (MSyncEventQueue) starts it or skips it, the
// event works asynchronously and announces its end with exactly one
// eventCompleted; the queue reports it finished and the manager deletes it.
// The base keeps what every event shares: the run's context (copied from
// context_instance when the event is built), the cancel handle on the
// context's request stub, the notices for the user, the working files and
// the path translation against the sync folder's roots.
//
// Life: the queue deletes an event at once when abortEvent answers true, and
// the receiver of the queue's eventFinished deletes it from inside the
// emission of eventCompleted. So emitting eventCompleted is the last thing an
// event does, and whatever can call back into an event later (a reply or
// stream callback, a single-shot timer, a copy job's result) is bound to its
// life: through bound() or later(), or with the event as the context object
// of a connection.
//
// Lives on the sync thread; the live-event table is a plain process-wide
// value touched only there.
class MAbstractEvent : public QObject
{
    Q_OBJECT

public:
    // name: the event's class name, kept in the live-event table.
    explicit MAbstractEvent(const QString &name, QObject *parent = nullptr);
    ~MAbstractEvent() override;

    // Starts the work; false, doing nothing, when the event has started
    // before. The work ends with exactly one eventCompleted.
    virtual bool start() = 0;
    // Asks the event to stop. True: it has stopped and will not report again
    // (the queue deletes it at once). False: it still ends with eventCompleted.
    virtual bool abortEvent() = 0;
    // One line describing the event, for logs.
    virtual QString text() const = 0;
    // The event's number (EventType).
    virtual int type() const = 0;
    // Asked by the queue just before the start; false skips the event.
    virtual bool validate() { return true; }
    // True for events that carry a local change to the server.
    virtual bool isLocal() const = 0;
    // True when the event works on that path (the queue's path questions).
    virtual bool covers(const QString &path) const;
    // True when the event works on a path at or below the folder.
    virtual bool coversUnder(const QString &folder) const;
    virtual bool coversPair(const QString &first, const QString &second) const;
    // Asked by the queue after validate; false skips the event.
    virtual bool mayStart() { return true; }
    // The push notification the event answers; null when none.
    virtual MUuid notificationUuid() const = 0;
    // Whether the event reached its goal; read after eventCompleted.
    virtual bool succeeded() const = 0;
    virtual void finalHook() {}

    bool hasStarted() const { return m_started; }
    bool isAborted() const { return m_aborted; }
    bool hadAuthError() const { return m_authError; }
    // Why the event failed, where it tells (the completion reads a
    // confirmation's connection error); no error by default.
    virtual Error error() const { return Error(); }
    // The number the live-event table knows this event by.
    int id() const { return m_id; }
    // The queue's number for the event, given when it is added.
    qint64 sequence() const { return m_sequence; }
    void setSequence(qint64 sequence) { m_sequence = sequence; }

    void addNotice(const SyncNotice &notice) { m_notices.append(notice); }
    // Takes over the notices of a sub-event.
    void addNotices(const QList<SyncNotice> &notices) { m_notices.append(notices); }
    QList<SyncNotice> notices() const { return m_notices; }

    // The working files: local paths this event transfers. The folder cache
    // counts every add (its folders show "NotUpdated" while one is counted);
    // the path watcher marks a path once, however often it is added.
    void addWorkingFile(const QString &path);
    void removeWorkingFile(const QString &path);
    // Unmarks every working file at the path watcher only (the queue drops
    // or aborts the event); the folder cache is not told.
    void clearWorkingFiles();
    QSet<QString> workingFiles() const { return m_working; }

    // The local path of a path in the service's sync area, through the state
    // record's checked mapping: empty for a path outside the sync area or
    // with an empty, "." or ".." section (the event must not touch it).
    QString toLocalPath(const QString &remotePath) const;
    // The part of a remote path between the remote root and its last
    // section, with its "/" on both sides: "/a/b/" for <root>/a/b/c.txt,
    // "/" for a file at the root. Empty where toLocalPath refuses the path.
    QString relativeParentPath(const QString &remotePath) const;

    // Emits eventCompleted on a later turn of the event loop; dropped when
    // the event is deleted first. Skips and immediate ends use it.
    void completeLater();

    // The process-wide table of live events: how many there are, and the
    // name each id was last given (ids are reused, so an entry may have been
    // overwritten). Diagnostic only.
    static int liveEventCount();
    static QHash<int, QString> liveEvents();

signals:
    void eventStarted();
    void eventCompleted();
    void eventAborted();

protected:
    void setStarted() { m_started = true; }
    // The start of an event with nothing (left) to do: false when the event
    // has started before; else marks it started and completes it on the
    // next turn of the event loop.
    bool startAndCompleteLater();
    // For the start of an event about a server path: true when the path has
    // a local form; otherwise false with a WARN on the event's logger, and
    // the event must end failed, touching nothing.
    bool checkLocalForm(const Log::LoggerRef &logger,
                        const QString &remotePath,
                        const QString &localPath) const;
    void setAborted() { m_aborted = true; }
    void setAuthError() { m_authError = true; }

    // The callback, run only while this event lives: a reply, stream chunk
    // or copy result arriving after the event was deleted is dropped (a
    // stream callback then answers false, giving the stream up).
    template<typename Callback>
    auto bound(Callback callback)
    {
        return [guard = QPointer<MAbstractEvent>(this),
                callback = std::move(callback)](auto &&...arguments) mutable {
            using Result = decltype(callback(std::forward<decltype(arguments)>(arguments)...));
            if (!guard) {
                if constexpr (std::is_void_v<Result>)
                    return;
                else
                    return Result{};
            }
            return callback(std::forward<decltype(arguments)>(arguments)...);
        };
    }
    // Runs the function after ms milliseconds unless the event is gone.
    template<typename Function>
    void later(int ms, Function function)
    {
        QTimer::singleShot(ms, this, std::move(function));
    }

    std::shared_ptr<msynccontext> m_context;
    std::shared_ptr<Mftp::cancellable> m_cancel;

private:
    int m_id = 0;
    QList<SyncNotice> m_notices;
    bool m_aborted = false;
    bool m_authError = false;
    bool m_started = false;
    qint64 m_sequence = 0;
    QSet<QString> m_working;
};

// The text split at the separator, empty parts dropped.
QStringList splitSkippingEmpty(const QString &text, const QString &separator);

} // namespace MSync
