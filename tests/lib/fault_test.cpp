// The library when the system says no: memory that cannot be had and threads that cannot
// start. Every call still returns, with a code (TESMOR_E_NOMEM) or with the answer it gives
// when nothing fails; no exception reaches the caller. Allocations are made to fail by this
// program's own operator new, which the library, linked statically, uses too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/support.h"
#include "tesmor/tesmor.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// Allocations left before one fails; negative: none fails.
long allocations_left = -1;

void* allocate(std::size_t n) {
    if (allocations_left == 0) return nullptr;
    if (allocations_left > 0) --allocations_left;
    return std::malloc(n ? n : 1);
}

}  // namespace

void* operator new(std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using test::bytes;

template <class Record>
Record sized() {
    Record r{};
    r.size = sizeof r;
    return r;
}

// Runs call with the n-th allocation from now failing, for n = 0, 1, ... until a run needs no
// more than it was given; check(result) judges each run. How many runs ended in TESMOR_E_NOMEM.
template <class Call, class Check>
int fail_each_allocation(const Call& call, const Check& check) {
    int nomem = 0;
    for (long n = 0; n < 100000; ++n) {
        allocations_left = n;
        int rc = TESMOR_E_INTERNAL;
        EXPECT_NO_THROW(rc = call()) << "allocation " << n;
        const bool all_given = allocations_left > 0;
        allocations_left = -1;
        nomem += rc == TESMOR_E_NOMEM;
        check(rc);
        if (all_given) break;
    }
    return nomem;
}

const char rows[] =
    "header\t0\t51 5A 51 5A\tFirst\tQZ\tme\tapplication/x-q\n"
    "header\t8\t51 5A 51 5A 51\tSecond\tQZ\tme\tapplication/x-q\n"
    "tail\t6\t51 5A 51\tThird\tQZ\tme\tapplication/x-q\n"
    "sfx\t0\t51 5A 51 5A 51 5A\tFourth\tQZ\tme\tapplication/x-q\n";

TEST(OutOfMemory, SignatureSetsAreAllOrNothing) {
    tesmor_signatures* s = nullptr;
    allocations_left = 0;
    EXPECT_EQ(tesmor_signatures_new(&s), TESMOR_E_NOMEM);
    allocations_left = -1;
    ASSERT_EQ(tesmor_signatures_new(&s), TESMOR_OK);
    const int nomem = fail_each_allocation(
        [&] { return tesmor_signatures_parse(s, "mine.sig", rows, sizeof rows - 1, nullptr, nullptr); },
        [&](int rc) {
            EXPECT_TRUE(rc == TESMOR_OK || rc == TESMOR_E_NOMEM) << tesmor_strerror(rc);
            EXPECT_EQ(tesmor_signatures_count(s), rc == TESMOR_OK ? 4u : 0u) << "no row added by a failed load";
            if (rc == TESMOR_OK) {
                tesmor_signatures_free(s);
                s = nullptr;
                ASSERT_EQ(tesmor_signatures_new(&s), TESMOR_OK);
            }
        });
    EXPECT_GT(nomem, 5);
    tesmor_match m = sized<tesmor_match>();
    ASSERT_EQ(tesmor_signatures_parse(s, "mine.sig", rows, sizeof rows - 1, nullptr, nullptr), TESMOR_OK);
    ASSERT_EQ(tesmor_identify_buffer_with("QZQZ", 4, 0, s, &m), TESMOR_OK);
    EXPECT_STREQ(m.type, "First");
    tesmor_signatures_free(s);
}

// A file of `noise` bytes that look random, then the fixtures' ZIP archive, which the
// converter's search finds at offset `noise` (with more than one thread, for such a size);
// empty when there is no such archive here.
std::string noise_then_zip(const std::string& name, std::size_t noise) {
    bytes d(noise);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    const bytes zip = test::read_file(std::string(TESMOR_FIXTURES) + "/zip.zip");
    if (zip.empty()) return {};
    d.insert(d.end(), zip.begin(), zip.end());
    return test::native_path(test::write_file(name, d));
}

TEST(OutOfMemory, EntropyAndTheConverterReturnACode) {
    const std::string path = noise_then_zip("large.bin", 3 << 20);
    if (path.empty()) GTEST_SKIP() << "no zip here";

    tesmor_entropy whole = sized<tesmor_entropy>();
    ASSERT_EQ(tesmor_entropy_path(path.c_str(), 4, 0, nullptr, nullptr, &whole), TESMOR_OK);
    int nomem = fail_each_allocation(
        [&] {
            tesmor_entropy e = sized<tesmor_entropy>();
            const int rc = tesmor_entropy_path(path.c_str(), 4, 65536, [](void*, uint64_t, uint64_t, double) {}, nullptr, &e);
            if (rc == TESMOR_OK) {
                EXPECT_EQ(e.entropy, whole.entropy);
            }
            return rc;
        },
        [](int rc) { EXPECT_TRUE(rc == TESMOR_OK || rc == TESMOR_E_NOMEM) << tesmor_strerror(rc); });
    EXPECT_GT(nomem, 0);

    nomem = fail_each_allocation(
        [&] {
            tesmor_carve_hit h = sized<tesmor_carve_hit>();
            const int rc = tesmor_carve_search(path.c_str(), 0, 4, &h);
            if (rc == TESMOR_OK) {
                EXPECT_EQ(h.offset, 3u << 20);
            }
            return rc;
        },
        [](int rc) { EXPECT_TRUE(rc == TESMOR_OK || rc == TESMOR_E_NOMEM) << tesmor_strerror(rc); });
    EXPECT_GT(nomem, 0);
}

#ifndef _WIN32
// In a child limited to the threads it has (RLIMIT_NPROC; root first becomes nobody, whom the
// limit binds), the calls that share work out between threads do it all on the calling one.
TEST(ThreadLimit, WorkThatCannotGetThreadsRunsOnTheCallingThread) {
    const std::string path = noise_then_zip("threads.bin", 5 << 20);
    if (path.empty()) GTEST_SKIP() << "no zip here";
    tesmor_entropy expected = sized<tesmor_entropy>();
    ASSERT_EQ(tesmor_entropy_path(path.c_str(), 1, 0, nullptr, nullptr, &expected), TESMOR_OK);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit one{1, 1};
        if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(3);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        try {
            std::thread([] {}).join();
            _exit(3);   // threads still start: nothing to show here
        } catch (const std::system_error&) {
        }
        try {
            tesmor_entropy e = sized<tesmor_entropy>();
            if (tesmor_entropy_path(path.c_str(), 4, 0, nullptr, nullptr, &e) != TESMOR_OK || e.entropy != expected.entropy)
                _exit(1);
            tesmor_carve_hit h = sized<tesmor_carve_hit>();
            if (tesmor_carve_search(path.c_str(), 0, 4, &h) != TESMOR_OK || h.offset != 5u << 20) _exit(2);
        } catch (...) {
            _exit(4);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "threads cannot be limited here";
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: entropy, 2: the converter's search gave another answer, 4: an exception";
}
#endif

}  // namespace
