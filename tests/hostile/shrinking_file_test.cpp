// A file that shrinks between the size query and the read: the bytes that are gone read as
// zeros, never as what an earlier identification left in the work buffer.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

using test::bytes;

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
    ASSERT_EQ(identify_source(test::memory_source(earlier, 100000), 0, work.data(), &m), id_result::ok);
    ASSERT_STREQ(m.info.name, "RAR SFX");

    struct {
        std::size_t after;
        const char* type;
    } cases[] = {{30000, "-- unknown --"}, {0, "-- unknown --"}, {60004, "RAR SFX"}};
    for (const auto& c : cases) {
        // The size was taken at 100000 bytes; only `after` of them are still there to read.
        bytes left = executable_with_rar_at(100000, 60000);
        left.resize(c.after);
        ASSERT_EQ(identify_source(test::memory_source(left, 100000), 0, work.data(), &m), id_result::ok);
        EXPECT_STREQ(m.info.name, c.type) << "shrunk to " << c.after;
    }
}

TEST(ShrinkingFile, TailOfAShrunkFileIsZeros) {
    // A DWC tail at the end of the reported size, gone by the time the tail is read.
    bytes b(300, ' ');
    b[296] = 0, b[297] = 'D', b[298] = 'W', b[299] = 'C';
    b.resize(200);
    std::vector<unsigned char> work(sfx_window, 0xA5);
    id_match m{};
    ASSERT_EQ(identify_source(test::memory_source(b, 300), 0, work.data(), &m), id_result::ok);
    EXPECT_STREQ(m.info.name, "-- unknown --");
}

}  // namespace
