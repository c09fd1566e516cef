// The worked examples of the guide's "Adding a format": the Zoo check (engine/formats/zoo.cpp,
// listed) on headers written from zoo's published layout (Debian has no zoo to make one), and
// the OSGi analyzer (docs/examples), compiled as it stands and run without being listed, so that
// no answer of the program changes, on a bundle Apache built (Debian's commons-cli jar).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "engine/analyzers/analyze.h"
#include "engine/formats/checks.h"
#include "engine/tables.h"
#include "tests/support.h"

extern const format_check zoo_check;
extern const family_info osgi_family;
extern const analyzer_set osgi_analyzers;

namespace {

using test::bytes;

// A Zoo archive's header and a first entry's tag where the header says.
bytes zoo_archive(std::uint32_t first, std::uint32_t negated, std::uint32_t entry_tag) {
    bytes b(64, 0);
    std::memcpy(b.data(), "ZOO 2.10 Archive.\x1A", 18);
    const auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(20, 0xFDC4A7DC);
    put(24, first);
    put(28, negated);
    b[32] = 2;
    if (first + 4 <= b.size()) put(first, entry_tag);
    return b;
}

confidence zoo_level(const bytes& b) {
    std::vector<unsigned char> work(sfx_window);
    confidence level{};
    EXPECT_EQ(run_check(zoo_check, test::memory_source(b, static_cast<std::int64_t>(b.size())), 0, work.data(), 0, &level),
              id_result::ok);
    return level;
}

}  // namespace

TEST(GuideExamples, TheZooCheckConfirmsWhatItsLayoutSays) {
    EXPECT_EQ(zoo_level(zoo_archive(34, static_cast<std::uint32_t>(-34), 0xFDC4A7DC)), confidence::high);
    EXPECT_EQ(zoo_level(zoo_archive(34, static_cast<std::uint32_t>(-34), 0)), confidence::medium);
    EXPECT_EQ(zoo_level(zoo_archive(34, 0, 0xFDC4A7DC)), confidence::medium);
    bytes text = zoo_archive(34, static_cast<std::uint32_t>(-34), 0xFDC4A7DC);
    text[20] = 0;
    EXPECT_EQ(zoo_level(text), confidence::low);
    // Its key names the built-in row it confirms.
    const auto rows = rows_of(header_table);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const sig_entry& e) {
        return e.offset == 0 && e.length == 4 && std::equal(e.signature, e.signature + 4, zoo_check.keys[0].bytes.bytes);
    }));
}

TEST(GuideExamples, TheOsgiAnalyzerNamesABundle) {
    // The family takes the place after the vocabulary's last.
    EXPECT_EQ(osgi_family.place, family_count());
    const bytes jar = test::read_file("/usr/share/java/commons-cli.jar");
    if (jar.empty()) GTEST_SKIP() << "commons-cli.jar is not installed (Debian: libcommons-cli-java)";
    const auto work = std::make_unique<detail_work>();
    const byte_source src = test::memory_source(jar, static_cast<std::int64_t>(jar.size()));
    format_reader r(src, unlimited, work->work.view);
    subject s{r, jar.size(), nullptr, nullptr, nullptr, nullptr, &work->work};
    ASSERT_TRUE(list_zip(r, work->work.in, inflate_in_size, &work->zip));
    s.zip = &work->zip;
    ASSERT_EQ(osgi_analyzers.analyzers.size(), 1u);
    detail_result d{};
    ASSERT_TRUE(osgi_analyzers.analyzers[0].run(s, &d));
    ASSERT_EQ(d.family, &osgi_family);
    ASSERT_GE(d.fact_count, 1u);
    EXPECT_STREQ(d.facts[0].key, "name");
    EXPECT_STREQ(d.facts[0].value, "org.apache.commons.cli");
    EXPECT_TRUE(d.version[0] >= '1' && d.version[0] <= '9') << d.version;
    EXPECT_EQ(d.payload_offset, 0u);
}
