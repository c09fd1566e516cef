// "tesmor [options] FILE...": identification of many files, in order, on several threads.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "cli.h"
#include "jobs.h"
#include "frontend/json.h"
#include "frontend/names.h"
#include "options.h"
#include "signature_files.h"
#include "frontend/output.h"
#include "stdin_input.h"

namespace {

const char help_text[] =
    "Usage: tesmor [OPTION]... FILE...\n"
    "       tesmor carve [--from HEX | --overlay] [-o OUT] FILE\n"
    "       tesmor entropy [--json] [--blocks N [--svg OUT.svg]] [--jobs N] FILE\n"
    "       tesmor extract [--overwrite] [--inside[=DEPTH]] FILE... -o DIR (see tesmor extract --help)\n"
#ifndef _WIN32
    "       tesmor serve [--listen ADDR:PORT] [--root DIR] [--token FILE] (see tesmor serve --help)\n"
#endif
    "Tell which archiver, installer or compressor produced each FILE (\"-\" reads standard input).\n"
    "\n"
    "  -b, --brief            print only the type\n"
    "  -v, --verbose          add the real extension and the credit\n"
    "  -e, --explain          add the table, row and file offset of the matching signature, and the answer's confidence\n"
    "  -i, --mime             print the MIME type instead of the type (application/octet-stream when unknown)\n"
    "  -j, --json             one JSON object per line, with the answer's confidence\n"
    "      --min-confidence LEVEL\n"
    "                         give only answers the file's own structure confirms at least this well\n"
    "                         (low, medium or high; default low), the others as unknown files\n"
    "  -s, --force-sfx        search every file larger than 512 bytes for SFX data\n"
    "  -d, --deep             when an executable's first 200 KiB hold no SFX data, look at the start of its\n"
    "                         PE overlay (or, with none, through the rest of the file)\n"
    "  -D, --detail           also tell what built the file from its structure: installer, packer or package\n"
    "                         family and version, facts, where its data is, how to unpack it, silent switches\n"
    "      --no-detail        answer from the signature tables alone: no family names the file\n"
    "  -S, --signatures FILE  also the rows of this signature file, after the built-in ones (repeatable)\n"
    "  -m, --modern           also the shipped table of formats born after 2008 (xz, zstd, lz4, ...)\n"
    "  -z, --inside[=DEPTH]   after each file's answer, one for each member of the archives and compressed\n"
    "                         streams in it (also an SFX's archive and a PE overlay), DEPTH levels deep\n"
    "                         (default 1, at most 16)\n"
    "      --max-depth N      open no container below level N: the walk ends there (default: DEPTH)\n"
    "      --max-members N    end a file's walk after N members (default 100000)\n"
    "      --max-bytes N      end a file's walk after N bytes read out of its members, all levels together\n"
    "                         (K, M, G, T: binary multiples; default 4G)\n"
    "  -r, --recursive        identify the files below directories (symbolic links to directories are not followed)\n"
    "  -J, --jobs N           identify on N threads (default: the number of processors); output keeps the input order\n"
    "  -f, --files-from FILE  read the names to identify from FILE, one per line (\"-\": standard input)\n"
    "  -0, --null             names in --files-from are separated by NUL bytes\n"
    "      --list-formats     list the known formats (table, type, extension, credit; tab-separated) and exit;\n"
    "                         with --signatures or --modern their rows too\n"
    "      --list-families    list the families --detail names (family, what it is, unpack command, silent\n"
    "                         switches; tab-separated) and exit\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 when every file was read (an unknown type is no error),\n"
    "1 when any could not be read, 2 on a usage error.\n";

namespace opt {
enum : int { brief, verbose, explain, mime, json, min_confidence, force_sfx, recursive, jobs, files_from, null,
             list_formats, list_families, deep, detail, no_detail, signatures, modern, help, version, inside, max_depth, max_members,
             max_bytes };
}

constexpr option_spec specs[] = {
    {opt::brief, "-b", "--brief", nullptr},
    {opt::verbose, "-v", "--verbose", nullptr},
    {opt::explain, "-e", "--explain", nullptr},
    {opt::mime, "-i", "--mime", nullptr},
    {opt::json, "-j", "--json", nullptr},
    {opt::min_confidence, nullptr, "--min-confidence", "a level"},
    {opt::force_sfx, "-s", "--force-sfx", nullptr},
    {opt::recursive, "-r", "--recursive", nullptr},
    {opt::jobs, "-J", "--jobs", "a number"},
    {opt::files_from, "-f", "--files-from", "a file name"},
    {opt::null, "-0", "--null", nullptr},
    {opt::list_formats, nullptr, "--list-formats", nullptr},
    {opt::list_families, nullptr, "--list-families", nullptr},
    {opt::deep, "-d", "--deep", nullptr},
    {opt::detail, "-D", "--detail", nullptr},
    {opt::no_detail, nullptr, "--no-detail", nullptr},
    {opt::signatures, "-S", "--signatures", "a file name"},
    {opt::modern, "-m", "--modern", nullptr},
    {opt::help, "-h", "--help", nullptr},
    {opt::version, "-V", "--version", nullptr},
    {opt::inside, "-z", "--inside", "a depth", true},
    {opt::max_depth, nullptr, "--max-depth", "a number"},
    {opt::max_members, nullptr, "--max-members", "a number"},
    {opt::max_bytes, nullptr, "--max-bytes", "a size"},
};

struct options {
    identify_style style;
    bool recursive = false, null_separated = false, list_formats = false, modern = false;
    std::vector<std::string> signature_files;
    unsigned flags = 0;
    int min_confidence = 0;
    unsigned jobs = 0;
    std::vector<std::string> files_from;
    bool inside = false;
    tesmor_inside_options walk{};
};

int identify_path(const std::string& path, const tesmor_options& options, tesmor_match* m) {
    if (path == "-") return identify_stdin(options, m);
    return tesmor_identify_path_ex(to_utf8(path).c_str(), &options, m);
}

// The file's answer and, with --inside, the lines of the walk inside it, from one examination
// of the file. Standard input is walked from a private copy, as libarchive seeks in some archives.
printed identify_and_walk(const options& o, const std::string& path, const tesmor_options& identify_options) {
    tesmor_match m{};
    m.size = sizeof m;
    stdin_file copy;
    std::string file = path;
    if (o.inside && path == "-") {
        if (!copy.copy()) return identify_line(o.style, path, TESMOR_E_READ, m);
        file = copy.path();
    }
    tesmor_detail d{};
    d.size = sizeof d;
    tesmor_options options = identify_options;
    // The family names the file's own answer unless --no-detail; members' lines name theirs
    // only with --detail.
    if (o.style.detail || o.style.analyze) options.detail = &d;
    if (!o.inside) return identify_line(o.style, path, identify_path(file, options, &m), m, &d);
    // The walk gives the file's answer before its first record.
    tesmor_inside_options walk = o.walk;
    walk.answer = &m;
    printed members;
    inside_lines out{o.style, path, members};
    const int e = tesmor_inside_path(to_utf8(file).c_str(), &options, &walk, add_inside_line, &out);
    return walked_lines(o.style, path, e, m, &d, members);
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
        case opt::min_confidence:
            if (!parse_level(g.value, o.min_confidence))
                return usage_error("invalid confidence level '" + g.value + "' (low, medium or high)");
            break;
        case opt::force_sfx: o.flags |= TESMOR_FORCE_SFX; break;
        case opt::deep: o.flags |= TESMOR_DEEP; break;
        case opt::detail: o.style.detail = true; break;
        case opt::no_detail: o.style.analyze = false; break;
        case opt::signatures: o.signature_files.push_back(g.value); break;
        case opt::modern: o.modern = true; break;
        case opt::recursive: o.recursive = true; break;
        case opt::null: o.null_separated = true; break;
        case opt::list_formats: o.list_formats = true; break;
        case opt::list_families: print(families_list()); return exit_ok;
        case opt::files_from: o.files_from.push_back(g.value); break;
        case opt::jobs:
            if (!parse_jobs(g.value, o.jobs)) return usage_error("invalid number of jobs '" + g.value + "'");
            break;
        case opt::inside:
            o.inside = true;
            [[fallthrough]];
        case opt::max_depth:
        case opt::max_members:
        case opt::max_bytes:
            if (!walk_limit(g, o.walk, message)) return usage_error(message);
            break;
        case opt::help: print(help_text); return exit_ok;
        case opt::version: print(std::string("tesmor ") + tesmor_version() + "\n"); return exit_ok;
        }
    }
    if (o.style.detail && !o.style.analyze) return usage_error("--detail and --no-detail cannot be given together");
    signature_set extra;
    if (!load_signatures(o.signature_files, o.modern, extra)) return exit_failed;
    if (o.list_formats) {
        print(formats_list(mime, extra.get()));
        return exit_ok;
    }
    // JSON carries the MIME type as one of its keys.
    if (mime && o.style.format != identify_format::json) o.style.format = identify_format::mime;
    if (args.names.empty() && o.files_from.empty()) return usage_error("no file named");
    if (o.inside && !tesmor_inside_supported()) {
        report("this build cannot open containers (--inside)");
        return exit_usage;
    }
#ifndef _WIN32
    // libarchive turns each ZIP member's DOS time into local time, and while TZ is unset glibc
    // looks at the zone file again for every one; naming the file it would read keeps the same
    // zone, read once.
    if (o.inside) setenv("TZ", ":/etc/localtime", 0);
#endif
    o.walk.size = sizeof o.walk;

    // Names are taken as the threads need them, so a long list or a large tree is never held
    // whole; a list that cannot be opened stops the run before anything is identified.
    name_stream names(std::move(args.names), o.recursive);
    for (const std::string& list : o.files_from)
        if (!names.add_list(list, o.null_separated ? '\0' : '\n')) {
            report("cannot read the list of files '" + list + "'");
            return exit_failed;
        }

    tesmor_options identify_options{};
    identify_options.size = sizeof identify_options;
    identify_options.flags = o.flags;
    identify_options.extra = extra.get();
    identify_options.min_confidence = o.min_confidence;

    bool failed = false;
    // Once the answers cannot be written, no more names are taken.
    std::atomic<bool> writing{true};
    // A walk may hold members up to its spill bound; identification, its window and little more.
    const std::uint64_t holds = o.inside ? std::uint64_t{80} << 20 : std::uint64_t{2} << 20;
    const unsigned jobs = threads_within_memory(o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency()), holds);
    o.walk.threads = jobs;
    run_in_order<named, printed>(
        [&](named& n) { return writing && names.next(n); }, jobs,
        [&](named& n) {
            if (n.failure) return printed{{}, "tesmor: " + n.text + "\n", true};
            return identify_and_walk(o, n.text, identify_options);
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
