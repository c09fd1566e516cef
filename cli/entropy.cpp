// "tesmor entropy [--json] [--blocks N] [--svg OUT.svg] FILE": the entropy meter's measure on
// the command line, and the entropy profile of a file block by block, as text, JSON or an SVG plot.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "entropy.h"
#include "json.h"
#include "stdin_file.h"

namespace {

const char help_text[] =
    "Usage: tesmor entropy [--json] [--blocks N] [--svg OUT.svg] FILE\n"
    "Measure the Shannon entropy of FILE's bytes (0 to 8 bits per byte); above 6.5 it looks packed.\n"
    "A FILE of \"-\" reads standard input.\n"
    "\n"
    "  -j, --json         one JSON object\n"
    "  -b, --blocks N     also the entropy of each N-byte block: its offset and entropy per line\n"
    "      --svg OUT.svg  draw the entropy of the blocks against the file offset into OUT.svg\n"
    "                     (without --blocks the file is cut into about 512 blocks)\n"
    "  -h, --help         show this help and exit\n"
    "\n"
    "Exit status: 0 when the file was measured, 1 when it could not be, 2 on a usage error.\n";

struct options {
    bool json = false;
    std::uint64_t block_size = 0;   // 0: no profile asked for
    std::string svg;
    std::string path;
};

struct block {
    std::uint64_t offset, length;
    double entropy;
};

void keep_block(void* ctx, std::uint64_t offset, std::uint64_t length, double entropy) {
    static_cast<std::vector<block>*>(ctx)->push_back({offset, length, entropy});
}

bool parse_size(const std::string& text, std::uint64_t& out) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoull(text);
    return out > 0;
}

// Returns -1 when parsing succeeded, else the exit code to leave with.
int parse(int argc, char** argv, options& o) {
    bool only_names = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (only_names || a == "-" || a.empty() || a[0] != '-') {
            names.push_back(a);
            continue;
        }
        std::string v;
        auto value = [&](const std::string& long_name) {
            if (a.rfind(long_name + "=", 0) == 0) {
                v = a.substr(long_name.size() + 1);
                return true;
            }
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        if (a == "--") only_names = true;
        else if (a == "-j" || a == "--json") o.json = true;
        else if (a == "-b" || a == "--blocks" || a.rfind("--blocks=", 0) == 0) {
            if (!value("--blocks")) return usage_error("option '" + a + "' needs a number of bytes");
            if (!parse_size(v, o.block_size)) return usage_error("invalid block size '" + v + "'");
        } else if (a == "--svg" || a.rfind("--svg=", 0) == 0) {
            if (!value("--svg") || v.empty()) return usage_error("option '--svg' needs a file name");
            o.svg = v;
        } else if (a == "-h" || a == "--help") {
            std::fputs(help_text, stdout);
            return exit_ok;
        } else {
            return usage_error("unknown option '" + a + "'");
        }
    }
    if (names.empty()) return usage_error("no file named");
    if (names.size() > 1) return usage_error("entropy measures one file");
    o.path = names[0];
    return -1;
}

// About 512 blocks over the file, a power of two of at least 256 bytes each.
std::uint64_t plot_block_size(const std::string& path) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    std::uint64_t b = 256;
    while (!ec && b < size / 512) b *= 2;
    return b;
}

// Text for XML: the five special characters escaped; control characters and bytes that
// are not UTF-8 become '?', so that any file name still gives a well-formed document.
std::string xml_text(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
        if (!valid) {
            out += '?';
            ++i;
            continue;
        }
        if (len == 1) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c < 0x20 ? '?' : static_cast<char>(c);
            }
        } else {
            out.append(s, i, len);
        }
        i += len;
    }
    return out;
}

// An offset for an axis label: bytes, or KiB, MiB, GiB with one decimal where it matters.
std::string offset_label(double v) {
    const char* units[] = {"", " KiB", " MiB", " GiB", " TiB"};
    int u = 0;
    while (v >= 1024 && u < 4) v /= 1024, ++u;
    char buf[32];
    std::snprintf(buf, sizeof buf, v == static_cast<double>(static_cast<std::uint64_t>(v)) || u == 0 ? "%.0f%s" : "%.1f%s",
                  v, units[u]);
    return buf;
}

std::string svg_plot(const std::string& path, std::uint64_t length, std::uint64_t block_size, const std::vector<block>& blocks) {
    const double w = 800, h = 360, left = 70, right = 40, top = 44, bottom = 56;
    const double pw = w - left - right, ph = h - top - bottom;
    auto x = [&](double offset) { return left + pw * offset / static_cast<double>(length); };
    auto y = [&](double e) { return top + ph * (1 - e / 8); };
    std::string s;
    char buf[512];
    auto put = [&](const char* format, auto... args) {
        std::snprintf(buf, sizeof buf, format, args...);
        s += buf;
    };
    put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
        "font-family=\"sans-serif\" font-size=\"12\">\n",
        w, h, w, h);
    put("<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", w, h);
    put("<text x=\"%.1f\" y=\"24\" text-anchor=\"middle\" font-size=\"14\">Entropy of ", left + pw / 2);
    s += xml_text(std::filesystem::path(path).filename().string());
    put(" (blocks of %" PRIu64 " bytes)</text>\n", block_size);
    // Grid and entropy axis.
    for (int e = 0; e <= 8; e += 2) {
        put("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#dddddd\"/>\n", left, y(e), left + pw, y(e));
        put("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%d</text>\n", left - 8, y(e) + 4, e);
    }
    put("<text transform=\"translate(22 %.1f) rotate(-90)\" text-anchor=\"middle\">Entropy (bits per byte)</text>\n",
        top + ph / 2);
    // Offset axis: five ticks from the start to the end of the file.
    for (int t = 0; t <= 4; ++t) {
        const double off = static_cast<double>(length) * t / 4;
        put("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n", x(off), top + ph, x(off), top + ph + 5);
        put("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n", x(off), top + ph + 19,
            offset_label(off).c_str());
    }
    put("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">File offset (bytes)</text>\n", left + pw / 2, h - 10);
    // The profile: each block a level step, filled down to 0.
    std::string points;
    for (const block& b : blocks) {
        std::snprintf(buf, sizeof buf, "%.2f,%.2f %.2f,%.2f ", x(static_cast<double>(b.offset)), y(b.entropy),
                      x(static_cast<double>(b.offset + b.length)), y(b.entropy));
        points += buf;
    }
    put("<polygon fill=\"#4a86c8\" fill-opacity=\"0.25\" stroke=\"none\" points=\"%.2f,%.2f ", left, y(0));
    s += points;
    put("%.2f,%.2f\"/>\n", left + pw, y(0));
    s += "<polyline fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"1.2\" points=\"" + points + "\"/>\n";
    // The threshold above which the meter calls a file packed.
    put("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#c8102e\" stroke-dasharray=\"6 4\"/>\n", left,
        y(packed_threshold), left + pw, y(packed_threshold));
    put("<text x=\"%.1f\" y=\"%.1f\" fill=\"#c8102e\" stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\">"
        "packed above 6.5</text>\n",
        left + 6, y(packed_threshold) - 5);
    put("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"black\"/>\n", left, top, pw, ph);
    s += "</svg>\n";
    return s;
}

bool write_text(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int run_entropy(int argc, char** argv) {
    options o;
    if (int code = parse(argc, argv, o); code >= 0) return code;

    // "-" is measured through a copy of standard input, and still called "-".
    stdin_file in;
    if (o.path == "-" && !in.copy()) {
        report("cannot copy standard input to a temporary file");
        return exit_failed;
    }
    const std::string source = o.path == "-" ? in.path() : o.path;

    const bool profile = o.block_size > 0 || !o.svg.empty();
    const std::uint64_t block_size = o.block_size ? o.block_size : plot_block_size(source);
    byte_counts counts;
    std::vector<block> blocks;
    const measure_error err = profile ? measure_blocks(source.c_str(), block_size, &counts, keep_block, &blocks)
                                      : measure_file(source.c_str(), &counts);
    switch (err) {
    case measure_error::none: break;
    case measure_error::cannot_open: report("Cannot open file `" + o.path + "'"); return exit_failed;
    case measure_error::empty: report("Empty file `" + o.path + "'"); return exit_failed;
    case measure_error::cannot_map: report("Cannot map file `" + o.path + "'"); return exit_failed;
    }

    const double h = entropy_bits(&counts);
    const bool list_blocks = o.block_size > 0;
    std::string out;
    char buf[128];
    if (o.json) {
        out = "{\"path\": ";
        json_string(out, to_utf8(o.path));
        std::snprintf(buf, sizeof buf, ", \"length\": %" PRIu64 ", \"entropy\": %.4f, \"packed\": %s, \"percent\": %d",
                      counts.total, h, looks_packed(h) ? "true" : "false", entropy_percent(h));
        out += buf;
        if (list_blocks) {
            out += ", \"blocks\": [";
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                std::snprintf(buf, sizeof buf, "%s{\"offset\": %" PRIu64 ", \"entropy\": %.4f}", i ? ", " : "",
                              blocks[i].offset, blocks[i].entropy);
                out += buf;
            }
            out += "]";
        }
        out += "}\n";
    } else {
        std::snprintf(buf, sizeof buf, "Length: %" PRIu64 " bytes (%" PRIu64 " bits)\nEntropy: %.4f (%spacked)\n",
                      counts.total, counts.total * 8, h, looks_packed(h) ? "" : "not ");
        out = buf;
        if (list_blocks)
            for (const block& b : blocks) {
                std::snprintf(buf, sizeof buf, "%" PRIu64 " %.4f\n", b.offset, b.entropy);
                out += buf;
            }
    }
    if (!o.svg.empty() && !write_text(o.svg, svg_plot(o.path, counts.total, block_size, blocks))) {
        report("cannot write '" + o.svg + "'");
        return exit_failed;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return exit_ok;
}
