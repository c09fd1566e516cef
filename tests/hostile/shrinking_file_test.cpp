// A file that shrinks between the size query and the read: the bytes that are gone read as
// zeros, never as what an earlier identification left in the work buffer.
#include <gtest/gtest.h>

#include "support.h"

namespace {

using test::bytes;

// Reports its full size once, then holds only its first `after` bytes.
struct shrinking_file {
    bytes data;
    std::size_t after;
    bool asked = false;
};

std::int64_t shrinking_size(void* ctx) {
    auto* f = static_cast<shrinking_file*>(ctx);
    const auto size = static_cast<std::int64_t>(f->data.size());
    if (!f->asked) f->asked = true, f->data.resize(f->after);
    return size;
}

std::size_t shrinking_read(void* ctx, std::uint64_t offset, unsigned char* buf, std::size_t n) {
    test::memory_file m{&static_cast<shrinking_file*>(ctx)->data, 0};
    return test::memory_read_at(&m, offset, buf, n);
}

bytes executable_with_rar_at(std::size_t size, std::size_t at) {
    bytes b(size, 0);
    b[0] = 'M', b[1] = 'Z';
    b[at] = 'R', b[at + 1] = 'a', b[at + 2] = 'r', b[at + 3] = '!';
    return b;
}

TEST(ShrinkingFile, LostBytesReadAsZerosNotAsStaleData) {
    std::vector<unsigned char> work(sfx_window);
    id_match m{};
    // An earlier file leaves a RAR SFX signature at 60000 in the shared work buffer.
    const bytes earlier = executable_with_rar_at(100000, 60000);
    test::memory_file e{&earlier, static_cast<std::int64_t>(earlier.size())};
    identify_source({&e, test::memory_size, test::memory_read_at}, 0, work.data(), &m);
    ASSERT_STREQ(m.info.name, "RAR SFX");

    struct {
        std::size_t after;
        const char* type;
    } cases[] = {{30000, "-- unknown --"}, {0, "-- unknown --"}, {60004, "RAR SFX"}};
    for (const auto& c : cases) {
        shrinking_file f{executable_with_rar_at(100000, 60000), c.after};
        identify_source({&f, shrinking_size, shrinking_read}, 0, work.data(), &m);
        EXPECT_STREQ(m.info.name, c.type) << "shrunk to " << c.after;
    }
}

TEST(ShrinkingFile, TailOfAShrunkFileIsZeros) {
    // A DWC tail at the end of the reported size, gone by the time the tail is read.
    bytes b(300, ' ');
    b[296] = 0, b[297] = 'D', b[298] = 'W', b[299] = 'C';
    shrinking_file f{b, 200};
    std::vector<unsigned char> work(sfx_window, 0xA5);
    id_match m{};
    identify_source({&f, shrinking_size, shrinking_read}, 0, work.data(), &m);
    EXPECT_STREQ(m.info.name, "-- unknown --");
}

}  // namespace
