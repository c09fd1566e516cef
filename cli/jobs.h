// Work on several threads whose results come out in input order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

// Threads that fit under a limit on the address space (ulimit -v): each takes its stack and
// `holds` bytes of work, within half the limit, the rest left to the program and its library.
// Without a limit, as asked.
inline unsigned threads_within_memory(unsigned asked, std::uint64_t holds) {
#ifndef _WIN32
    rlimit space{}, stack{};
    if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return asked;
    std::uint64_t each = std::uint64_t{8} << 20;   // glibc's stack where none is set
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) each = stack.rlim_cur;
    each += holds;
    return static_cast<unsigned>(std::clamp<std::uint64_t>(space.rlim_cur / 2 / each, 1, std::max(asked, 1u)));
#else
    (void)holds;
    return asked;
#endif
}

// Takes items from next (false: no more) and hands work(item) of each to emit in the order the
// items came, computing them on `threads` threads while this one emits.
//
// A ring of slots holds the items in input order: a reader thread puts item n into slot
// n % size, a worker takes the next item not yet taken and leaves its result in the same slot,
// and this thread emits the slots in turn and frees them. The reader waits while the ring is
// full, so the items and results held at once never pass the ring's size however long the
// input is, and next is asked for an item only when there is room for it (it may read its list
// as the items are needed). idle() runs whenever this thread is about to wait for a result, so
// output can be flushed then and not after every item. A thread the system will not start
// leaves its part to this one: without a reader, it reads, works and emits each item in turn;
// without workers, it works each item it waits for itself. An exception in next, work or emit
// (memory running out) stops every thread: it is thrown here once they have all ended.
template <class Item, class Result>
void run_in_order(const std::function<bool(Item&)>& next, unsigned threads, const std::function<Result(Item&)>& work,
                  const std::function<void(Result&)>& emit, const std::function<void()>& idle) {
    threads = std::max(threads, 1u);
    struct slot {
        Item item;
        Result result;
        bool done = false;
    };
    std::vector<slot> ring(std::size_t{threads} * 64);
    std::size_t read = 0;      // items the reader has put in the ring
    std::size_t taken = 0;     // items handed to workers
    std::size_t emitted = 0;   // results emitted, their slots free again
    bool ended = false;        // next has no more
    bool alone = false;        // no worker started: this thread works each item it waits for
    std::exception_ptr failure;   // the first exception of any thread: every thread stops
    std::mutex lock;           // the counts, ended, failure and the done flags
    std::condition_variable room, queued, finished;

    // Called with the lock held.
    const auto fail = [&](std::exception_ptr e) {
        if (!failure) failure = e;
        room.notify_all();
        queued.notify_all();
        finished.notify_all();
    };

    const auto reader = [&] {
        for (;;) {
            {
                std::unique_lock<std::mutex> g(lock);
                room.wait(g, [&] { return read - emitted < ring.size() || failure; });
                if (failure) return;
            }
            // Slot `read` is nobody else's until read counts it.
            bool more = false;
            std::exception_ptr e;
            try {
                more = next(ring[read % ring.size()].item);
            } catch (...) {
                e = std::current_exception();
            }
            std::lock_guard<std::mutex> g(lock);
            if (e) return fail(e);
            if (!more) {
                ended = true;
                queued.notify_all();
                finished.notify_one();
                return;
            }
            ++read;
            queued.notify_one();
            if (alone) finished.notify_one();
        }
    };
    // The next item not yet taken, or false when there is none and will be none.
    const auto take = [&](std::unique_lock<std::mutex>& g, std::size_t& k) {
        queued.wait(g, [&] { return taken < read || ended || failure; });
        if (taken == read || failure) return false;
        k = taken++;
        return true;
    };
    const auto work_on = [&](std::size_t k) {
        slot& s = ring[k % ring.size()];
        s.result = work(s.item);
    };
    const auto worker = [&] {
        std::unique_lock<std::mutex> g(lock);
        for (std::size_t k; take(g, k);) {
            g.unlock();
            std::exception_ptr e;
            try {
                work_on(k);
            } catch (...) {
                e = std::current_exception();
            }
            g.lock();
            if (e) return fail(e);
            ring[k % ring.size()].done = true;
            if (k == emitted) finished.notify_one();
        }
    };

    std::vector<std::thread> pool;
    try {
        pool.emplace_back(reader);
    } catch (...) {
        for (;;) {
            idle();
            Item item{};
            if (!next(item)) return;
            Result r = work(item);
            emit(r);
        }
    }
    try {
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    } catch (...) {
        // Fewer workers; with none, this thread works too.
    }
    {
        std::lock_guard<std::mutex> g(lock);
        alone = pool.size() == 1;
    }

    try {
        for (;;) {
            std::unique_lock<std::mutex> g(lock);
            slot& s = ring[emitted % ring.size()];
            const auto can_go_on = [&] {
                return s.done || (ended && emitted == read) || (alone && taken < read) || failure;
            };
            if (!can_go_on()) {
                g.unlock();
                idle();
                g.lock();
                finished.wait(g, can_go_on);
            }
            if (failure) break;
            if (!s.done && alone && taken < read) {
                ++taken;
                g.unlock();
                work_on(emitted);
                g.lock();
                s.done = true;
            }
            if (!s.done) break;
            g.unlock();
            emit(s.result);
            s = slot{};
            g.lock();
            ++emitted;
            room.notify_one();
        }
    } catch (...) {
        std::lock_guard<std::mutex> g(lock);
        fail(std::current_exception());
    }
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}
