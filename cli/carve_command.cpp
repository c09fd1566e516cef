// "tesmor carve": the converter on the command line, printing its log lines.
#include <cstring>

#include "frontend/conversion.h"
#include "cli.h"
#include "options.h"
#include "frontend/output.h"
#include "stdin_input.h"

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

namespace opt {
enum : int { from, overlay, output, help };
}

constexpr option_spec specs[] = {
    {opt::from, nullptr, "--from", "a value"},
    {opt::overlay, nullptr, "--overlay", nullptr},
    {opt::output, "-o", "--output", "a value"},
    {opt::help, "-h", "--help", nullptr},
};

void log_line(void*, const char* line) { print_log_line(line); }

}  // namespace

int run_carve(int argc, char** argv) {
    parsed_args args;
    std::string message;
    if (!parse_args(argc, argv, specs, args, message)) return usage_error(message);
    bool overlay = false;
    const char* from = nullptr;
    const char* output = nullptr;
    for (const given_option& g : args.options) {
        switch (g.option->id) {
        case opt::help: print(help_text); return exit_ok;
        case opt::overlay: overlay = true; break;
        case opt::from: from = g.value.c_str(); break;
        case opt::output: output = g.value.c_str(); break;
        }
    }
    if (args.names.size() > 1) return usage_error("carve takes one FILE");
    if (args.names.empty()) return usage_error("carve needs a FILE");
    const char* file = args.names[0].c_str();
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

    char output_name[carve_name_size] = "";
    if (output) {
        if (std::strlen(output) >= sizeof output_name) {
            print_log_line("Error: output file name is too long !");
            return exit_failed;
        }
        std::strcpy(output_name, output);
    }
    const carve_request job{file, output_name, overlay, from, nullptr, log_line, nullptr};
    return carve_run(job) == TESMOR_OK ? exit_ok : exit_failed;
}
