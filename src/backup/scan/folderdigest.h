#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QString>

class QDateTime;

namespace Scan {

// The change digest of one folder: MD5 over a big-endian Qt data stream that
// holds the folder's own name and then, entry by entry, each entry's name
// and, for a file, its creation and modification times and size. The scan
// database keeps its lower-case hex text in the folder's row; a scan that
// computes the same digest again knows the folder is unchanged. The stream
// version is pinned, so a digest stays equal across library versions, and
// the migration of an older client's database writes the very same bytes.
//
// One digest per folder, built and finished on one thread.
class FolderDigest
{
public:
    explicit FolderDigest(const QString &folderName);
    FolderDigest(const FolderDigest &) = delete;
    FolderDigest &operator=(const FolderDigest &) = delete;

    // A sub-folder, or an entry of another kind: its name only.
    void addFolder(const QString &name);
    // A file as the tree scan and the migration write it: times as 32-bit
    // integers (seconds since 1970 UTC).
    void addFile(const QString &name, quint32 created, quint32 modified, qint64 size);
    // A file as the folder scan writes it: times in the stream's own
    // date-time encoding.
    void addFile(const QString &name,
                 const QDateTime &created,
                 const QDateTime &modified,
                 qint64 size);
    // For writers that serialise their own records into the digest.
    QDataStream &stream() { return m_stream; }

    // The 16 raw MD5 bytes of what was written so far.
    QByteArray result() const;
    // The 32 lower-case hexadecimal characters the database stores.
    QByteArray hex() const { return result().toHex(); }

private:
    QByteArray m_bytes;
    QDataStream m_stream;
};

} // namespace Scan
