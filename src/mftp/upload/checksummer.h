#pragma once

#include "foundation/error.h"
#include "mftp/upload/md5.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

class QThread;

namespace Mftp {

// One checksum job: the file and what it looked like when the job was made.
// Made and deleted by a Checksummer; crosses to its worker as a pointer.
struct ChecksumRequest
{
    ChecksumRequest() = default;
    ~ChecksumRequest();
    ChecksumRequest(const ChecksumRequest &) = delete;
    ChecksumRequest &operator=(const ChecksumRequest &) = delete;

    int id = 0;
    QString path;
    uint modified = 0; // last-modified time, whole seconds since 1970 (UTC)
    qint64 size = 0;
    // The open file to read in place of opening path (a duplicate the
    // request owns), and whose facts are checked; -1: path is opened.
    int fd = -1;
};

// The outcome of a checksum job. The checksum is the lower-case hexadecimal
// MD5 of the bytes read; empty when the job failed before reading or was
// cancelled. A file that changed while it was read still carries one.
struct ChecksumResult
{
    int id = 0;
    Error error;
    QString checksum;
};

// The worker of a checksum service: checksums one file per request on the
// thread it was moved to, and checks that the file did not change before or
// while it was read. Reports progress after every 64 KiB read and exactly one
// completion per request. A Checksummer drives one; the request stays owned
// by whoever made it.
class ChecksumThread : public QObject
{
    Q_OBJECT

public:
    // Bytes per read, and so per progress report.
    static constexpr qint64 ReadSize = 64 * 1024;

    // Any thread: the job with this id stops at its next read (its
    // completion says Cancelled). Ids are never reused, so a cancel that
    // arrives after its job ended harms nothing.
    void cancel(int id) { m_cancelId.store(id); }

signals:
    void progress(Mftp::ChecksumRequest *r, qint64 progress, qint64 total);
    void completed(Mftp::ChecksumRequest *r, Error e, QString result);

public slots:
    void startChecksumming(Mftp::ChecksumRequest *r);

private:
    // True once when a cancel for this job is pending, which it clears.
    bool takeCancel(int id);

    std::atomic<int> m_cancelId{0};
    Md5 m_md5;
    std::vector<char> m_buffer;
};

// A checksum service: MD5 checksums of files, one at a time and in the order
// they were added, on a worker thread of its own ("Checksum"). Jobs are
// numbered from 2; a job's result goes to its callback when it has one, else
// to completed. Jobs can be cancelled by path, queued or running.
//
// Lives on its owner's thread, where add and cancel are called and where
// started, progress, completed and the callbacks arrive. Each user makes its
// own; the request layer's set-up makes the process-wide one
// (Mftp::initialize), which lives until the process ends. Destroying a
// service cancels its running job and stops its thread; jobs it still held
// are dropped without a result.
class Checksummer : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(Mftp::ChecksumResult)>;

    Checksummer();
    ~Checksummer() override;

    // Queues a checksum of the file; the id of the job.
    int add(const QString &path);
    // The same, with the result handed to the callback instead of completed.
    int add(const QString &path, Callback callback);
    // The same, reading the file open as fd (borrowed; a duplicate is kept)
    // rather than opening path, which only names the job.
    int add(const QString &path, int fd, Callback callback);
    // Cancels the running or else the first queued job of this path; code 9
    // (DoesNotExist) when there is none.
    Error cancel(const QString &path);

    QThread *workerThread() const { return m_thread; }
    // The worker, which lives on workerThread(): for connecting to its
    // signals, not for calling it.
    ChecksumThread *worker() const { return m_worker; }

signals:
    void startchecksumming(Mftp::ChecksumRequest *req);
    void started(QString path, int id);
    void progress(int id, qint64 progress, qint64 total);
    void completed(int id, Mftp::ChecksumResult result);

public slots:
    void progresschecksum(Mftp::ChecksumRequest *r, qint64 sofar, qint64 total);
    void completedchecksum(Mftp::ChecksumRequest *r, Error e, QString result);

private:
    int enqueue(const QString &path, int fd, Callback callback);
    // Starts the first queued job when none runs.
    void startNext();
    // Announces a job that just entered the running table (mutex not held).
    void announce(ChecksumRequest *request);

    ChecksumThread *m_worker;
    QThread *m_thread;
    QMutex m_mutex; // guards the members below
    int m_lastId = 1;
    int m_workerId = 0; // the job handed to the worker, 0 when none
    QList<ChecksumRequest *> m_queue;
    QHash<int, ChecksumRequest *> m_running;
    QHash<int, Callback> m_callbacks;
};

} // namespace Mftp

Q_DECLARE_METATYPE(Mftp::ChecksumRequest *)
Q_DECLARE_METATYPE(Mftp::ChecksumResult)
