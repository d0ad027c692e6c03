#pragma once

#include "backup/watcher/filesystemwatcherprivate.h"
#include "foundation/platform/inotify.h"
#include "foundation/platform/mounttable.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QVector>

#include <map>
#include <vector>

#include <sys/types.h>

class QSocketNotifier;

// The Linux platform watcher: one inotify instance for all folders of its
// FilesystemWatcher, read on the watcher thread whenever the kernel has
// records. inotify watches one directory at a time, so every folder below a
// watched one is watched by our own walk (links not followed, a directory
// met twice walked once), and folders that appear later are watched as they
// appear. A folder whose file system was unmounted is armed again when a
// file system is mounted on it (the mount table is watched meanwhile).
class LinuxFilesystemWatcherPrivate : public FilesystemWatcherPrivate
{
    Q_OBJECT

public:
    explicit LinuxFilesystemWatcherPrivate(QObject *parent = nullptr);
    ~LinuxFilesystemWatcherPrivate() override;

public slots:
    void add(int watchId, const QString &path, std::shared_ptr<WatchArming> arming) override;
    void remove(int watchId) override;
    void loop() override;
    void setReadingPaused(bool paused) override;
    void setReadSize(int bytes) override { m_readSize = bytes; }

private:
    struct Arrival
    {
        QString from;
        dev_t device = 0;
        ino_t inode = 0;
        bool reported = false; // the move was reported
        bool left = false;     // the first half of its rename came
        // Both done: kept a moment, so that a later walk of a folder above
        // does not report what it holds as new.
        qint64 settledAt = -1;
    };
    // One watched folder and every directory watched for it.
    struct Root
    {
        int watchId = -1;
        QString path;
        int rootWd = -1; // -1 while not armed
        // A rescan was asked for and its re-arm has not come yet.
        bool rescanRequested = false;
        // Its file system went away: a mount on its path is looked for.
        bool awaitsMount = false;
        dev_t device = 0;
        ino_t inode = 0;
        QHash<int, QString> dirs; // descriptor -> directory path
        // Watched folders found below a new folder at another path than the
        // one they were watched at: moved there before the new folder had
        // its watch, so the second half of the rename never came. By new
        // path. The move is reported with the new folder (after the folders
        // between), and the first half of the rename is no delete.
        QHash<QString, Arrival> arrivals;
    };
    // A folder with content that appeared: reported (and walked) once it is
    // older than 1000 ms, or at once when something inside it reports itself.
    struct PendingDir
    {
        qint64 notedAt = 0; // monotonic milliseconds
        int watchId = -1;
        QString path;
    };
    // The first half of a rename, waiting for its second half.
    struct MoveFrom
    {
        int watchId = -1;
        int wd = -1;
        quint32 cookie = 0;
        bool isDir = false;
        QString path;
        qint64 readAt = 0; // monotonic milliseconds
    };

    int ensureOpen();
    void closeWhenIdle();
    // Watches dir and every directory below it for the root; 0, or the
    // errno that stopped it (any for dir itself, a lack of room below).
    int watchTree(Root &root, const QString &dir);
    void release(Root &root);
    void forgetTree(Root &root, const QString &dir);
    void rewritePaths(Root &root, const QString &from, const QString &to);
    // The root's notifications are gone: drop what is left and ask for a rescan.
    void loseRoot(Root &root, bool awaitMount = false);
    void process(std::vector<Platform::Inotify::Record> &records);
    void handle(Root &root,
                const Platform::Inotify::Record &record,
                QHash<QString, int> &updatedThisRead);
    // Reports held first halves of renames as entries that left the tree:
    // all of them, those whose second half is overdue, or those at, inside
    // or above one of the paths around (watch id and path) but the one of
    // pairedCookie (non-zero).
    enum class Flush { All, Due, Around };
    void flushMoves(Flush which,
                    const QVector<QPair<int, QString>> &around = {},
                    quint32 pairedCookie = 0);
    // Those at, inside or above the path of a record, but the first half
    // that the record completes.
    void flushMovesAround(const Platform::Inotify::Record &record);
    void secondHalvesDue();
    void handleOverflow();
    void appeared(Root &root, bool isDir, const QString &path);
    void reportPendingAround(int watchId, const QString &path);
    void reportDuePending();
    void dropPending(int watchId, const QString &path);
    void schedulePending();
    void walkAndReport(int watchId, const QString &dir);
    // Reports the arrivals below a folder reported without a walk.
    void reportArrivalsBelow(int watchId, const QString &dir);
    void reportArrival(int watchId, Root &root, const QString &to);
    // Whether the first half of a folder's rename is that of an arrival
    // (and so no delete).
    bool leftForArrival(Root &root, const QString &from);
    void dropSettledArrivals();
    void mountsChanged();
    void updateMountWatch();
    Root *findRoot(int watchId);
    QString armingFailure(const QString &path, int error) const;

    Platform::Inotify m_inotify;
    QSocketNotifier *m_notifier = nullptr;
    Platform::MountTable *m_mounts = nullptr; // a child while watched
    std::map<int, Root> m_roots;       // by watch id
    QHash<int, QVector<int>> m_owners; // descriptor -> watch ids using it
    QList<PendingDir> m_pending;
    QTimer *m_pendingTimer;
    // The kernel queues the two halves of a rename one after the other, and
    // a read can come between them (a busy machine's reader wakes at the
    // first): a first half that ends a read waits for the next one.
    std::vector<MoveFrom> m_moves;
    QTimer *m_movesTimer;
    bool m_paused = false;
    int m_readSize = 0; // a test's: one read of at most this many bytes at a time
};
