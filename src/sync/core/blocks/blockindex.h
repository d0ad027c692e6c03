#pragma once

#include "foundation/error.h"
#include "foundation/log/logger.h"
#include "sync/core/blockitem.h"
#include "sync/core/blocks/block.h"
#include "sync/core/blocks/syncrootpresence.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTimer;

namespace Mftp {
struct File;
}

namespace BlockMatcher {
struct IndexEdit;
}

namespace MSync {

class msynccontext;

// The one index of blocked sync operations (Block) of the process. The sync
// events add a block when an operation fails in a way a later attempt may
// clear; the index keeps at most one block per path, stores each in the sync
// database (mwt_blockingevents), answers whether a path is blocked, counts
// its blocks into a BlockState after every change (StateChanged), and while
// it holds blocks retries them on a 30-second tick: deletes on every tick,
// uploads and downloads in batches made through the installed EventFactory
// (uploads first, one batch a tick), after a wait of one minute per average
// attempt, at most an hour. Log tag "BlockedIndex".
//
// The instance is made once and kept for the process, so that connections to
// its signals stay valid across restarts of sync; it lives on the sync thread
// (whoever makes it moves it there before init), where its timer runs and
// where every operation must be called. A start calls init, which reads the
// stored blocks; the close of a stop calls clear, which empties it and drops
// the answers of requests still open. The static operations work on the one
// instance, making it when needed. No locks.
class BlockIndex : public QObject
{
    Q_OBJECT

public:
    // Milliseconds; tests replace the clocks (setClock).
    using Clock = std::function<qint64()>;

    static constexpr int TickMs = 30000;
    // The wait before a batch: this per average attempt, at most WaitMaxMs.
    static constexpr qint64 WaitPerAttemptMs = 60000;
    static constexpr qint64 WaitMaxMs = 3600000;
    // retryUploadsNow does nothing this soon after an add, a report or a reset.
    static constexpr qint64 RetryNowMinMs = 20000;

    // The instance, made on first use (on the calling thread, with an empty
    // context).
    static BlockIndex *instance();
    // Deletes the instance at the end of the process (after the sync thread
    // has ended); a later instance() makes a new one.
    static void destroyInstance();

    // At every start: takes the context (database, state record, request
    // stub), remembers the sync root's mount, reads the stored blocks and
    // keeps the delete, write-lock and unknown ones (upload, capacity,
    // download and missing-root rows are removed, with `removed`). False
    // when the stored blocks cannot be read.
    static bool init(std::shared_ptr<msynccontext> context);
    // Stops the tick ("NOPE2").
    static void stop();
    // At the close of every stop: stops the tick, forgets the blocks (their
    // rows stay), the counts and the context, and drops the answers of
    // metadata requests still open. No signal.
    static void clear();

    // Adds a block made by an event: refused when invalid (outside the sync
    // area, for a root that is there); a capacity block is reported to the
    // error hub; a download block (5, 6) asks the service for the file's
    // current metadata; a duplicate is not added (an upload duplicate makes
    // the stored block retry again); a delete block is snapshotted and tried
    // at once (add it before its database rows go: a folder's snapshot is
    // the names the database knows below it) and stays only when that
    // fails. Then stored, emitted with `added`, and the tick started.
    static void add(Block block);

    // Queries; blockTypeOf is a lookup, the others a pass over all blocks.
    static bool isBlocked(const QString &path);
    static int blockTypeOf(const QString &path);
    static bool hasBlocks();
    static bool hasMissingRoot();
    static int countMissingRoots();
    static bool hasDownloadBlockUnder(const QString &folder);
    static bool hasUploadBlockUnder(const QString &folder);

    // After every completed event: when the state is not empty, recounts and
    // starts the tick.
    static void refresh();
    // When the push channel's subscription succeeds: one tick at once, the
    // tick started, the retry clock reset.
    static void resume();
    // An upload batch of every upload and capacity block now, unless the
    // upload clock shows less than RetryNowMinMs.
    static void retryUploadsNow();
    // No block ongoing, nothing in flight, both clocks restarted.
    static void resetRetryClock();
    // A retried or blocked download of the remote path ended; false when no
    // block is stored under it.
    static bool downloadFinished(const QString &path, bool ok);
    // A retried or blocked upload of the local path ended.
    static void uploadFinished(const QString &path, bool ok);

    // Tests.
    // Replaces the wall clock (ms since 1970) and the stopwatch clock.
    static void setClock(Clock clock);
    QTimer *timer() const { return m_timer; }
    QList<Block> blocks() const { return m_blocks.values(); }
    const BlockState &state() const { return m_state; }
    int uploadsInFlight() const { return m_uploadsInFlight; }
    int downloadsInFlight() const { return m_downloadsInFlight; }

signals:
    void added(MSync::Block b);
    void removed(MSync::Block b);
    void StateChanged(std::shared_ptr<MSync::BlockState> state);

public slots:
    // One retry pass (the timer's).
    void tick();

private:
    // The block matcher (blockmatcher.h) edits the blocks, their rows and the
    // retry clocks in place when a change deletes or moves blocked paths.
    friend struct BlockMatcher::IndexEdit;

    BlockIndex();
    ~BlockIndex() override;

    qint64 nowMs() const { return m_wallClock(); }
    qint64 nowSecs() const { return m_wallClock() / 1000; }
    qint64 uploadElapsed() const { return m_steadyClock() - m_uploadStart; }
    qint64 downloadElapsed() const { return m_steadyClock() - m_downloadStart; }
    void restartUploadClock() { m_uploadStart = m_steadyClock(); }
    void restartDownloadClock() { m_downloadStart = m_steadyClock(); }

    bool load(std::shared_ptr<msynccontext> context);
    void addBlock(Block block);
    bool isValidBlock(const Block &block) const;
    bool isDuplicate(const Block &block) const;
    void takeSnapshot(Block &block) const;
    void storeNew(Block &block);
    void startTimer();
    void stopTimer(const char *trace);
    void recount();
    // The block's row removed (a failure logged with the text, %1 the
    // block, on `log`: the index's own when null), the block dropped and
    // `removed` emitted.
    void drop(const QString &path,
              const char *failure = "Failed to remove block from database %1",
              Log::Level level = Log::Level::Error,
              const Log::LoggerRef *log = nullptr);
    void updateRow(const Block &block, const char *failure);
    QString localRoot() const;
    QString remoteRoot() const;

    void uploadBatch(const QStringList &paths);
    void downloadBatch(const QStringList &paths);
    // The local folder of a retried download is gone from a sync root that
    // is there: the folder left the sync after the block was made.
    bool isFolderGone(const SyncManagerMessage::SyncFile &file) const;
    // The download's row moved since the block was made (its folder was
    // moved, here or at the service): the block and its record follow it,
    // under their new path, which is returned; empty when the row did not
    // move to a folder that is there.
    QString followMovedRow(const QString &path);
    void requestMetadata(const QString &path);
    void metadataArrived(const QString &path, const Mftp::File &file, const Error &error);

    QTimer *m_timer = nullptr;
    QHash<QString, Block> m_blocks; // by path
    BlockState m_state;
    std::shared_ptr<msynccontext> m_context;
    SyncRootPresence m_root;
    Clock m_wallClock;
    Clock m_steadyClock;
    qint64 m_uploadStart = 0;
    qint64 m_downloadStart = 0;
    int m_uploadsInFlight = 0;
    int m_downloadsInFlight = 0;
    // Answers of metadata requests made before the last clear or init are
    // dropped.
    quint64 m_generation = 0;
};

} // namespace MSync
