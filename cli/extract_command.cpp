// "tesmor extract FILE... -o DIR": writes out what --inside reads, each member into a file below
// DIR, with its line (what it is, and where it went) and a summary.
#include <csignal>
#include <cstdlib>

#include "cli.h"
#include "frontend/json.h"
#include "frontend/names.h"
#include "frontend/output.h"
#include "options.h"
#include "signature_files.h"
#include "stdin_input.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

const char help_text[] =
    "Usage: tesmor extract [OPTION]... FILE... -o DIR\n"
    "Write out the members of the archives, installers and compressed streams in each FILE, as\n"
    "tesmor --inside lists them, into files below DIR (made when missing), one line for each.\n"
    "\n"
    "  -o, --output DIR       the folder to write into\n"
    "      --overwrite        replace files already there (they are kept otherwise)\n"
    "      --per-file         each FILE's members into a folder of DIR named as the FILE is\n"
    "  -z, --inside[=DEPTH]   DEPTH levels of containers (default 1, at most 16): a container among\n"
    "                         the members is then a folder of its name holding its own members\n"
    "      --max-depth N      open no container below level N (default: DEPTH)\n"
    "      --max-members N    end a file's walk after N members (default 100000)\n"
    "      --max-bytes N      end a file's walk after N bytes read out of its members\n"
    "                         (K, M, G, T: binary multiples; default 4G)\n"
    "  -j, --json             one JSON object per line, with \"written\" and \"written_to\", and a summary\n"
    "  -s, --force-sfx        search every member larger than 512 bytes for SFX data\n"
    "  -d, --deep             look for an executable member's data past its first 200 KiB\n"
    "  -S, --signatures FILE  also the rows of this signature file (repeatable)\n"
    "  -m, --modern           also the shipped table of formats born after 2008\n"
    "      --min-confidence LEVEL\n"
    "                         name members only by answers confirmed at least this well\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "Names are made safe: no member is written outside DIR (absolute names, \"..\" and links are\n"
    "never followed out), names Windows refuses are changed, and each file is written under a\n"
    "temporary name and renamed once whole, so a member a limit cuts, or an interrupted run,\n"
    "leaves no part of a file. Exit status: 0 when every file was read and every member written\n"
    "(or kept), 1 when not, 2 on a usage error.\n";

namespace opt {
enum : int { output, overwrite, per_file, inside, max_depth, max_members, max_bytes, json, force_sfx, deep, signatures, modern,
             min_confidence, help };
}

constexpr option_spec specs[] = {
    {opt::output, "-o", "--output", "a folder"},
    {opt::overwrite, nullptr, "--overwrite", nullptr},
    {opt::per_file, nullptr, "--per-file", nullptr},
    {opt::inside, "-z", "--inside", "a depth", true},
    {opt::max_depth, nullptr, "--max-depth", "a number"},
    {opt::max_members, nullptr, "--max-members", "a number"},
    {opt::max_bytes, nullptr, "--max-bytes", "a size"},
    {opt::json, "-j", "--json", nullptr},
    {opt::force_sfx, "-s", "--force-sfx", nullptr},
    {opt::deep, "-d", "--deep", nullptr},
    {opt::signatures, "-S", "--signatures", "a file name"},
    {opt::modern, "-m", "--modern", nullptr},
    {opt::min_confidence, nullptr, "--min-confidence", "a level"},
    {opt::help, "-h", "--help", nullptr},
};

// How many members came to each end.
struct tally {
    unsigned long long written = 0, kept = 0, folders = 0, not_written = 0;
    bool failed = false;   // a member could not be written
};

struct extraction {
    inside_lines lines;
    tally& count;
};

int on_record(void* ctx, const tesmor_member* m) {
    auto& x = *static_cast<extraction*>(ctx);
    if (m->kind == TESMOR_INSIDE_MEMBER) {
        switch (m->written) {
        case TESMOR_WRITE_WRITTEN: ++x.count.written; break;
        case TESMOR_WRITE_KEPT: ++x.count.kept; break;
        case TESMOR_WRITE_FOLDER: ++x.count.folders; break;
        case TESMOR_WRITE_FAILED: x.count.failed = x.count.failed || m->write_error != TESMOR_E_ENCRYPTED; [[fallthrough]];
        case TESMOR_WRITE_CUT: ++x.count.not_written; break;
        }
    }
    return add_inside_line(&x.lines, m);
}

// An interrupted run removes the files it was writing before it ends.
#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD) {
    tesmor_extract_abandon();
    return FALSE;   // and the system ends the program as it would have
}

void abandon_on_interrupt() { SetConsoleCtrlHandler(on_console_event, TRUE); }
#else
void on_signal(int sig) {
    tesmor_extract_abandon();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void abandon_on_interrupt() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_signal);
}
#endif

}  // namespace

int run_extract(int argc, char** argv) {
    parsed_args args;
    std::string message;
    if (!parse_args(argc, argv, specs, args, message)) return usage_error(message);
    identify_style style;
    style.analyze = false;
    std::string directory;
    bool modern = false, per_file = false;
    std::vector<std::string> signature_files;
    tesmor_options options{};
    options.size = sizeof options;
    tesmor_inside_options walk{};
    walk.size = sizeof walk;
    tesmor_extract_options extract{};
    extract.size = sizeof extract;
    for (const given_option& g : args.options) {
        switch (g.option->id) {
        case opt::help: print(help_text); return exit_ok;
        case opt::output: directory = g.value; break;
        case opt::overwrite: extract.overwrite = 1; break;
        case opt::per_file: per_file = true; break;
        case opt::inside:
        case opt::max_depth:
        case opt::max_members:
        case opt::max_bytes:
            if (!walk_limit(g, walk, message)) return usage_error(message);
            break;
        case opt::json: style.format = identify_format::json; break;
        case opt::force_sfx: options.flags |= TESMOR_FORCE_SFX; break;
        case opt::deep: options.flags |= TESMOR_DEEP; break;
        case opt::signatures: signature_files.push_back(g.value); break;
        case opt::modern: modern = true; break;
        case opt::min_confidence:
            if (!parse_level(g.value, options.min_confidence))
                return usage_error("invalid confidence level '" + g.value + "' (low, medium or high)");
            break;
        }
    }
    if (directory.empty()) return usage_error("extract needs -o DIR");
    if (args.names.empty()) return usage_error("no file named");
    if (!tesmor_inside_supported()) {
        report("this build cannot open containers (--inside)");
        return exit_usage;
    }
    signature_set extra;
    if (!load_signatures(signature_files, modern, extra)) return exit_failed;
    options.extra = extra.get();
    abandon_on_interrupt();

    tally count;
    bool unreadable = false;
    for (const std::string& name : args.names) {
        // Standard input is walked from a private copy, as the walk seeks.
        stdin_file copy;
        std::string file = name;
        if (name == "-") {
            if (!copy.copy()) {
                report("cannot copy standard input to a temporary file");
                return exit_failed;
            }
            file = copy.path();
        }
        // A folder of the file's own name: one the system it was read from already takes.
        const std::string into = per_file ? directory + "/" + name.substr(name.find_last_of("/\\") + 1) : directory;
        printed p;
        extraction x{{style, name, p, &into}, count};
        const int e = tesmor_extract_path(to_utf8(file).c_str(), to_utf8(into).c_str(), &options, &walk, &extract,
                                          on_record, &x);
        if (e == TESMOR_E_CREATE) {
            report("cannot create the folder '" + into + "'");
            return exit_failed;
        }
        if (e != TESMOR_OK && e != TESMOR_E_READ) p = identify_line(style, name, e, tesmor_match{});
        unreadable = unreadable || e != TESMOR_OK || p.failed;
        print(p.out);
        if (!p.err.empty()) {
            flush_output();
            std::fputs(p.err.c_str(), stderr);
        }
    }
    const std::string words = std::to_string(count.written) + " written, " + std::to_string(count.kept) + " kept, " +
                              std::to_string(count.folders) + " folders, " + std::to_string(count.not_written) +
                              " not written";
    if (style.format == identify_format::json) {
        std::string s = "{\"summary\": {\"written\": " + std::to_string(count.written) + ", \"kept\": " +
                        std::to_string(count.kept) + ", \"folders\": " + std::to_string(count.folders) +
                        ", \"not_written\": " + std::to_string(count.not_written) + ", \"directory\": ";
        json_string(s, to_utf8(directory));
        print(s + "}}\n");
    } else {
        print("tesmor: " + words + " in " + directory + "\n");
    }
    return unreadable || count.failed ? exit_failed : exit_ok;
}
