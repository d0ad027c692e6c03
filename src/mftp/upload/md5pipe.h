#pragma once

#include "mftp/upload/md5.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace Mftp {

// An MD5 over a sequence of chunks, computed on a thread of its own while
// the caller goes on (a download hashes what it has written while the next
// chunk arrives). Chunks are shared, not copied, and handed over in batches
// of about 1 MiB, so the two threads meet rarely; the thread starts with the
// first whole batch, so what ends below one is hashed by the caller. At most
// a few MiB wait at a time: add() blocks beyond that, which holds the
// download back instead of growing memory. Used by one thread; the hashing
// thread is its own.
class Md5Pipe
{
public:
    Md5Pipe();
    ~Md5Pipe();
    Md5Pipe(const Md5Pipe &) = delete;
    Md5Pipe &operator=(const Md5Pipe &) = delete;

    void add(const QByteArray &chunk);
    // Waits for every chunk added so far; the digest of all of them as
    // lower-case hexadecimal text. The next add() starts a new digest.
    QString hexResult();
    // Forgets every chunk added so far.
    void reset();

private:
    static constexpr qint64 BatchBytes = 1024 * 1024;
    static constexpr qint64 MaxWaitingBytes = 8 * 1024 * 1024;

    // Hands the batch being gathered to the hashing thread.
    void flush();
    void run();
    // With the mutex held: waits until every added chunk is hashed.
    void drain(std::unique_lock<std::mutex> &lock);

    // Gathered by the caller's thread only, without the lock.
    std::vector<QByteArray> m_batch;
    qint64 m_batchBytes = 0;

    std::mutex m_mutex;             // guards everything below but m_thread
    std::condition_variable m_work; // the hashing thread waits on it
    std::condition_variable m_done; // the caller waits on it
    bool m_callerWaiting = false;
    std::deque<std::vector<QByteArray>> m_waiting;
    qint64 m_waitingBytes = 0;
    bool m_busy = false; // a chunk is being hashed outside the lock
    bool m_stop = false;
    Md5 m_md5;            // fed by the hashing thread, read once it is idle
    std::thread m_thread; // started by the first add
};

} // namespace Mftp
