// Option parsing shared by identification, carve and entropy.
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
