// Option parsing shared by the subcommands: the parser, and the values several of them take.
#include "options.h"

#include <cstring>

namespace {

const option_spec* find(std::span<const option_spec> specs, const std::string& a) {
    for (const option_spec& s : specs)
        if ((s.short_name && a == s.short_name) || a == s.long_name) return &s;
    return nullptr;
}

}  // namespace

bool parse_jobs(const std::string& text, unsigned& jobs) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    jobs = static_cast<unsigned>(std::stoul(text));
    return jobs >= 1;
}

bool parse_args(int argc, char** argv, std::span<const option_spec> specs, parsed_args& out, std::string& message) {
    bool only_names = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (only_names || a == "-" || a.empty() || a[0] != '-') {
            out.names.push_back(a);
            continue;
        }
        if (a == "--") {
            only_names = true;
            continue;
        }
        const std::size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        const option_spec* s = find(specs, eq == std::string::npos ? a : a.substr(0, eq));
        if (!s || (eq != std::string::npos && !s->needs)) {
            message = "unknown option '" + a + "'";
            return false;
        }
        given_option o{s, {}};
        if (eq != std::string::npos) {
            o.value = a.substr(eq + 1);
        } else if (s->needs && !s->optional) {
            if (i + 1 >= argc) {
                message = "option '" + a + "' needs " + s->needs;
                return false;
            }
            o.value = argv[++i];
        }
        out.options.push_back(std::move(o));
    }
    return true;
}

bool parse_level(const std::string& text, int& level) {
    if (text == "low") level = 0;
    else if (text == "medium") level = TESMOR_CONFIDENCE_MEDIUM;
    else if (text == "high") level = TESMOR_CONFIDENCE_HIGH;
    else return false;
    return true;
}

bool parse_count(const std::string& text, std::uint64_t most, bool units, std::uint64_t& out) {
    std::string digits = text;
    unsigned shift = 0;
    if (units && !digits.empty()) {
        const std::string suffixes = "KMGT";
        if (const std::size_t k = suffixes.find(digits.back()); k != std::string::npos) {
            shift = 10 * static_cast<unsigned>(k + 1);
            digits.pop_back();
        }
    }
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const std::uint64_t n = std::stoull(digits);
    if (n == 0 || n > (most >> shift)) return false;
    out = n << shift;
    return true;
}

bool walk_limit(const given_option& g, tesmor_inside_options& walk, std::string& message) {
    const std::string name = g.option->long_name;
    std::uint64_t n = 1;
    if (name == "--inside") {
        if (!g.value.empty() && !parse_count(g.value, UINT64_MAX, false, n)) {
            message = "invalid depth '" + g.value + "'";
            return false;
        }
        walk.depth = static_cast<unsigned>(n < 16 ? n : 16);
        return true;
    }
    if (!parse_count(g.value, UINT64_MAX, name == "--max-bytes", n)) {
        message = "invalid number '" + g.value + "' for " + name;
        return false;
    }
    if (name == "--max-depth") walk.max_depth = static_cast<unsigned>(n < 16 ? n : 16);
    else if (name == "--max-members") walk.max_members = n;
    else walk.max_bytes = n;
    return true;
}
