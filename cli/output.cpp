// The command line's output, worded from the library's results.
#include "output.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>

#include "cli.h"

#include "entropy_messages.h"
#include "json.h"

namespace {

const char* table_name(int table) {
    switch (table) {
    case TESMOR_TABLE_SFX: return "sfx";
    case TESMOR_TABLE_HEADER: return "header";
    case TESMOR_TABLE_TAIL: return "tail";
    }
    return "none";
}

// The error as identification reports it; the library words the rest.
const char* error_text(int code) { return code == TESMOR_E_INVALID ? "cannot open" : tesmor_strerror(code); }

// The shortest text that reads back to the same double.
std::string json_number(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

void json_blocks(std::string& s, const std::vector<entropy_block>& blocks) {
    s += ", \"blocks\": [";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i) s += ", ";
        s += "{\"offset\": " + std::to_string(blocks[i].offset) + ", \"entropy\": " + json_number(blocks[i].entropy) + "}";
    }
    s += "]";
}

}  // namespace

printed identify_line(const identify_style& st, const std::string& path, int code, const tesmor_match& m) {
    printed p;
    if (code != TESMOR_OK) {
        p.failed = true;
        if (st.format == identify_format::json) {
            p.out = "{\"path\": ";
            json_string(p.out, to_utf8(path));
            p.out += ", \"error\": ";
            json_string(p.out, error_text(code));
            p.out += "}\n";
        } else {
            p.err = "tesmor: " + path + ": " + error_text(code) + (code == TESMOR_E_IS_DIRECTORY ? " (use --recursive)\n" : "\n");
        }
        return p;
    }
    const bool known = m.table != TESMOR_TABLE_NONE;
    std::string& s = p.out;
    switch (st.format) {
    case identify_format::json:
        s = "{\"path\": ";
        json_string(s, to_utf8(path));
        s += ", \"type\": ";
        json_string(s, m.type);
        s += ", \"extension\": ";
        json_string(s, m.extension);
        s += ", \"credit\": ";
        json_string(s, m.credit);
        s += ", \"mime\": ";
        json_string(s, m.mime);
        if (st.explain) {
            if (!known) s += ", \"table\": null, \"row\": null, \"offset\": null";
            else
                s += std::string(", \"table\": \"") + table_name(m.table) + "\", \"row\": " + std::to_string(m.row) +
                     ", \"offset\": " + std::to_string(m.offset);
        }
        s += "}\n";
        return p;
    case identify_format::mime:
        s = path + ": " + m.mime + "\n";
        return p;
    case identify_format::brief: s = m.type; break;
    case identify_format::text: s = path + ": " + m.type; break;
    }
    if (st.verbose && known) s += std::string(" (real extension: ") + m.extension + "; credit: " + m.credit + ")";
    if (st.explain && known)
        s += std::string(" [") + table_name(m.table) + " row " + std::to_string(m.row) + " at offset " +
             std::to_string(m.offset) + "]";
    s += '\n';
    return p;
}

std::string entropy_text(const tesmor_entropy& e, const std::vector<entropy_block>* blocks) {
    char buf[128];
    const unsigned long long n = e.length;
    std::snprintf(buf, sizeof buf, entropy_length_format, n, n * 8);
    std::string s = std::string(buf) + '\n';
    std::snprintf(buf, sizeof buf, entropy_value_format, e.entropy, entropy_not(e));
    s += std::string(buf) + '\n';
    if (blocks)
        for (const entropy_block& b : *blocks) {
            std::snprintf(buf, sizeof buf, "%" PRIu64 " %.4f\n", b.offset, b.entropy);
            s += buf;
        }
    return s;
}

std::string entropy_json(const std::string& path, const tesmor_entropy& e, const std::vector<entropy_block>* blocks) {
    std::string s = "{\"path\": ";
    json_string(s, to_utf8(path));
    s += ", \"length\": " + std::to_string(e.length) + ", \"entropy\": " + json_number(e.entropy) +
         ", \"packed\": " + (e.packed ? "true" : "false") + ", \"percent\": " + std::to_string(e.percent);
    if (blocks) json_blocks(s, *blocks);
    s += "}\n";
    return s;
}

void print_log_line(const char* line) { print(std::string(line) + '\n'); }

std::string formats_list(bool mime, const tesmor_signatures* extra) {
    std::string out;
    std::set<std::string> seen;   // several rows of one format differ only in their bytes
    const auto add = [&](const tesmor_row& r) {
        std::string line = std::string(table_name(r.table)) + '\t' + r.type + '\t' + r.extension + '\t' + r.credit;
        if (mime) line += std::string("\t") + r.mime;
        line += '\n';
        if (seen.insert(line).second) out += line;
    };
    tesmor_row r{};
    r.size = sizeof r;
    for (std::size_t i = 0; tesmor_row_get(i, &r) == TESMOR_OK; ++i) add(r);
    for (std::size_t i = 0; tesmor_signatures_get(extra, i, &r) == TESMOR_OK; ++i) add(r);
    return out;
}

namespace {

// errno of the first write or flush of standard output that failed; 0 while none has.
int output_error = 0;

bool noted(bool written) {
    if (!written && output_error == 0) output_error = errno ? errno : EIO;
    return output_error == 0;
}

}  // namespace

int usage_error(const std::string& message) {
    std::fprintf(stderr, "tesmor: %s (see 'tesmor --help')\n", message.c_str());
    return exit_usage;
}

void report(const std::string& message) { std::fprintf(stderr, "tesmor: %s\n", message.c_str()); }

bool print(const std::string& text) { return noted(std::fwrite(text.data(), 1, text.size(), stdout) == text.size()); }

bool flush_output() { return noted(std::fflush(stdout) == 0); }

int finish_output(int status) {
    if (flush_output() && !std::ferror(stdout)) return status;
    report(std::string("cannot write to standard output: ") + std::strerror(output_error ? output_error : EIO));
    return status == exit_ok ? exit_failed : status;
}
