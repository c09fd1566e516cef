// "tesmor entropy [--json] [--blocks N] [--svg OUT.svg] FILE": the entropy meter's measure on
// the command line, and the entropy profile of a file block by block, as text, JSON or an SVG plot.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "frontend/entropy_messages.h"
#include "frontend/json.h"
#include "options.h"
#include "frontend/output.h"
#include "stdin_input.h"
#include "svg_plot.h"

namespace {

const char help_text[] =
    "Usage: tesmor entropy [--json] [--blocks N] [--svg OUT.svg] [--jobs N] FILE\n"
    "Measure the Shannon entropy of FILE's bytes (0 to 8 bits per byte); above 6.5 it looks packed.\n"
    "A FILE of \"-\" reads standard input.\n"
    "\n"
    "  -j, --json         one JSON object\n"
    "  -b, --blocks N     also the entropy of each N-byte block: its offset and entropy per line\n"
    "      --svg OUT.svg  draw the entropy of the blocks against the file offset into OUT.svg\n"
    "                     (without --blocks the file is cut into about 512 blocks)\n"
    "  -J, --jobs N       count on N threads (default: the number of processors); the figures do not change\n"
    "  -h, --help         show this help and exit\n"
    "\n"
    "Exit status: 0 when the file was measured, 1 when it could not be, 2 on a usage error.\n";

namespace opt {
enum : int { json, blocks, svg, jobs, help };
}

constexpr option_spec specs[] = {
    {opt::json, "-j", "--json", nullptr},
    {opt::blocks, "-b", "--blocks", "a number of bytes"},
    {opt::svg, nullptr, "--svg", "a file name"},
    {opt::jobs, "-J", "--jobs", "a number"},
    {opt::help, "-h", "--help", nullptr},
};

bool parse_size(const std::string& text, std::uint64_t& out) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoull(text);
    return out > 0;
}

void keep_block(void* ctx, std::uint64_t offset, std::uint64_t length, double entropy) {
    static_cast<std::vector<entropy_block>*>(ctx)->push_back({offset, length, entropy});
}

bool write_text(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int run_entropy(int argc, char** argv) {
    parsed_args args;
    std::string message;
    if (!parse_args(argc, argv, specs, args, message)) return usage_error(message);
    bool json = false;
    std::uint64_t block_size = 0;   // 0: no profile asked for
    std::string svg;
    unsigned jobs = 0;   // one per processor
    for (const given_option& g : args.options) {
        switch (g.option->id) {
        case opt::help: print(help_text); return exit_ok;
        case opt::json: json = true; break;
        case opt::blocks:
            if (!parse_size(g.value, block_size)) return usage_error("invalid block size '" + g.value + "'");
            break;
        case opt::jobs:
            if (!parse_jobs(g.value, jobs)) return usage_error("invalid number of jobs '" + g.value + "'");
            break;
        case opt::svg:
            if (g.value.empty()) return usage_error(std::string("option '") + g.option->long_name + "' needs " + g.option->needs);
            svg = g.value;
            break;
        }
    }
    if (args.names.empty()) return usage_error("no file named");
    if (args.names.size() > 1) return usage_error("entropy measures one file");
    const std::string& path = args.names[0];

    // "-" is measured through a copy of standard input, and still called "-".
    stdin_file in;
    if (path == "-" && !in.copy()) {
        report("cannot copy standard input to a temporary file");
        return exit_failed;
    }
    const std::string native = path == "-" ? in.path() : path;

    // Without --blocks the plot still needs blocks: about 512 of them over the file.
    std::uint64_t plot_blocks = block_size;
    if (!svg.empty() && !plot_blocks) {
        std::error_code ec;
        const std::uint64_t size = std::filesystem::file_size(native, ec);
        plot_blocks = plot_block_size(ec ? 0 : size);
    }
    tesmor_entropy e{};
    e.size = sizeof e;
    std::vector<entropy_block> blocks;
    const int code = tesmor_entropy_path(to_utf8(native).c_str(), jobs, plot_blocks, keep_block, &blocks, &e);
    if (code != TESMOR_OK) {
        char text[4096];
        std::snprintf(text, sizeof text, entropy_error_format(code), path.c_str());
        report(text);
        return exit_failed;
    }
    const std::vector<entropy_block>* listed = block_size ? &blocks : nullptr;
    const std::string out = json ? entropy_json(path, e, listed) : entropy_text(e, listed);
    if (!svg.empty() && !write_text(svg, svg_plot(path, e.length, plot_blocks, blocks))) {
        report("cannot write '" + svg + "'");
        return exit_failed;
    }
    print(out);
    return exit_ok;
}
