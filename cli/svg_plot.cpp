// The entropy profile drawn as an SVG plot: entropy against file offset, with the threshold
// above which the meter calls a file packed.
#include "svg_plot.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "frontend/json.h"

namespace {

// Text for XML: the five special characters escaped; control characters and bytes that
// are not UTF-8 become '?', so that any file name still gives a well-formed document.
std::string xml_text(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t len = utf8_length(s, i);
        if (len == 0) {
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

}  // namespace

std::string svg_plot(const std::string& path, std::uint64_t length, std::uint64_t block_size,
                     const std::vector<entropy_block>& blocks) {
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
    for (const entropy_block& b : blocks) {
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
        y(TESMOR_PACKED_ABOVE), left + pw, y(TESMOR_PACKED_ABOVE));
    put("<text x=\"%.1f\" y=\"%.1f\" fill=\"#c8102e\" stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\">"
        "packed above 6.5</text>\n",
        left + 6, y(TESMOR_PACKED_ABOVE) - 5);
    put("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"black\"/>\n", left, top, pw, ph);
    s += "</svg>\n";
    return s;
}

// About 512 blocks over the file, a power of two of at least 256 bytes each.
std::uint64_t plot_block_size(std::uint64_t size) {
    std::uint64_t b = 256;
    while (b < size / 512) b *= 2;
    return b;
}
