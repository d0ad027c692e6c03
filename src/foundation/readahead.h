#pragma once

#include "foundation/platform/crashhandler.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

// Does one piece of work (a folder's listing) for each key a walk of a tree
// is coming to, on threads of its own, so that the walk works on one result
// while the next ones are made: a walk of an unchanged tree does little more
// than wait for listings. Keys are taken up in the order they are added, at
// most `window` ahead of the walk; a piece of work started while the walk is
// at least half a window behind is told so (it has time to do some of the
// walk's own work too). Used by one thread, the walk's.
//
// The destructor does not wait: a piece of work under way (a listing stuck on
// a hung network mount) finishes on its own thread, which then ends. So the
// work and what it reads belong to the work itself (captured by value or
// shared ownership, never borrowed from the walk), and its result is dropped.
// With no thread to be had, take() finds nothing and the walk does every
// piece itself.
template<class Key, class Result>
class ReadAhead
{
public:
    // (the key, whether the walk is well behind)
    using Work = std::function<Result(const Key &, bool)>;

    ReadAhead(Work work, size_t window, size_t threads)
        : m_shared(std::make_shared<Shared>(std::move(work), window < 2 ? 2 : window))
    {
        try {
            for (size_t i = 0; i < threads; ++i) {
                std::thread(&ReadAhead::run, m_shared).detach();
                ++m_threads;
            }
        } catch (const std::system_error &) {
            // Fewer threads to be had.
        }
    }

    ~ReadAhead()
    {
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->stop = true;
            m_shared->items.clear();
        }
        m_shared->changed.notify_all();
    }

    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // Queues `key` to be worked on after those added before.
    void add(const Key &key)
    {
        if (m_threads == 0)
            return;
        Shared &shared = *m_shared;
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            // A thread waits for work only when every key is taken up.
            wake = shared.started == shared.items.size() && shared.started < shared.window;
            auto item = std::make_shared<Item>();
            item->key = key;
            shared.items.push_back(std::move(item));
        }
        if (wake)
            shared.changed.notify_all();
    }

    // The result for `key`, once it is there: false when `key` was not
    // added or not started yet (the caller does the work itself). Results
    // for keys added before it and not taken are dropped: the walk skipped
    // them (a piece of work under way for one of them is not waited for).
    bool take(const Key &key, Result *result)
    {
        Shared &shared = *m_shared;
        std::unique_lock<std::mutex> lock(shared.mutex);
        bool wake = false;
        bool taken = false;
        while (!shared.items.empty()) {
            const std::shared_ptr<Item> front = shared.items.front();
            const bool started = shared.started > 0;
            const bool match = front->key == key;
            if (match && started) {
                // The thread that works on it holds the item too.
                shared.changed.wait(lock, [&front] { return front->done; });
                *result = std::move(front->result);
                taken = true;
            }
            shared.items.pop_front();
            // The threads wait for room only with a full window; woken when
            // half of it is free, they do several pieces in one go.
            if (started && shared.started-- == shared.window / 2 + 1)
                wake = true;
            // Not started yet: the caller does it rather than wait.
            if (match)
                break;
        }
        lock.unlock();
        if (wake)
            shared.changed.notify_all();
        return taken;
    }

private:
    struct Item
    {
        Key key;
        bool done = false;
        Result result;
    };

    // What the threads share with the owner; the last of them to go frees it.
    struct Shared
    {
        Shared(Work w, size_t windowSize)
            : work(std::move(w))
            , window(windowSize)
        {}
        const Work work;
        const size_t window;
        std::mutex mutex; // guards items, started and stop
        std::condition_variable changed;
        // Oldest first; the started ones before the others.
        std::deque<std::shared_ptr<Item>> items;
        size_t started = 0; // items at the front that are done or under way
        bool stop = false;
    };

    static void run(std::shared_ptr<Shared> shared)
    {
        install_thread_crash_stack();
        std::unique_lock<std::mutex> lock(shared->mutex);
        for (;;) {
            shared->changed.wait(lock, [&shared] {
                return shared->stop
                       || (shared->started < shared->items.size()
                           && shared->started < shared->window);
            });
            if (shared->stop)
                return;
            // Items are taken up in order; this thread holds its own while it
            // works on it, whatever the walk drops meanwhile.
            const std::shared_ptr<Item> item = shared->items[shared->started];
            const bool ahead = shared->started >= shared->window / 2;
            ++shared->started;
            lock.unlock();
            Result result = shared->work(item->key, ahead);
            lock.lock();
            if (shared->stop)
                return;
            item->result = std::move(result);
            item->done = true;
            shared->changed.notify_all();
        }
    }

    std::shared_ptr<Shared> m_shared;
    size_t m_threads = 0;
};
