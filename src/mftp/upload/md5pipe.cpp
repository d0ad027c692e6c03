/*
 * Hashes chunks in order on a thread started only when a batch is handed over. add() gathers
 * without a lock, flush() queues the batch under the mutex, and run() feeds it to the digest with
 * the mutex released. The caller touches the digest only while no thread exists or after drain()
 * has found the thread idle.
 */
#include "mftp/upload/md5pipe.h"

#include "foundation/platform/crashhandler.h"

#include <QString>

namespace Mftp {

Md5Pipe::Md5Pipe() = default;

Md5Pipe::~Md5Pipe()
{
    {
        // Set under the mutex, so the hashing thread cannot miss it between testing its condition
        // and going to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Md5Pipe::add(const QByteArray &chunk)
{
    if (chunk.isEmpty())
        return;
    m_batch.push_back(chunk);
    m_batchBytes += chunk.size();
    if (m_batchBytes >= BatchBytes)
        flush();
}

void Md5Pipe::flush()
{
    if (m_batch.empty())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_callerWaiting = true;
    // Tested before the batch is counted, so the total may pass the limit by one batch: at 7.5 MiB
    // a batch of 1 MiB still goes in, making 8.5.
    m_done.wait(lock, [this] { return m_waitingBytes < MaxWaitingBytes; });
    m_callerWaiting = false;
    m_waiting.push_back(std::move(m_batch));
    m_waitingBytes += m_batchBytes;
    // A moved-from vector has no specified content; clear() makes it surely empty.
    m_batch.clear();
    m_batchBytes = 0;
    lock.unlock();
    m_work.notify_one();
}

void Md5Pipe::run()
{
    install_thread_crash_stack();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
        if (m_waiting.empty())
            return; // stopping, and nothing is left
        const std::vector<QByteArray> batch = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_busy = true;
        lock.unlock();
        qint64 bytes = 0;
        for (const QByteArray &chunk : batch) {
            m_md5.add(chunk.constData(), chunk.size());
            bytes += chunk.size();
        }
        lock.lock();
        m_busy = false;
        // Subtracted only after hashing, so the batch in work still counts towards the limit.
        m_waitingBytes -= bytes;
        if (m_callerWaiting)
            m_done.notify_all();
    }
}

void Md5Pipe::drain(std::unique_lock<std::mutex> &lock)
{
    m_callerWaiting = true;
    // An empty queue is not enough: the last batch may have left it and still be feeding the
    // digest.
    m_done.wait(lock, [this] { return m_waiting.empty() && !m_busy; });
    m_callerWaiting = false;
}

QString Md5Pipe::hexResult()
{
    // Everything in the one batch and no thread yet (a small file): hashed
    // here, far cheaper than starting a thread and waiting for it to run.
    if (!m_thread.joinable()) {
        for (const QByteArray &chunk : m_batch)
            m_md5.add(chunk.constData(), chunk.size());
        m_batch.clear();
        m_batchBytes = 0;
        return m_md5.hexResult();
    }
    flush();
    std::unique_lock<std::mutex> lock(m_mutex);
    drain(lock);
    return m_md5.hexResult();
}

void Md5Pipe::reset()
{
    m_batch.clear();
    m_batchBytes = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    drain(lock);
    m_md5.reset();
}

} // namespace Mftp
