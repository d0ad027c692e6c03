#pragma once

#include "backup/watcher/event.h"
#include "sync/core/records/sharedfolder.h"
#include "sync/core/shareregistry.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace MSync {

class msynccontext;

// The sync run's knowledge of the shared folders inside the sync folder: a
// registry of their records indexed by share id, remote path and local path
// (case-sensitive keys; a record is in all three or in none, except that a
// share whose move the database refused stays in the id index alone), their
// rows in the sync database (mwt_shares), and the marker file ".mivracloud"
// that each shared folder carries with its folder icon. Every change of the
// registry is announced with SharesUpdated.
//
// It also holds back deletes that touch shared folders for about two seconds
// (a shared folder gone, a folder above shares gone, something inside a
// share gone), re-delivers events the change intake wants later, and retries
// the removal of a cleared share's dotfile. What waits is handed back through
// DelayedEvent.
//
// The dotfile is outside input: anyone in the share can put one there
// through the service. A recorded local path is acted on only when it lies
// inside the sync folder and the registry holds that share id with that path.
//
// One per sync run, made by the sync manager's start and held by the run's
// context; it lives and works on the sync thread only, without locks. Its
// waits run on a monotonic clock. Log tag "SFM".
class SharedFolderManager : public QObject, public ShareRegistry
{
    Q_OBJECT

public:
    // The timers' intervals and the waits, in ms.
    static constexpr int DeleteWaitMs = 2000;
    static constexpr int DeleteTickMs = 1000;
    static constexpr int ClearDotfileTickMs = 500;
    static constexpr int ClearDotfileGiveUpMs = 1000;
    static constexpr int DelayedEventsMs = 2000;

    explicit SharedFolderManager(std::shared_ptr<msynccontext> context, QObject *parent = nullptr);
    ~SharedFolderManager() override;

    // Registry operations.
    bool addShare(const SharedFolder &share) override;
    bool updateShare(const SharedFolder &share) override;
    void setShares(const SharedFolderSet &shares);
    bool clearShare(const SharedFolder &share) override;
    // The share at the path (remote index first, then local) cleared; false
    // with its ERROR when none.
    bool removeShareAt(const QString &path);
    bool removeShare(const QString &path) override;
    // True also when no share was registered at the old path.
    bool moveSharedFolder(const QString &oldLocalPath, const QString &newLocalPath);
    // Moves the share whose dotfile lies in newFolder; oldLocalPath gets the
    // path the dotfile records.
    bool moveDotfile(const QString &newFolder, QString &oldLocalPath) override;
    void reloadShares();
    // Replaces the record of the share held under its remote path, in the
    // registry and in the database; records it when none is held. True
    // also when the held record does not differ.
    bool updateOrAddShare(const SharedFolder &share);
    // Replaces the content of the share's existing dotfile; false, creating
    // none, when there is none. On failure the old dotfile stays whole.
    bool rewriteDotfile(const SharedFolder &share);
    // The folder (made through the folder cache when missing), an
    // up-to-date hidden dotfile (rewritten only when its record differs)
    // and the shared-folder icon (set once). On failure the old dotfile
    // stays whole.
    bool writeDotfile(const SharedFolder &share);

    // Queries, without side effects.
    bool isSharedFolder(const QString &path) const override;
    SharedFolder sharedFolder(const QString &path) const override;
    QPair<QString, QString> shareInfo(const QString &path) const override;
    QPair<QString, QString> shareContaining(const QString &remotePath) const override;
    bool sharesUnder(const QString &path, QStringList &paths) const override;
    bool findRelatedShare(const QString &path, QString &sharePath) const override;
    bool matchesDeletedShare(const QString &path) const override;
    bool has_share_dotfile(const QString &folder) const;
    SharedFolder readDotfile(const QString &folder) const override;
    // (true, recorded local path) for a trusted dotfile; (false, empty)
    // otherwise.
    QPair<bool, QString> dotfileLocalPath(const QString &folder) const override;
    bool findDotfile(const QString &path, QString &folder) const override;
    // The registry as a set.
    SharedFolderSet shares() const;

    // Delayed deletes and events.
    void sharedFolderDeleted(std::shared_ptr<Event> event) override;
    void parentOfSharesDeleted(std::shared_ptr<Event> event,
                               const QStringList &sharePaths) override;
    void childOfShareDeleted(const QString &path) override;
    bool queueParentDelete(const QString &path, QString &parentPath) const override;
    void clearDelayedDelete(const QString &path) override;
    bool childMoveBlocksUpload(const QString &path) const override;
    bool moveBlocksUpload(const QString &path) const override;
    void queueDelayedEvent(std::shared_ptr<Event> event) override;
    // Removes the folder's dotfile and icon, retrying what fails.
    void checkDotfile(const QString &folder) override;
    bool shouldDelayEvents() const override;

    void restartClock() override { m_clock.restart(); }

signals:
    void SharesUpdated(MSync::SharedFolderSet shares);
    void DelayedEvent(std::shared_ptr<Event> e);

public slots:
    void timeout_delayed_deletes();
    void timeout_delayed_parent_deletes();
    void timeout_delayed_subshare_deletes();
    void timeout_delayed_events();
    void timeout_delayed_clear_dotfile();

private:
    using Record = std::shared_ptr<SharedFolder>;

    struct DeletedShare
    {
        std::shared_ptr<Event> event;
        qint64 queuedAt = 0; // UTC ms since 1970
        QElapsedTimer waited;
    };
    struct ParentDelete
    {
        bool handled = false;
        QElapsedTimer clock;
        QString path;
        std::shared_ptr<Event> event;
        QStringList sharePaths;
    };
    struct SubShareDelete
    {
        QString path;
        QElapsedTimer clock;
        bool handled = false;
    };
    struct ClearRetry
    {
        QString folder;
        bool dotfile = true;
        bool icon = false;
        int attempts = 0;
    };

    // Registry internals.
    bool canRegister(const SharedFolder &share) const;
    bool recordShare(const SharedFolder &share);
    bool unregisterShare(const SharedFolder &share);
    // clearShare without SharesUpdated.
    bool forgetShare(const SharedFolder &share);
    // A deleted share that waited more than DeleteWaitMs: its share cleared
    // and its event handed back (true); a younger one is left (false).
    bool handleDelayedDelete(const DeletedShare &entry);
    void emptyRegistry();
    Record findByPath(const QString &path) const;
    bool insertRow(const SharedFolder &share);
    void clearMissing(const SharedFolderSet &wanted);
    bool removeAt(const QString &path, const char *missingText);
    void announce();

    // Dotfile internals.
    QString syncRoot() const;
    bool isInsideSyncFolder(const QString &path) const;
    // The share the folder's dotfile names when it may be acted on.
    bool isTrusted(const SharedFolder &recorded, const QString &folder) const;
    bool setIcon(const QString &folder);
    // Removes the dotfile and icon; false when either stayed.
    bool clearShareMarks(const QString &folder, ClearRetry *retry);

    void ensureRunning(QTimer &timer);

    std::shared_ptr<msynccontext> m_context;
    QHash<QString, Record> m_byId;
    QHash<QString, Record> m_byRemotePath;
    QHash<QString, Record> m_byLocalPath;
    QElapsedTimer m_clock;

    QList<DeletedShare> m_deletedShares;
    // The paths of the deleted shares that wait, for moveBlocksUpload and
    // shouldDelayEvents; a move or clearDelayedDelete takes a path out early.
    // The delayed-delete timer runs while m_deletedShares holds entries,
    // whatever this holds.
    QSet<QString> m_pendingShareDeletes;
    QHash<QString, ParentDelete> m_parentDeletes;
    QHash<QString, SubShareDelete> m_subShareDeletes;
    QList<ClearRetry> m_clearRetries;
    QList<std::shared_ptr<Event>> m_delayedEvents;

    QTimer m_deleteTimer;
    QTimer m_parentDeleteTimer;
    QTimer m_subShareDeleteTimer;
    QTimer m_clearDotfileTimer;
    QTimer m_delayedEventsTimer;
};

} // namespace MSync

// For queued connections and signal spies; registered by the constructor,
// with MSync::SharedFolderSet (declared beside its alias).
Q_DECLARE_METATYPE(std::shared_ptr<Event>)
