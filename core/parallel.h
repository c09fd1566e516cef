// Work shared out between threads: how many to start, and one job on each.
#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

// Threads for `bytes` of work: asked for (0: one per processor), but no more than one per
// min_share bytes, below which a thread costs more than it saves, and at least one.
inline unsigned threads_for(unsigned asked, std::uint64_t bytes, std::uint64_t min_share) {
    if (asked == 0) asked = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::clamp<std::uint64_t>(bytes / min_share, 1, asked));
}

// Runs job(k) for k in 0 .. parts - 1, job(0) on this thread and each other on a thread of its
// own; returns once all are done. A job whose thread the system will not start (no memory, a
// limit on threads) runs on this thread after job(0), so the work is done all the same. Jobs
// on other threads must not throw; one here that throws is passed on once the others are done.
template <class Job>
void run_parts(unsigned parts, const Job& job) {
    struct joined {
        std::vector<std::thread> pool;
        ~joined() {
            for (std::thread& t : pool) t.join();
        }
    } started;
    unsigned k = 1;
    try {
        started.pool.reserve(parts - 1);
        for (; k < parts; ++k) started.pool.emplace_back([&job, k] { job(k); });
    } catch (...) {
        // Fewer threads: the rest of the jobs stay with this one.
    }
    job(0u);
    for (; k < parts; ++k) job(k);
}
