// The web-search address: which bases are used, and the query percent-encoded as UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "app/search_url.h"

namespace {

struct url_case {
    const char* base;
    const char* type;
    const char* url;
};

const url_case cases[] = {
    {"https://www.google.com", "ZIP", "https://www.google.com/search?q=archiver%20ZIP"},
    {"https://search.example.org/", "ZIP", "https://search.example.org/search?q=archiver%20ZIP"},
    {"HTTP://intranet", "7-ZIP", "HTTP://intranet/search?q=archiver%207-ZIP"},
    {"https://x.org", "GZIP (GNU ZIP)", "https://x.org/search?q=archiver%20GZIP%20%28GNU%20ZIP%29"},
    {"https://x.org", "a&b=c#d?e/f+g%h", "https://x.org/search?q=archiver%20a%26b%3Dc%23d%3Fe%2Ff%2Bg%25h"},
    {"https://x.org", "Pack_v1.0~", "https://x.org/search?q=archiver%20Pack_v1.0~"},
    // UTF-8 bytes of e-acute and of the euro sign, as the window converts them from the ANSI text.
    {"https://x.org", "Caf\xc3\xa9 \xe2\x82\xac", "https://x.org/search?q=archiver%20Caf%C3%A9%20%E2%82%AC"},
    {"https://x.org", "", "https://x.org/search?q=archiver%20"},
    // Anything but http:// or https:// gives way to the default.
    {"ftp://files.example.org", "ZIP", "https://www.google.com/search?q=archiver%20ZIP"},
    {"javascript:alert(1)", "ZIP", "https://www.google.com/search?q=archiver%20ZIP"},
    {"", "ZIP", "https://www.google.com/search?q=archiver%20ZIP"},
    {"www.example.org", "ZIP", "https://www.google.com/search?q=archiver%20ZIP"},
};

class SearchUrl : public ::testing::TestWithParam<url_case> {};

}  // namespace

TEST_P(SearchUrl, Builds) {
    char url[search_url_size];
    ASSERT_TRUE(build_search_url(url, sizeof url, GetParam().base, GetParam().type));
    EXPECT_STREQ(url, GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchUrl, ::testing::ValuesIn(cases));

// A SearchURL of 2 048 characters is used, whatever the type.
TEST(SearchUrlLimits, LongestSettingAndTypeFit) {
    ASSERT_GE(search_base_size, 2049u);
    std::string base = "https://";
    base.append(2048 - base.size(), 'h');
    // 49 characters of the ANSI text, each 3 bytes once in UTF-8.
    std::string type;
    for (int i = 0; i < 49; ++i) type += "\xe2\x82\xac";
    char url[search_url_size];
    ASSERT_TRUE(build_search_url(url, sizeof url, base.c_str(), type.c_str()));
    EXPECT_EQ(std::string(url).size(), base.size() + std::string("/search?q=archiver%20").size() + 49 * 9);
}

TEST(SearchUrlLimits, TooSmallABufferGivesFalseAndAnEmptyText) {
    char url[30];
    EXPECT_FALSE(build_search_url(url, sizeof url, "https://www.google.com", "ZIP"));
    EXPECT_STREQ(url, "");
    EXPECT_FALSE(build_search_url(url, 0, "https://www.google.com", "ZIP"));
}

TEST(SearchUrlLimits, NullBaseUsesTheDefault) {
    char url[search_url_size];
    ASSERT_TRUE(build_search_url(url, sizeof url, nullptr, "ZIP"));
    EXPECT_STREQ(url, "https://www.google.com/search?q=archiver%20ZIP");
}
