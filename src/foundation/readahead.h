#pragma once

#include "foundation/platform/crashhandler.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// Does one piece of work (a folder's listing) for each key a walk of a tree
// is coming to, on threads of its own, so that the walk works on one result
// while the next ones are made: a walk of an unchanged tree does little more
// than wait for listings. Keys are taken up in the order they are added, at
// most `window` ahead of the walk; a piece of work started while the walk is
// at least half a window behind is told so (it has time to do some of the
// walk's own work too). Used by one thread, the walk's; what the work reads
// must outlive this. The destructor waits for the work under way, which ends
// as its system calls end. With no thread to be had, take() finds nothing
// and the walk does every piece itself.
template<class Key, class Result>
class ReadAhead
{
public:
    // (the key, whether the walk is well behind)
    using Work = std::function<Result(const Key &, bool)>;

    ReadAhead(Work work, size_t window, size_t threads)
        : m_work(std::move(work))
        , m_window(window < 2 ? 2 : window)
    {
        m_threads.reserve(threads);
        try {
            for (size_t i = 0; i < threads; ++i)
                m_threads.emplace_back([this] { run(); });
        } catch (const std::system_error &) {
            // Fewer threads to be had.
        }
    }

    ~ReadAhead()
    {
        if (m_threads.empty())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }

    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // Queues `key` to be worked on after those added before.
    void add(const Key &key)
    {
        if (m_threads.empty())
            return;
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A thread waits for work only when every key is taken up.
            wake = m_started == m_items.size() && m_started < m_window;
            Item item;
            item.key = key;
            m_items.push_back(std::move(item));
        }
        if (wake)
            m_changed.notify_all();
    }

    // The result for `key`, once it is there: false when `key` was not
    // added or not started yet (the caller does the work itself). Results
    // for keys added before it and not taken are dropped: the walk skipped
    // them.
    bool take(const Key &key, Result *result)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        bool wake = false;
        bool taken = false;
        // A piece of work under way is waited for, as a thread holds its
        // item.
        while (!m_items.empty()) {
            Item &front = m_items.front();
            const bool started = m_started > 0;
            if (started)
                m_changed.wait(lock, [&front] { return front.done; });
            const bool match = front.key == key;
            if (match && started) {
                *result = std::move(front.result);
                taken = true;
            }
            m_items.pop_front();
            // The threads wait for room only with a full window; woken when
            // half of it is free, they do several pieces in one go.
            if (started && m_started-- == m_window / 2 + 1)
                wake = true;
            // Not started yet: the caller does it rather than wait.
            if (match)
                break;
        }
        lock.unlock();
        if (wake)
            m_changed.notify_all();
        return taken;
    }

private:
    struct Item
    {
        Key key;
        bool done = false;
        Result result;
    };

    void run()
    {
        install_thread_crash_stack();
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] {
                return m_stop || (m_started < m_items.size() && m_started < m_window);
            });
            if (m_stop)
                return;
            // Items are taken up in order and only leave from the front
            // once done: this one stays where it is while it is worked on.
            Item &item = m_items[m_started];
            const bool ahead = m_started >= m_window / 2;
            ++m_started;
            const Key key = item.key;
            lock.unlock();
            Result result = m_work(key, ahead);
            lock.lock();
            item.result = std::move(result);
            item.done = true;
            m_changed.notify_all();
        }
    }

    const Work m_work;
    const size_t m_window;
    std::mutex m_mutex; // guards m_items, m_started and m_stop
    std::condition_variable m_changed;
    std::deque<Item> m_items; // oldest first; the started ones before the others
    size_t m_started = 0;     // items at the front that are done or under way
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};
