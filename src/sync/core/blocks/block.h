#pragma once

#include "foundation/timeutils.h"
#include "managers/messages/syncmanagermessage.h"
#include "sync/core/blockitem.h"

#include <QMetaType>
#include <QString>

#include <memory>

class QSqlRecord;

namespace MSync {

// The kinds of blocked operation. The names are what the sync database's
// mwt_blockingevents stores in mwc_type (blockTypeName).
enum BlockType : int {
    InvalidBat = 0,
    BlockedDeleteFile = 1,     // a local file whose deletion failed
    BlockedDeleteFolder = 2,   // a local folder whose deletion failed
    BlockedUploadFile = 3,     // a local file whose upload failed
    BlockedUploadCapacity = 4, // a local file not uploaded: the account is full
    BlockedDownload404 = 5,    // a remote file the service answered "not found" for
    BlockedDownload = 6,       // a remote file whose download failed
    BlockMissingDRoot = 7,     // a download whose sync root is missing
    BlockWriteLock = 8,        // a local file held by a write lock
    BlockMissingURoot = 9,     // an upload whose sync root is missing
    BlockNoSpaceOnDevice = 10, // a download refused for lack of local disk space
};

// The type of an exact, case-sensitive type name; InvalidBat for any other text.
int blockTypeFromName(const QString &name);
// The name of types 1 to 10; "InvalidBat" for any other number.
QString blockTypeName(int type);

// One sync operation that failed for a reason a later attempt may clear,
// as the block index keeps it, stores it (one row of mwt_blockingevents) and
// retries it. A plain value, usable on any thread. Copies share the download
// record (file()); a copy counts as valid whatever the original was, since
// validity only tells whether a stored row named a known type.
//
// The path is the file's remote path for the download types (5, 6, 10) and
// a local path inside the sync folder for every other type.
//
// A delete block also keeps a snapshot of the item it is to delete, taken
// when it is blocked: the size and modification time of a file, or the
// names the sync database knows below a folder (deleteattempt.h). A retry
// deletes only what still matches it.
class Block
{
public:
    // Not valid, type InvalidBat (what a metatype needs).
    Block() = default;
    // A new block: valid, no attempt yet, not stored (id -1), not ongoing.
    Block(int type,
          const QString &path,
          std::shared_ptr<SyncManagerMessage::SyncFile> file = nullptr);
    // A block read from a row of mwt_blockingevents: valid unless the type
    // name is unknown; columns the row lacks keep a new block's values.
    static Block fromRecord(const QSqlRecord &row);

    Block(const Block &other);
    Block &operator=(const Block &other);

    bool isValid() const { return m_valid; }
    int type() const { return m_type; }
    const QString &path() const { return m_path; }
    qint64 id() const { return m_id; }
    qint32 attempts() const { return m_attempts; }
    // Seconds since 1970 (UTC); 0: never attempted.
    qint64 lastAttempt() const { return m_lastAttempt; }
    bool isOngoing() const { return m_ongoing; }
    const std::shared_ptr<SyncManagerMessage::SyncFile> &file() const { return m_file; }
    // Nothing sets it; kept for the record's layout.
    const QString &secondText() const { return m_secondText; }
    // The failure a download block was made for; not stored.
    const QString &errorText() const { return m_errorText; }
    // The delete block's snapshot (mwc_odata); empty when none was taken.
    const QString &snapshot() const { return m_snapshot; }

    void setId(qint64 id) { m_id = id; }
    void setPath(const QString &path) { m_path = path; }
    void setOngoing(bool ongoing) { m_ongoing = ongoing; }
    // Replaces the download record (this block lets go of the previous one).
    void setFile(std::shared_ptr<SyncManagerMessage::SyncFile> file) { m_file = std::move(file); }
    void setErrorText(const QString &text) { m_errorText = text; }
    void setSnapshot(const QString &snapshot) { m_snapshot = snapshot; }

    // Type groups.
    bool isDelete() const { return m_type == BlockedDeleteFile || m_type == BlockedDeleteFolder; }
    bool isUploadFile() const { return m_type == BlockedUploadFile; }
    bool isUploadCapacity() const { return m_type == BlockedUploadCapacity; }
    bool isDownload() const
    {
        return m_type == BlockedDownload404 || m_type == BlockedDownload
               || m_type == BlockNoSpaceOnDevice;
    }
    bool isMissingRoot() const
    {
        return m_type == BlockMissingDRoot || m_type == BlockMissingURoot;
    }

    // Same type and same path (letter case counts).
    bool operator==(const Block &other) const;

    // One more attempt, made at nowSecs.
    void recordAttempt(qint64 nowSecs = current_secs_since_epoch());
    // -1 when never attempted.
    qint64 secondsSinceLastAttempt(qint64 nowSecs = current_secs_since_epoch()) const;
    // Whether this block blocks work on the path: a delete-folder block its
    // folder and everything inside it, the delete-file, upload, capacity and
    // download-failure blocks (types 1, 3 to 6) their path, others nothing.
    bool matches(const QString &path) const;
    // The description log lines and the front object use.
    QString toString(qint64 nowSecs = current_secs_since_epoch()) const;

private:
    bool m_valid = false;
    qint32 m_attempts = 0;
    qint64 m_lastAttempt = 0;
    qint64 m_id = -1;
    QString m_path;
    QString m_secondText;
    QString m_errorText;
    int m_type = InvalidBat;
    bool m_ongoing = false;
    std::shared_ptr<SyncManagerMessage::SyncFile> m_file;
    QString m_snapshot;
};

// Adds one block of the type to its counter (type 0 counts nowhere).
void countBlock(BlockState &state, int type);

// Registers "MSync::Block" and "std::shared_ptr<MSync::BlockState>" for
// queued signals; calling it again is harmless.
void registerBlockMetaTypes();

} // namespace MSync

Q_DECLARE_METATYPE(MSync::Block)
