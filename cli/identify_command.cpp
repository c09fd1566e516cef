// "tesmor [options] FILE...": identification of many files, in order, on several threads.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "cli.h"
#include "jobs.h"
#include "json.h"
#include "names.h"
#include "options.h"
#include "signature_files.h"
#include "output.h"
#include "stdin_input.h"

namespace {

const char help_text[] =
    "Usage: tesmor [OPTION]... FILE...\n"
    "       tesmor carve [--from HEX | --overlay] [-o OUT] FILE\n"
    "       tesmor entropy [--json] [--blocks N [--svg OUT.svg]] [--jobs N] FILE\n"
    "Tell which archiver, installer or compressor produced each FILE (\"-\" reads standard input).\n"
    "\n"
    "  -b, --brief            print only the type\n"
    "  -v, --verbose          add the real extension and the credit\n"
    "  -e, --explain          add the table, row and file offset of the matching signature\n"
    "  -i, --mime             print the MIME type instead of the type (application/octet-stream when unknown)\n"
    "  -j, --json             one JSON object per line\n"
    "  -s, --force-sfx        search every file larger than 512 bytes for SFX data\n"
    "  -d, --deep             when an executable's first 200 KiB hold no SFX data, look at the start of its\n"
    "                         PE overlay (or, with none, through the rest of the file)\n"
    "  -S, --signatures FILE  also the rows of this signature file, after the built-in ones (repeatable)\n"
    "  -m, --modern           also the shipped table of formats born after 2008 (xz, zstd, lz4, ...)\n"
    "  -r, --recursive        identify the files below directories (symbolic links to directories are not followed)\n"
    "  -J, --jobs N           identify on N threads (default: the number of processors); output keeps the input order\n"
    "  -f, --files-from FILE  read the names to identify from FILE, one per line (\"-\": standard input)\n"
    "  -0, --null             names in --files-from are separated by NUL bytes\n"
    "      --list-formats     list the known formats (table, type, extension, credit; tab-separated) and exit;\n"
    "                         with --signatures or --modern their rows too\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 when every file was read (an unknown type is no error),\n"
    "1 when any could not be read, 2 on a usage error.\n";

namespace opt {
enum : int { brief, verbose, explain, mime, json, force_sfx, recursive, jobs, files_from, null, list_formats, deep,
             signatures, modern, help, version };
}

constexpr option_spec specs[] = {
    {opt::brief, "-b", "--brief", nullptr},
    {opt::verbose, "-v", "--verbose", nullptr},
    {opt::explain, "-e", "--explain", nullptr},
    {opt::mime, "-i", "--mime", nullptr},
    {opt::json, "-j", "--json", nullptr},
    {opt::force_sfx, "-s", "--force-sfx", nullptr},
    {opt::recursive, "-r", "--recursive", nullptr},
    {opt::jobs, "-J", "--jobs", "a number"},
    {opt::files_from, "-f", "--files-from", "a file name"},
    {opt::null, "-0", "--null", nullptr},
    {opt::list_formats, nullptr, "--list-formats", nullptr},
    {opt::deep, "-d", "--deep", nullptr},
    {opt::signatures, "-S", "--signatures", "a file name"},
    {opt::modern, "-m", "--modern", nullptr},
    {opt::help, "-h", "--help", nullptr},
    {opt::version, "-V", "--version", nullptr},
};

struct options {
    identify_style style;
    bool recursive = false, null_separated = false, list_formats = false, modern = false;
    std::vector<std::string> signature_files;
    unsigned flags = 0;
    unsigned jobs = 0;
    std::vector<std::string> files_from;
};

int identify_path(const std::string& path, unsigned flags, const tesmor_signatures* extra, tesmor_match* m) {
    if (path == "-") return identify_stdin(flags, extra, m);
    return tesmor_identify_path_with(to_utf8(path).c_str(), flags, extra, m);
}

// False once standard output cannot be written.
bool emit(const printed& p) {
    bool ok = print(p.out);
    if (!p.err.empty()) {
        ok = flush_output() && ok;
        std::fwrite(p.err.data(), 1, p.err.size(), stderr);
    }
    return ok;
}

}  // namespace

int run_identify(int argc, char** argv) {
    parsed_args args;
    std::string message;
    if (!parse_args(argc, argv, specs, args, message)) return usage_error(message);
    options o;
    bool mime = false;
    for (const given_option& g : args.options) {
        switch (g.option->id) {
        case opt::brief: o.style.format = identify_format::brief; break;
        case opt::verbose: o.style.verbose = true; break;
        case opt::explain: o.style.explain = true; break;
        case opt::mime: mime = true; break;
        case opt::json: o.style.format = identify_format::json; break;
        case opt::force_sfx: o.flags |= TESMOR_FORCE_SFX; break;
        case opt::deep: o.flags |= TESMOR_DEEP; break;
        case opt::signatures: o.signature_files.push_back(g.value); break;
        case opt::modern: o.modern = true; break;
        case opt::recursive: o.recursive = true; break;
        case opt::null: o.null_separated = true; break;
        case opt::list_formats: o.list_formats = true; break;
        case opt::files_from: o.files_from.push_back(g.value); break;
        case opt::jobs:
            if (!parse_jobs(g.value, o.jobs)) return usage_error("invalid number of jobs '" + g.value + "'");
            break;
        case opt::help: print(help_text); return exit_ok;
        case opt::version: print(std::string("tesmor ") + tesmor_version() + "\n"); return exit_ok;
        }
    }
    signature_set extra;
    if (!load_signatures(o.signature_files, o.modern, extra)) return exit_failed;
    if (o.list_formats) {
        print(formats_list(mime, extra.get()));
        return exit_ok;
    }
    // JSON carries the MIME type as one of its keys.
    if (mime && o.style.format != identify_format::json) o.style.format = identify_format::mime;
    if (args.names.empty() && o.files_from.empty()) return usage_error("no file named");

    // Names are taken as the threads need them, so a long list or a large tree is never held
    // whole; a list that cannot be opened stops the run before anything is identified.
    name_stream names(std::move(args.names), o.recursive);
    for (const std::string& list : o.files_from)
        if (!names.add_list(list, o.null_separated ? '\0' : '\n')) {
            report("cannot read the list of files '" + list + "'");
            return exit_failed;
        }

    bool failed = false;
    // Once the answers cannot be written, no more names are taken.
    std::atomic<bool> writing{true};
    const unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    run_in_order<named, printed>(
        [&](named& n) { return writing && names.next(n); }, jobs,
        [&](named& n) {
            if (n.failure) return printed{{}, "tesmor: " + n.text + "\n", true};
            tesmor_match m{};
            m.size = sizeof m;
            const int code = identify_path(n.text, o.flags, extra.get(), &m);
            return identify_line(o.style, n.text, code, m);
        },
        [&](printed& p) {
            failed |= p.failed;
            if (!emit(p)) writing = false;
        },
        [&] {
            if (!flush_output()) writing = false;
        });
    return failed ? exit_failed : exit_ok;
}
