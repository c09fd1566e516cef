// Everything the command line prints: identification lines (text, --mime, JSON), the entropy
// measure and its profile, the converter's log lines and the list of formats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tesmor/tesmor.h"

// Exit codes of every subcommand.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;   // a file could not be read or the job failed
inline constexpr int exit_usage = 2;

// Prints "tesmor: message" and the --help hint on stderr; returns exit_usage.
int usage_error(const std::string& message);

// Prints "tesmor: message" on stderr.
void report(const std::string& message);

enum class identify_format { text, brief, mime, json };

struct identify_style {
    identify_format format = identify_format::text;
    bool verbose = false;   // the real extension and the credit
    bool explain = false;   // the table, row and offset
    bool detail = false;    // what built the file (the library's tesmor_detail), one more line or six more keys
    // The analysis runs (unless --no-detail): a family it names is the answer of the text forms,
    // and JSON gives its "family" and "version" on every line.
    bool analyze = true;
};

// What one file gives: a line for standard output, or (text forms) one for standard error.
struct printed {
    std::string out, err;
    bool failed = false;   // the file could not be read
};

// The line for path; code is the identification's result and m its answer when that is TESMOR_OK,
// d what built the file when the style asks for it.
printed identify_line(const identify_style& s, const std::string& path, int code, const tesmor_match& m,
                      const tesmor_detail* d = nullptr);

// The line of one record of the walk inside path, added to p: a member as
// "PATH > STEP > STEP: TYPE" (or one JSON object with "member", "depth" and "size" after "path"),
// with the style's detail a second line "PATH > STEP: detail: ..." (or the detail's keys), an
// encrypted member, a container that could not be read further, or the limit that ended the walk.
// In a walk that writes members into directory (tesmor extract), a member's line says what became
// of it: "-> DIR/NAME" (JSON: "written", "written_to" and, when it failed, "write_error").
void inside_line(const identify_style& s, const std::string& path, const tesmor_member& r, printed& p,
                 const std::string* directory = nullptr);

// What the library's walk callback writes to: the lines of one file's walk, in a style.
struct inside_lines {
    const identify_style& style;
    const std::string& path;
    printed& p;
    const std::string* directory = nullptr;   // the walk writes its members there
};

// The walk's callback over an inside_lines: adds the record's line and goes on.
int add_inside_line(void* ctx, const tesmor_member* m);

// The lines of a file walked with its answer asked of the walk (tesmor_inside_options.answer):
// the file's line from that answer m (and d), then its members'; one error line instead when
// the file could not be examined (m's type still null) or the walk, ending with code, failed
// otherwise than in a read (whose record the members hold already).
printed walked_lines(const identify_style& s, const std::string& path, int code, const tesmor_match& m,
                     const tesmor_detail* d, const printed& members);

struct entropy_block {
    std::uint64_t offset, length;
    double entropy;
};

// The measure as the plug-in shows it (and one "OFFSET ENTROPY" line per block), or as one
// JSON object whose numbers read back to the same doubles.
std::string entropy_text(const tesmor_entropy& e, const std::vector<entropy_block>* blocks);
std::string entropy_json(const std::string& path, const tesmor_entropy& e, const std::vector<entropy_block>* blocks);

// One converter log line on standard output.
void print_log_line(const char* line);

// The formats of the database, each once per table: table, type, extension, credit (and with
// mime, its MIME type), tab-separated.
std::string formats_list(bool mime, const tesmor_signatures* extra);

// The families of the vocabulary --detail names: family, what it is, unpack command and silent
// switches (empty where none), tab-separated.
std::string families_list();

// Writes text to standard output: false once any write to it has failed. The first failure
// is kept for finish_output, which reports it.
bool print(const std::string& text);

// Flushes standard output; false as print.
bool flush_output();

// The exit status of a subcommand that returned status: its own, or, when standard output
// could not be written or flushed, exit_failed with the one error on standard error.
int finish_output(int status);
