// "tesmor carve": the converter on the command line, printing its log lines.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "carve.h"
#include "cli.h"
#include "stdin_file.h"

namespace {

const char help_text[] =
    "Usage: tesmor carve [--from HEX] [-o OUT] FILE\n"
    "       tesmor carve --overlay [-o OUT] FILE\n"
    "Cut the archive out of a self-extracting FILE, searching from offset HEX (default 0),\n"
    "or with --overlay save the data appended to a Win32 PE executable. A FILE of \"-\" reads standard input.\n"
    "\n"
    "  --from HEX     start the search at this hexadecimal offset (up to 16 digits)\n"
    "  --overlay      save the PE overlay instead of searching\n"
    "  -o, --output OUT  write to OUT (default: FILE followed by the found format's extension)\n"
    "  -h, --help     show this help and exit\n"
    "\n"
    "Exit status: 0 when the data was written (\"Done.\"), 1 when not, 2 on a usage error.\n";

// The log lines end in CR LF for the dialog's pane; here they end in a plain newline.
void print_line(void*, const char* line) {
    std::size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    std::fwrite(line, 1, n, stdout);
    std::fputc('\n', stdout);
}

int same_file(void*, const char* a, const char* b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

int run_carve(int argc, char** argv) {
    bool overlay = false, only_names = false;
    const char* from = nullptr;
    const char* output = nullptr;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!only_names && a.size() > 1 && a[0] == '-') {
            if (a == "--") only_names = true;
            else if (a == "-h" || a == "--help") {
                std::fputs(help_text, stdout);
                return exit_ok;
            } else if (a == "--overlay") overlay = true;
            else if (a == "--from" || a == "-o" || a == "--output") {
                if (i + 1 >= argc) return usage_error("option '" + a + "' needs a value");
                (a == "--from" ? from : output) = argv[++i];
            } else return usage_error("unknown option '" + a + "'");
        } else if (file) {
            return usage_error("carve takes one FILE");
        } else {
            file = argv[i];
        }
    }
    if (!file) return usage_error("carve needs a FILE");
    // "-" is carved from a copy of standard input; the output then needs a name.
    stdin_file in;
    if (std::strcmp(file, "-") == 0) {
        if (!output) return usage_error("carving standard input needs -o OUT");
        if (!in.copy()) {
            report("cannot copy standard input to a temporary file");
            return exit_failed;
        }
        file = in.path().c_str();
    }
    if (overlay && from) return usage_error("--from and --overlay exclude each other");

    static char output_name[carve_name_size];
    output_name[0] = '\0';
    if (output) {
        if (std::strlen(output) >= sizeof output_name) {
            print_line(nullptr, "Error: output file name is too long !\r\n");
            return exit_failed;
        }
        std::strcpy(output_name, output);
    }
    static unsigned char work[carve_block];
    const carve_job job{file, output_name, work, nullptr, print_line, nullptr, same_file};
    int done;
    if (overlay) {
        done = carve_overlay(&job);
    } else {
        std::uint64_t start = 0;
        if (from && !parse_offset(from, &start)) {
            char line[512];
            offset_error_line(from, line, sizeof line);
            print_line(nullptr, line);
            return exit_failed;
        }
        done = carve_search(&job, start);
    }
    return done ? exit_ok : exit_failed;
}
