// The command line's ordered pool (cli/jobs.h) on its own: results in input order whatever the
// threads finish first, no more items held than its ring, an item asked for while the answer
// before it is still wanted, and the same results when the system starts fewer threads or none.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/jobs.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

struct run_record {
    std::vector<int> emitted;
    std::size_t most_held = 0;   // items taken but not yet emitted, at the most
};

// Items 0 .. count - 1; work squares them after a pause that makes later items finish first.
run_record run(unsigned threads, int count) {
    run_record r;
    std::atomic<int> read{0};
    std::atomic<int> emitted{0};
    run_in_order<int, int>(
        [&](int& item) {
            if (read == count) return false;
            item = read++;
            const std::size_t held = static_cast<std::size_t>(read - emitted);
            if (held > r.most_held) r.most_held = held;
            return true;
        },
        threads,
        [](int& item) {
            if (item % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            return item * item;
        },
        [&](int& result) {
            r.emitted.push_back(result);
            ++emitted;
        },
        [] {});
    return r;
}

bool in_order(const run_record& r, int count) {
    if (r.emitted.size() != static_cast<std::size_t>(count)) return false;
    for (int i = 0; i < count; ++i)
        if (r.emitted[static_cast<std::size_t>(i)] != i * i) return false;
    return true;
}

TEST(Jobs, ResultsComeInInputOrderAndTheRingBoundsWhatIsHeld) {
    for (unsigned threads : {1u, 3u, 8u}) {
        const run_record r = run(threads, 5000);
        EXPECT_TRUE(in_order(r, 5000)) << threads << " threads";
        EXPECT_LE(r.most_held, std::size_t{threads} * 64) << threads << " threads";
    }
    EXPECT_TRUE(run(4, 0).emitted.empty());
}

// Like a list of names written into a pipe by a program that waits for each answer: item n + 1
// exists only once item n is out, after idle() (the flush).
TEST(Jobs, AnItemIsAskedForWhileTheAnswerBeforeItIsWanted) {
    for (unsigned threads : {1u, 4u}) {
        std::mutex m;
        std::condition_variable flushed;
        int answered = 0, out = 0, read = 0;
        run_in_order<int, int>(
            [&](int& item) {
                std::unique_lock<std::mutex> g(m);
                if (!flushed.wait_for(g, std::chrono::seconds(20), [&] { return answered == read; })) return false;
                if (read == 50) return false;
                item = read++;
                return true;
            },
            threads, [](int& item) { return item; },
            [&](int&) {
                std::lock_guard<std::mutex> g(m);
                ++out;
            },
            [&] {
                std::lock_guard<std::mutex> g(m);
                answered = out;
                flushed.notify_all();
            });
        EXPECT_EQ(read, 50) << threads << " threads";
        EXPECT_EQ(out, 50) << threads << " threads";
    }
}

#ifndef _WIN32
// In a child allowed `threads_left` more threads (RLIMIT_NPROC; root first becomes nobody):
// exit 0 when the results still come complete and in order, 3 when the limit cannot be set.
int limited_child(int threads_left) {
    const pid_t child = fork();
    if (child == 0) {
        const rlim_t n = static_cast<rlim_t>(1 + threads_left);
        const rlimit limit{n, n};
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(3);
        try {
            _exit(in_order(run(4, 3000), 3000) ? 0 : 1);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Jobs, FewerThreadsThanAskedForGiveTheSameResults) {
    for (int left : {0, 1, 2}) {
        const int code = limited_child(left);
        if (code == 3) GTEST_SKIP() << "threads cannot be limited here";
        EXPECT_EQ(code, 0) << left << " threads could start (1: wrong results, 2: an exception, 128+: a signal)";
    }
}
#endif

}  // namespace
