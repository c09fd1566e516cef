// Python wheels: a zip with NAME.dist-info/WHEEL and NAME.dist-info/RECORD. WHEEL states the
// format's version, the tag, and the tool that built it: "Generator: bdist_wheel (0.38.4)".
#include "analyzer.h"

extern constinit const family_info whl_family{23, "whl", "Python wheel", "unzip FILE -d DIR", nullptr};

namespace {

bool analyze_whl(const subject& s, detail_result* out) {
    if (!s.zip || !has(*s.zip, mark_wheel_record)) return false;
    const std::string_view wheel = member_text(s, mark_wheel);
    std::size_t k = 0;
    const char* format = header_field(wheel.data(), wheel.size(), "Wheel-Version", &k);
    if (!format) return false;
    name_family(out, whl_family);
    add_fact(out, "format", format, k);
    if (const char* g = header_field(wheel.data(), wheel.size(), "Generator", &k)) {
        // "bdist_wheel (0.38.4)": the tool, then its version in parentheses.
        std::size_t tool = 0;
        while (tool < k && g[tool] != '(') ++tool;
        add_fact(out, "generator", g, tool);
        if (tool + 1 < k) set_version(out, g + tool + 1, version_length(g + tool + 1, k - tool - 1));
    }
    if (const char* t = header_field(wheel.data(), wheel.size(), "Tag", &k)) add_fact(out, "tag", t, k);
    set_payload(out, s.zip->start, static_cast<std::int64_t>(s.zip->end - s.zip->start));
    return true;
}

constexpr const family_info* families[] = {&whl_family};
constexpr analyzer analyzers[] = {
    {container::zip, 64 * KiB, false, analyze_whl},
};

}  // namespace

extern constinit const analyzer_set whl_analyzers{families, analyzers};
