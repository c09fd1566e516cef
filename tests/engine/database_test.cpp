// Every row of the database, placed alone where it belongs, is identified as itself;
// the order rules of the tables on overlapping signatures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support.h"
#include "engine/tables.h"

using test::bytes;
using test::identify_bytes;

namespace {

bytes signature_of(const sig_entry& e) {
    bytes b(e.length);
    for (std::size_t k = 0; k < e.length; ++k) b[k] = sig_byte(e, k);
    return b;
}

void place(bytes& file, std::size_t at, const sig_entry& e) {
    const bytes s = signature_of(e);
    std::copy(s.begin(), s.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

void expect_row(const id_match& m, const sig_entry& e, sig_table table, int row, std::uint64_t offset) {
    EXPECT_STREQ(m.info.name, e.name);
    EXPECT_STREQ(m.info.extension, e.extension);
    EXPECT_STREQ(m.info.credit, e.credit);
    EXPECT_EQ(m.table, table);
    EXPECT_EQ(m.row, row);
    EXPECT_EQ(m.offset, offset);
}

TEST(Database, EveryHeaderRowIsFoundAlone) {
    for (std::size_t i = 0; i < header_rows; ++i) {
        const sig_entry& e = header_table[i];
        SCOPED_TRACE(std::to_string(i + 1) + " " + e.name);
        bytes file(400, 0);
        place(file, e.offset, e);
        expect_row(identify_bytes(file), e, sig_table::header, static_cast<int>(i + 1), e.offset);
    }
}

TEST(Database, EveryTailRowIsFoundAlone) {
    for (std::size_t i = 0; i < tail_rows; ++i) {
        const sig_entry& e = tail_table[i];
        SCOPED_TRACE(e.name);
        bytes file(400, 0);
        place(file, file.size() - tail_window + e.offset, e);
        expect_row(identify_bytes(file), e, sig_table::tail, static_cast<int>(i + 1), file.size() - tail_window + e.offset);
    }
}

TEST(Database, EverySfxRowIsFoundAloneInAnExecutable) {
    for (std::size_t i = 0; i < sfx_rows; ++i) {
        const sig_entry& e = sfx_table[i];
        SCOPED_TRACE(e.name);
        bytes file(3000, 0);
        file[0] = 'M';
        file[1] = 'Z';
        place(file, 1234, e);
        expect_row(identify_bytes(file), e, sig_table::sfx, static_cast<int>(i + 1), 1234);
    }
}

// The rows named here carry no known author.
TEST(Database, UnknownCreditsWhereTheFormatHasNoKnownAuthor) {
    const char* unknown[] = {"IIComp (InstallIt)", "PC/3270", "BGA", "UUE/XXE Encode", "MIME Encode (Base 64)", "BlakHole",
                             "BAG", "FIZ", "NPACK", "Pack Magic", "OWS", "TOP4", "WIC", "SAPCAR", "Diskmasher (DMS)",
                             "PUCrunch", "DRY", "AAX", "LZX", "PowerPacker", "EPC", "Perfect Finishing Touch", "Terse",
                             "BatComp (4DOS)"};
    auto check = [&](const sig_entry& e) {
        for (const char* name : unknown)
            if (std::string(e.name) == name) {
                EXPECT_STREQ(e.credit, "-- unknown --") << name;
            }
    };
    for (std::size_t i = 0; i < header_rows; ++i) check(header_table[i]);
    for (std::size_t i = 0; i < tail_rows; ++i) check(tail_table[i]);
    EXPECT_STRNE(header_table[0].credit, "-- unknown --");
}

// Our own programs and libraries carry every table; none may look like a self-extractor to its
// own search, neither as it looks at executables by default nor searched through as
// --force-sfx --deep searches.
TEST(Database, OwnBinariesAreNotTakenForSelfExtractors) {
    const std::string list = TESMOR_OWN_BINARIES;
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = std::min(list.find('|', start), list.size());
        const std::string path = list.substr(start, end - start);
        start = end + 1;
        const bytes data = test::read_file(test::native_path(path));
        ASSERT_FALSE(data.empty()) << path;
        for (const unsigned flags : {0u, id_force_sfx | id_deep}) {
            const id_match m = identify_bytes(data, flags);
            EXPECT_EQ(m.table, sig_table::none) << path << " with flags " << flags << ": " << m.info.name << " at "
                                                << m.offset;
        }
    }
}

struct order_case {
    const char* what;
    bytes head;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const order_case& c) { return os << c.what; }

class HeaderOrder : public testing::TestWithParam<order_case> {};

TEST_P(HeaderOrder, FirstMatchingRowWins) {
    const order_case& c = GetParam();
    EXPECT_STREQ(identify_bytes(c.head).info.name, c.expected);
}

bytes with(std::initializer_list<unsigned char> start, std::size_t size = 300) {
    bytes b(start);
    b.resize(std::max(size, b.size()), 0x20);
    return b;
}

bytes ace_behind_bzh() {
    bytes b = with({0x42, 0x5A, 0x68});
    const char* ace = "**ACE**";
    std::copy(ace, ace + 7, b.begin() + 7);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderOrder,
    testing::Values(order_case{"bzh", with({0x42, 0x5A, 0x68}), "BZIP-2"},
                    order_case{"bz", with({0x42, 0x5A, 0x41}), "BZIP"},
                    order_case{"arc_plus", with({0x1A, 0x14}), "ARC+"},
                    order_case{"arc", with({0x1A, 0x77}), "ARC"},
                    order_case{"ace_first", ace_behind_bzh(), "ACE"},
                    order_case{"lg_at_0", with({0x4C, 0x47, 0x4C, 0x47}), "ARHANGEL"},
                    order_case{"lg_at_1", with({0x20, 0x4C, 0x47}), "LGETCP"},
                    order_case{"hpack", with({0x48, 0x50, 0x41, 0x4B}), "HPACK"},
                    order_case{"hpa", with({0x48, 0x50, 0x41, 0x20}), "HPA"},
                    order_case{"nrv_before_codec", with({0x00, 0x9E, 0x6E, 0x72, 0x76, 0xFF}), "NRV"},
                    order_case{"codec_at_4", with({0x20, 0x20, 0x20, 0x20, 0x76, 0xFF}), "Codec"},
                    // The byte after a 7-byte file compares as zero.
                    order_case{"bga_short_file", bytes{0x20, 0x20, 0x20, 0x20, 'B', 'Z', '2'}, "BGA"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
