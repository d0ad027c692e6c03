/*
 * Implements the record of a failed sync operation: its conversion from a database row, its
 * attempt bookkeeping, the test of whether it holds up work on a path, and its log text. The
 * numeric type steers nearly all of this, through switches and through a name table that links the
 * numbers to the names stored in the database. Callers pass the current time in seconds, so
 * attempts and ages must be measured on the same clock.
 */
#include "sync/core/blocks/block.h"

#include "foundation/filesystem.h"
#include "sync/core/records/rowcolumn.h"

#include <QDebug>

#include <array>

namespace MSync {

namespace {

// Indexed by BlockType, so the order must follow the enum: entry 4 is the name of
// BlockedUploadCapacity. The names are also the stored form; after a renaming, existing rows would
// be read as InvalidBat.
const std::array<const char *, 11> kTypeNames = {
    "InvalidBat",
    "BlockedDeleteFile",
    "BlockedDeleteFolder",
    "BlockedUploadFile",
    "BlockedUploadCapacity",
    "BlockedDownload404",
    "BlockedDownload",
    "BlockMissingDRoot",
    "BlockWriteLock",
    "BlockMissingURoot",
    "BlockNoSpaceOnDevice",
};

// The description's text of the types retried in batches: %1 path, %2 attempts.
const char *attemptText(int type, bool ongoing)
{
    switch (type) {
    case BlockedUploadFile:
        return ongoing ? "Upload file %1 - Attempt %2 ongoing"
                       : "Upload file %1 - Attempted %2 times";
    case BlockedUploadCapacity:
        return ongoing ? "Capacity missing file %1 - Attempt %2 ongoing"
                       : "Capacity missing file %1 - Attempted %2 times";
    case BlockedDownload404:
        return ongoing ? "Download 404 file %1 - Attempt %2 ongoing"
                       : "Download 404 file %1 - Attempted %2 times";
    case BlockedDownload:
        return ongoing ? "Download file %1 - Attempt %2 ongoing"
                       : "Download file %1 - Attempted %2 times";
    case BlockMissingDRoot:
        return ongoing ? "Download root missing file %1 - Attempt %2 ongoing"
                       : "Download root missing file %1 - Attempted %2 times";
    case BlockMissingURoot:
        return ongoing ? "Upload root missing file %1 - Attempt %2 ongoing"
                       : "Upload root missing file %1 - Attempted %2 times";
    case BlockNoSpaceOnDevice:
        return ongoing ? "Download space fail %1 - Attempt %2 ongoing"
                       : "Download space fail %1 - Attempted %2 times";
    // The delete types, BlockWriteLock and InvalidBat end here. toString deals with deletes before
    // it asks, and turns the null pointer into its fallback text.
    default:
        return nullptr;
    }
}

} // namespace

int blockTypeFromName(const QString &name)
{
    // The search skips entry 0, since a stored "InvalidBat" gives the same result as an unknown
    // name.
    for (int type = 1; type < int(kTypeNames.size()); ++type) {
        if (name == QLatin1String(kTypeNames[type]))
            return type;
    }
    return InvalidBat;
}

QString blockTypeName(int type)
{
    // std::array does not check its index, so a number outside 1 to 10 must be caught before the
    // lookup.
    if (type < 1 || type >= int(kTypeNames.size()))
        return QLatin1String(kTypeNames[InvalidBat]);
    return QLatin1String(kTypeNames[type]);
}

Block::Block(int type, const QString &path, std::shared_ptr<SyncManagerMessage::SyncFile> file)
    : m_valid(true)
    , m_path(path)
    , m_type(type)
    , m_file(std::move(file))
{}

Block Block::fromRecord(const QSqlRecord &row)
{
    // Starts from a new block without a known type and overwrites it column by column. The ongoing
    // flag, error text and download record are not read from the row and keep their initial
    // values.
    Block block(InvalidBat, QString());
    withColumn(row, "mwc_id", [&](const QVariant &v) { block.m_id = v.toLongLong(); });
    withColumn(row, "mwc_type", [&](const QVariant &v) {
        // Type and validity are set together, so that an unknown name marks the block as not
        // valid.
        block.m_type = blockTypeFromName(v.toString());
        block.m_valid = block.m_type != InvalidBat;
    });
    withColumn(row, "mwc_path", [&](const QVariant &v) { block.m_path = v.toString(); });
    withColumn(row, "mwc_attempts", [&](const QVariant &v) { block.m_attempts = v.toInt(); });
    withColumn(row, "mwc_lastattempt", [&](const QVariant &v) {
        block.m_lastAttempt = v.toLongLong();
    });
    withColumn(row, "mwc_odata", [&](const QVariant &v) { block.m_snapshot = v.toString(); });
    return block;
}

// Written out because validity is set to true instead of being copied. A new field needs a line
// here and in the assignment operator, or copies silently lose it.
Block::Block(const Block &other)
    : m_valid(true)
    , m_attempts(other.m_attempts)
    , m_lastAttempt(other.m_lastAttempt)
    , m_id(other.m_id)
    , m_path(other.m_path)
    , m_secondText(other.m_secondText)
    , m_errorText(other.m_errorText)
    , m_type(other.m_type)
    , m_ongoing(other.m_ongoing)
    , m_file(other.m_file)
    , m_snapshot(other.m_snapshot)
{}

Block &Block::operator=(const Block &other)
{
    m_valid = true;
    m_attempts = other.m_attempts;
    m_lastAttempt = other.m_lastAttempt;
    m_id = other.m_id;
    m_path = other.m_path;
    m_secondText = other.m_secondText;
    m_errorText = other.m_errorText;
    m_type = other.m_type;
    m_ongoing = other.m_ongoing;
    m_file = other.m_file;
    m_snapshot = other.m_snapshot;
    return *this;
}

// Id, attempts and snapshot take no part, so a newly made block equals the stored one for the same
// operation.
bool Block::operator==(const Block &other) const
{
    return m_type == other.m_type && m_path == other.m_path;
}

// Changes only this object; saving the new count and time to the database is left to the caller.
void Block::recordAttempt(qint64 nowSecs)
{
    ++m_attempts;
    m_lastAttempt = nowSecs;
}

qint64 Block::secondsSinceLastAttempt(qint64 nowSecs) const
{
    // Without the test for 0, a block never attempted would report the whole time since 1970. With
    // a last attempt at 1000 and nowSecs at 1060, the result is 60.
    return m_lastAttempt == 0 ? -1 : nowSecs - m_lastAttempt;
}

bool Block::matches(const QString &path) const
{
    switch (m_type) {
    case BlockedDeleteFile:
    case BlockedUploadFile:
    case BlockedUploadCapacity:
        return path == m_path;
    case BlockedDeleteFolder:
        // The block's folder is the first argument and the queried path the second: a block on a
        // folder covers a file below it, not the other way round.
        return path == m_path || is_path_inside(m_path, path);
    case BlockedDownload404:
    case BlockedDownload:
        if (path != m_path)
            return false;
        qDebug() << "Blocked download blocks %1" << path;
        return true;
    // Missing roots, lack of disk space and write locks do not hold up work on a path here.
    default:
        return false;
    }
}

QString Block::toString(qint64 nowSecs) const
{
    if (isDelete()) {
        const QString what = m_type == BlockedDeleteFile ? QStringLiteral("Delete file %1")
                                                         : QStringLiteral("Delete folder %1");
        // The last number is an age in seconds, not a time: two attempts, the latest 60 seconds
        // ago, give "Delete file a.txt - Attempts:2 LastAttempt:60". The single arg call keeps a
        // "%2" inside a file name from being filled in.
        if (m_lastAttempt > 0)
            return (what + QStringLiteral(" - Attempts:%2 LastAttempt:%3"))
                .arg(m_path,
                     QString::number(m_attempts),
                     QString::number(secondsSinceLastAttempt(nowSecs)));
        return (what + QStringLiteral(" - Not attempted yet")).arg(m_path);
    }
    const char *text = attemptText(m_type, m_ongoing);
    if (!text)
        return QStringLiteral("NO BLOCK?");
    return QString::fromLatin1(text).arg(m_path, QString::number(m_attempts));
}

// Only adds, so a recount must start from a fresh BlockState. Some types share a counter, and
// write locks are counted although isEmpty ignores them.
void countBlock(BlockState &state, int type)
{
    switch (type) {
    case BlockedDeleteFile:
        ++state.deleteFiles;
        break;
    case BlockedDeleteFolder:
        ++state.deleteFolders;
        break;
    case BlockedUploadFile:
        ++state.uploads;
        break;
    case BlockedUploadCapacity:
        ++state.capacity;
        break;
    case BlockedDownload404:
    case BlockNoSpaceOnDevice:
        ++state.failedDownloads;
        break;
    case BlockedDownload:
        ++state.downloads;
        break;
    case BlockMissingDRoot:
    case BlockMissingURoot:
        ++state.missingRoots;
        break;
    case BlockWriteLock:
        ++state.writeLocks;
        break;
    default:
        break;
    }
}

// Qt copies the arguments of a queued signal by their registered type, so this must run before the
// first such signal is sent.
void registerBlockMetaTypes()
{
    qRegisterMetaType<MSync::Block>("MSync::Block");
    qRegisterMetaType<std::shared_ptr<MSync::BlockState>>("std::shared_ptr<MSync::BlockState>");
}

} // namespace MSync
