// Loading signature files for identification, and reporting what is wrong with them.
#include "signature_files.h"

#include <cstdio>

#include "cli.h"
#include "frontend/json.h"

namespace {

void report_line(void*, const char* file, unsigned line, int code, const char* message) {
    report(std::string(file) + ":" + std::to_string(line) + ": " + (code ? "" : "warning: ") + message);
}

}  // namespace

bool load_signatures(const std::vector<std::string>& files, bool modern, signature_set& out) {
    if (files.empty() && !modern) return true;
    tesmor_signatures* s = nullptr;
    if (tesmor_signatures_new(&s) != TESMOR_OK) return false;
    out.reset(s);
    bool ok = true;
    if (modern) {
        std::size_t len = 0;
        const char* text = tesmor_signatures_modern(&len);
        ok = tesmor_signatures_parse(s, "modern.sig", text, len, report_line, nullptr) == TESMOR_OK;
    }
    for (const std::string& f : files) {
        const int e = tesmor_signatures_load(s, to_utf8(f).c_str(), report_line, nullptr);
        if (e == TESMOR_OK) continue;
        if (e != TESMOR_E_SYNTAX) report(f + ": " + tesmor_strerror(e));
        ok = false;
    }
    return ok;
}
