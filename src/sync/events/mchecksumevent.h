#pragma once

#include "sync/events/mabstractevent.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <memory>

namespace Mftp {
class Md5;
}

namespace MSync {

// Computes the MD5 of one local file and compares it, without regard to
// letter case, with the checksum expected, and the bytes read with the
// file's size when the read began (type 14). Succeeds only when the whole
// file was read, its byte count is that size and the checksums match.
//
// The file is opened once, from the sync folder without following a link
// below it, and read in blocks of 64 KiB, one block per turn of the event
// loop, so the sync thread goes on with its other work meanwhile and an
// abort lands between two blocks. No nested event loop runs: the event may
// be deleted whenever it is not inside one of its own calls. It always
// completes through a queued eventCompleted, never from inside start().
//
// Made and driven by the conflicted-file event, which deletes it after its
// completion; never queued there. Sync thread only. Log tag "MCHKS".
class MChecksumEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    // Bytes read per block.
    static constexpr qint64 BlockBytes = 65536;
    // Files above this size log their start and their time.
    static constexpr qint64 LoggedBytes = 5242880;
    // Empty reads in a row after which the read gives up, and the wait
    // between two of them.
    static constexpr int ZeroReadLimit = 30;
    static constexpr int ZeroReadWaitMs = 100;

    MChecksumEvent(const QFileInfo &file,
                   const QString &expectedChecksum,
                   QObject *parent = nullptr);
    ~MChecksumEvent() override;

    bool start() override;
    // Sets the aborting flag; the read notices it after its next block and
    // completes with a false result. False: eventCompleted follows.
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return ChecksumEventType; }
    bool isLocal() const override { return true; }
    bool covers(const QString &path) const override { return path == m_path; }
    // The file exists.
    bool mayStart() override;
    MUuid notificationUuid() const override { return MUuid(); }
    bool succeeded() const override { return m_succeeded; }

    // The computed MD5 as lower-case hexadecimal; empty until the whole
    // file was read.
    QString checksum() const { return m_checksum; }
    QString expectedChecksum() const { return m_expectedChecksum; }
    // Bytes read so far.
    qint64 bytesRead() const { return m_bytesRead; }

public slots:
    // Opens the file and queues the first block.
    void startAsync();
    // Closes the file and queues eventCompleted.
    void finishEvent();

private:
    // Reads one block, then queues the next, or waits after an empty read,
    // or ends the read.
    void readBlock();
    // The whole file is read: the size and checksum compared.
    void compare();

    bool m_succeeded = false;
    QFile m_file;
    QString m_checksum;
    QString m_expectedChecksum;
    QFileInfo m_fileInfo;
    QString m_path;

    std::unique_ptr<Mftp::Md5> m_md5;
    QByteArray m_buffer;
    QElapsedTimer m_timer;
    qint64 m_size = 0;
    qint64 m_bytesRead = 0;
    int m_zeroReads = 0;
    bool m_finished = false;
};

} // namespace MSync
