// The command line's output, worded from the library's results.
#include "output.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>

#include "entropy_messages.h"
#include "json.h"

namespace {

// A table and a level as --json and --explain name them: the library's names, "none" for a
// value it does not list.
const char* table_name(int table) {
    // Callers build std::string values from the result, which a null pointer may not go into;
    // hence the fallback text.
    const char* s = tesmor_table_name(table);
    return s ? s : "none";
}

const char* level_name(int level) {
    const char* s = tesmor_confidence_name(level);
    return s ? s : "none";
}

// The error as identification reports it; the library words the rest.
const char* error_text(int code) { return code == TESMOR_E_INVALID ? "cannot open" : tesmor_strerror(code); }

// The shortest text that reads back to the same double.
std::string json_number(double v) {
    // The shortest form of a double takes at most 24 characters ("-2.2250738585072014e-308"), so
    // the buffer cannot run out. to_chars writes no terminator, which is why the string is cut at
    // r.ptr, and it ignores the locale, so the decimal point stays a '.'.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Starts with a comma, so the object must already hold a key. An empty profile still gives
// "blocks": [].
void json_blocks(std::string& s, const std::vector<entropy_block>& blocks) {
    s += ", \"blocks\": [";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i) s += ", ";
        s += "{\"offset\": " + std::to_string(blocks[i].offset) + ", \"entropy\": " + json_number(blocks[i].entropy) + "}";
    }
    s += "]";
}

// Adds keys to an object the caller has opened and will close; the leading comma needs at least
// one key, such as "path", before it.
void json_answer(std::string& s, const tesmor_match& m, bool explain) {
    s += ", \"type\": ";
    json_string(s, m.type);
    s += ", \"extension\": ";
    json_string(s, m.extension);
    s += ", \"credit\": ";
    json_string(s, m.credit);
    s += ", \"mime\": ";
    json_string(s, m.mime);
    // An answer that came from no table has no level, row or offset to give. Those keys are then
    // written as null rather than left out, so the set of keys depends on the style and not on the
    // file.
    const bool known = m.table != TESMOR_TABLE_NONE;
    s += ", \"confidence\": ";
    if (known) json_string(s, level_name(m.confidence));
    else s += "null";
    if (!explain) return;
    if (!known) s += ", \"table\": null, \"row\": null, \"offset\": null";
    else
        s += std::string(", \"table\": \"") + table_name(m.table) + "\", \"row\": " + std::to_string(m.row) +
             ", \"offset\": " + std::to_string(m.offset);
}

// The extension and credit (verbose) and where the answer came from (explain) after a type.
void text_answer(std::string& s, const identify_style& st, const tesmor_match& m) {
    // Without a table there is nothing to add, so the type stands alone whatever the style asks
    // for.
    const bool known = m.table != TESMOR_TABLE_NONE;
    if (st.verbose && known) s += std::string(" (real extension: ") + m.extension + "; credit: " + m.credit + ")";
    if (st.explain && known)
        s += std::string(" [") + table_name(m.table) + " row " + std::to_string(m.row) + " at offset " +
             std::to_string(m.offset) + ", confidence " + level_name(m.confidence) + "]";
}

// A step of a route as text shows it: control characters of names stored in archives become
// '?', so that no name can start a line or steer a terminal.
std::string step_text(const char* step) {
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 names, would be
    // negative and be replaced too. With it "a\nb" becomes "a?b" and an accented letter stays
    // whole. JSON does not come through here, since json_string writes the steps there.
    std::string s = step;
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

const char* limit_word(int limit) {
    switch (limit) {
    case TESMOR_LIMIT_MEMBERS: return "members";
    case TESMOR_LIMIT_BYTES: return "bytes";
    case TESMOR_LIMIT_DEPTH: return "depth";
    }
    return "none";
}

// The six keys of a detail: family, version, detail (the facts), payload, unpack, silent.
void json_detail(std::string& s, const tesmor_detail& d) {
    // A null pointer and an empty text both come out as null, so a reader of the JSON has one case
    // to test for.
    const auto text_or_null = [&](const char* key, const char* v) {
        s += std::string(", \"") + key + "\": ";
        if (v && *v) json_string(s, v);
        else s += "null";
    };
    text_or_null("family", d.family);
    // The version is looked at only when there is a family. Without one the other four keys are
    // written as null below, so the object has the same six keys either way.
    text_or_null("version", d.family ? d.version : nullptr);
    if (!d.family) {
        s += ", \"detail\": null, \"payload\": null, \"unpack\": null, \"silent\": null";
        return;
    }
    s += ", \"detail\": {";
    // The facts become the members of one object in the order they are held, and the values are
    // quoted even when they look like numbers.
    for (unsigned i = 0; i < d.fact_count; ++i) {
        if (i) s += ", ";
        json_string(s, d.facts[i].key);
        s += ": ";
        json_string(s, d.facts[i].value);
    }
    s += "}, \"payload\": ";
    // A negative size stands for one that is not known: the offset is still given, as in
    // {"offset": 96768, "size": null}.
    if (d.has_payload)
        s += "{\"offset\": " + std::to_string(d.payload_offset) + ", \"size\": " +
             (d.payload_size < 0 ? std::string("null") : std::to_string(d.payload_size)) + "}";
    else
        s += "null";
    text_or_null("unpack", d.unpack);
    text_or_null("silent", d.silent);
}

// Only "family" and "version", when the whole detail was not asked for.
void json_family(std::string& s, const tesmor_detail* d) {
    // d may be null, when the caller has no detail to pass; both keys are then null, as they are
    // for a detail without a family.
    const bool named = d && d->family;
    s += ", \"family\": ";
    if (named) json_string(s, d->family);
    else s += "null";
    s += ", \"version\": ";
    if (named && d->version[0]) json_string(s, d->version);
    else s += "null";
}

// What the family's files are, as the vocabulary words it.
std::string family_description(const char* name) {
    // One struct is filled again for each index until the call returns something other than
    // TESMOR_OK. A name that is not found is given back as its own description, so the answer
    // still has words in front of its parenthesis.
    tesmor_family f{};
    f.size = sizeof f;
    for (std::size_t i = 0; tesmor_family_get(i, &f) == TESMOR_OK; ++i)
        if (std::strcmp(f.name, name) == 0) return f.description;
    return name;
}

// The answer of the text forms: the tables', or the family the structure names with its
// version, "Inno Setup installer (inno 6.3.0)". The family refines what the tables can say of
// such a file (nothing, the container it is, or the archive a stub carries).
std::string answer_text(const identify_style& st, const tesmor_match& m, const tesmor_detail* d) {
    // The tables answer alone when the analysis is off, there is no detail, or the detail names no
    // family.
    if (!st.analyze || !d || !d->family) {
        std::string s = m.type;
        text_answer(s, st, m);
        return s;
    }
    // From here the family leads, and the extension and credit of verbose show only within the
    // tables' part that explain adds. With an "inner" fact the parenthesis reads "(OUTER 1.0 over
    // INNER)".
    std::string s = family_description(d->family) + " (" + d->family + (d->version[0] ? std::string(" ") + d->version : "");
    // A program packed twice: the inner layer after the outer.
    for (unsigned i = 0; i < d->fact_count; ++i)
        if (std::strcmp(d->facts[i].key, "inner") == 0) s += std::string(" over ") + d->facts[i].value;
    s += ")";
    if (st.explain) {
        // The tables' own answer is kept whole, its bracket nested in this one: "[structure; the
        // tables: TYPE [TABLE row 3 at offset 0, confidence LEVEL]]".
        std::string tables = m.type;
        text_answer(tables, st, m);
        s += " [structure; the tables: " + tables + "]";
    }
    return s;
}

// The same in words on one line: "nsis 3.08; compressor: lzma, solid: no; payload at 96768
// (1569 bytes); unpack: 7z x FILE -oDIR; silent: /S", or "none".
std::string detail_text(const tesmor_detail& d) {
    if (!d.family) return "none";
    std::string s = d.family;
    if (d.version[0]) s += std::string(" ") + d.version;
    // The first fact is set off from the family by a semicolon and the later ones by commas; with
    // no facts nothing is added.
    for (unsigned i = 0; i < d.fact_count; ++i) s += std::string(i ? ", " : "; ") + d.facts[i].key + ": " + d.facts[i].value;
    if (d.has_payload) {
        s += "; payload at " + std::to_string(d.payload_offset);
        // A size that is not known (negative) is left out, while the offset stays.
        if (d.payload_size >= 0) s += " (" + std::to_string(d.payload_size) + " bytes)";
    }
    if (d.unpack) s += std::string("; unpack: ") + d.unpack;
    if (d.silent) s += std::string("; silent: ") + d.silent;
    return s;
}

// inside_line asks for a word only when the record is not TESMOR_WRITE_NONE, so "none" there
// stands for a value not listed here.
const char* write_word(int written) {
    switch (written) {
    case TESMOR_WRITE_WRITTEN: return "written";
    case TESMOR_WRITE_KEPT: return "kept";
    case TESMOR_WRITE_FOLDER: return "folder";
    case TESMOR_WRITE_CUT: return "cut";
    case TESMOR_WRITE_FAILED: return "failed";
    }
    return "none";
}

// Where a member written below directory is, as the user named the folder.
std::string written_to(const std::string& directory, const char* rel) {
    // An empty directory must not gain a slash, which would turn a relative name into one at the
    // root. "out" and "out/" both give "out/a.txt" for "a.txt".
    if (directory.empty() || directory.back() == '/' || directory.back() == '\\') return directory + rel;
    return directory + "/" + rel;
}

// What became of a member a walk wrote out, after its answer in text.
std::string write_text(const tesmor_member& r, const std::string& directory) {
    // Without a written path the folder itself is named, except after a failure, where the place
    // is then left out. Each text begins with its own separator, because inside_line appends it
    // straight to the answer.
    const std::string at = r.written_path ? written_to(directory, r.written_path) : directory;
    switch (r.written) {
    case TESMOR_WRITE_WRITTEN: return " -> " + at;
    case TESMOR_WRITE_FOLDER: return " -> " + at + "/";
    case TESMOR_WRITE_KEPT: return "; kept " + at + ", which was there";
    case TESMOR_WRITE_CUT: return "; not written: a limit ended the walk inside it";
    case TESMOR_WRITE_FAILED:
        if (r.write_error == TESMOR_E_ENCRYPTED) return "; not written: encrypted";
        return std::string("; not written: ") + tesmor_strerror(r.write_error) + (r.written_path ? " " + at : std::string());
    }
    return {};
}

}  // namespace

void inside_line(const identify_style& st, const std::string& path, const tesmor_member& r, printed& p,
                 const std::string* directory) {
    // directory is dereferenced only where this holds, so a walk that writes nothing may pass
    // null.
    const bool wrote = directory && r.kind == TESMOR_INSIDE_MEMBER && r.written != TESMOR_WRITE_NONE;
    // Only a failed read marks the whole file as failed; other container errors and limits are
    // just records. In the text forms the message goes to p.err and no line is added to p.out,
    // while JSON goes on and writes it as an ordinary error record.
    if (r.kind == TESMOR_INSIDE_ERROR && r.error == TESMOR_E_READ) {
        p.failed = true;
        if (st.format != identify_format::json) {
            p.err += "tesmor: " + path + ": " + tesmor_strerror(r.error) + "\n";
            return;
        }
    }
    std::string& s = p.out;
    if (st.format == identify_format::json) {
        s += "{\"path\": ";
        json_string(s, to_utf8(path));
        s += ", \"member\": [";
        for (std::size_t i = 0; i < r.route_length; ++i) {
            if (i) s += ", ";
            json_string(s, r.route[i]);
        }
        s += "], \"depth\": " + std::to_string(r.depth);
        switch (r.kind) {
        case TESMOR_INSIDE_MEMBER:
            s += ", \"size\": " + (r.member_size < 0 ? std::string("null") : std::to_string(r.member_size));
            // For an encrypted member r.match is not read: the "encrypted" key takes the place of
            // the type, extension, credit, MIME and confidence keys.
            if (r.encrypted) s += ", \"encrypted\": true";
            else json_answer(s, *r.match, st.explain);
            if (st.detail && r.detail) json_detail(s, *r.detail);
            if (wrote) {
                s += std::string(", \"written\": \"") + write_word(r.written) + "\", \"written_to\": ";
                // The folder as the user named it (the system's code page on Windows); the path below it UTF-8 already.
                if (r.written_path) json_string(s, written_to(to_utf8(*directory), r.written_path));
                else s += "null";
                if (r.written == TESMOR_WRITE_FAILED) {
                    s += ", \"write_error\": ";
                    json_string(s, tesmor_strerror(r.write_error));
                }
            }
            break;
        case TESMOR_INSIDE_ERROR:
            s += ", \"error\": ";
            json_string(s, tesmor_strerror(r.error));
            if (r.reason) {
                s += ", \"reason\": ";
                json_string(s, r.reason);
            }
            break;
        case TESMOR_INSIDE_LIMIT:
            s += std::string(", \"limit\": \"") + limit_word(r.limit) + "\"";
            break;
        }
        s += "}\n";
        return;
    }
    // The answer and its prefix are built apart because the detail line below repeats the prefix
    // but not the answer.
    std::string what;
    switch (r.kind) {
    case TESMOR_INSIDE_MEMBER:
        if (r.encrypted) what = "encrypted";
        else if (st.format == identify_format::mime) what = r.match->mime;
        else {
            // A member's line gives the tables' type even when its detail names a family; unlike
            // identify_line, the family shows only in the detail line.
            what = r.match->type;
            if (st.format != identify_format::brief) text_answer(what, st, *r.match);
        }
        break;
    case TESMOR_INSIDE_ERROR:
        what = std::string("error: ") + tesmor_strerror(r.error);
        if (r.reason) what += std::string(" (") + r.reason + ")";
        break;
    case TESMOR_INSIDE_LIMIT:
        what = std::string("limit: ") + limit_word(r.limit);
        break;
    }
    std::string where;
    // The brief form has no prefix at all; the others get "a.zip > b.tar > c.txt: ", with the
    // steps passed through step_text.
    if (st.format != identify_format::brief) {
        where = path;
        for (std::size_t i = 0; i < r.route_length; ++i) where += " > " + step_text(r.route[i]);
        where += ": ";
    }
    if (wrote) what += write_text(r, *directory);
    s += where + what + "\n";
    if (st.detail && r.detail) s += where + "detail: " + detail_text(*r.detail) + "\n";
}

// ctx must point to an inside_lines whose style, path and printed outlive the walk, since it holds
// them by reference. Nothing is printed here; the lines gather in w.p.
int add_inside_line(void* ctx, const tesmor_member* m) {
    auto& w = *static_cast<inside_lines*>(ctx);
    inside_line(w.style, w.path, *m, w.p, w.directory);
    return 1;
}

printed walked_lines(const identify_style& s, const std::string& path, int code, const tesmor_match& m,
                     const tesmor_detail* d, const printed& members) {
    // On an error other than a read, the members gathered so far are dropped and only the error
    // line is given.
    if (!m.type || (code != TESMOR_OK && code != TESMOR_E_READ)) return identify_line(s, path, code, m);
    // TESMOR_OK is passed even after TESMOR_E_READ: the file has its answer, and the record of the
    // read has already put its message and the failed mark into members. Passing code on would
    // replace the answer with a second error.
    printed p = identify_line(s, path, TESMOR_OK, m, d);
    p.out += members.out;
    p.err += members.err;
    p.failed = p.failed || members.failed;
    return p;
}

printed identify_line(const identify_style& st, const std::string& path, int code, const tesmor_match& m,
                      const tesmor_detail* d) {
    printed p;
    // Neither m nor d is read on this path. JSON keeps the error on standard output, so each path
    // still has its object there; the text forms leave p.out empty and use p.err.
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
    std::string& s = p.out;
    switch (st.format) {
    case identify_format::json:
        s = "{\"path\": ";
        json_string(s, to_utf8(path));
        json_answer(s, m, st.explain);
        // The full detail begins with "family" and "version" itself, so json_family is the
        // alternative and not an addition; both together would repeat the keys.
        if (st.detail && d) json_detail(s, *d);
        else if (st.analyze) json_family(s, d);
        s += "}\n";
        return p;
    // The MIME line comes from the tables alone, whatever family was found, and is finished here;
    // brief and text go on to share the line end and the detail line below.
    case identify_format::mime:
        s = path + ": " + m.mime + "\n";
        if (st.detail && d) s += path + ": detail: " + detail_text(*d) + "\n";
        return p;
    case identify_format::brief: s = answer_text(st, m, d); break;
    case identify_format::text: s = path + ": " + answer_text(st, m, d); break;
    }
    s += '\n';
    if (st.detail && d) s += (st.format == identify_format::brief ? "" : path + ": ") + "detail: " + detail_text(*d) + "\n";
    return p;
}

// blocks may be null, which leaves out the profile. Its entropies are rounded to four decimals, as
// in "65536 7.9981", where the JSON form keeps the full double.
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

// A null blocks leaves the key out, while an empty vector writes an empty array.
std::string entropy_json(const std::string& path, const tesmor_entropy& e, const std::vector<entropy_block>* blocks) {
    std::string s = "{\"path\": ";
    json_string(s, to_utf8(path));
    s += ", \"length\": " + std::to_string(e.length) + ", \"entropy\": " + json_number(e.entropy) +
         ", \"packed\": " + (e.packed ? "true" : "false") + ", \"percent\": " + std::to_string(e.percent);
    if (blocks) json_blocks(s, *blocks);
    s += "}\n";
    return s;
}

// Goes through print, so that a failed write of a log line also counts in finish_output.
void print_log_line(const char* line) { print(std::string(line) + '\n'); }

std::string formats_list(bool mime, const tesmor_signatures* extra) {
    std::string out;
    // The finished line is the key: rows that differ only in their MIME type merge without mime
    // and stay apart with it. The set only tells what was seen; the output keeps the order of
    // first appearance.
    std::set<std::string> seen;   // several rows of one format differ only in their bytes
    const auto add = [&](const tesmor_row& r) {
        std::string line = std::string(table_name(r.table)) + '\t' + r.type + '\t' + r.extension + '\t' + r.credit;
        if (mime) line += std::string("\t") + r.mime;
        line += '\n';
        if (seen.insert(line).second) out += line;
    };
    // The built-in rows come first, so an extra signature whose line equals one of theirs is not
    // listed again.
    tesmor_row r{};
    r.size = sizeof r;
    for (std::size_t i = 0; tesmor_row_get(i, &r) == TESMOR_OK; ++i) add(r);
    for (std::size_t i = 0; tesmor_signatures_get(extra, i, &r) == TESMOR_OK; ++i) add(r);
    return out;
}

namespace {

// errno of the first write or flush of standard output that failed; 0 while none has.
int output_error = 0;

// The first failure sticks: later calls return false even when their own write succeeded, and do
// not replace the stored error. EIO stands in when the failed call left errno at zero, because
// zero here means that nothing has failed.
bool noted(bool written) {
    if (!written && output_error == 0) output_error = errno ? errno : EIO;
    return output_error == 0;
}

}  // namespace

std::string families_list() {
    std::string out;
    tesmor_family f{};
    f.size = sizeof f;
    // A missing command or switch leaves its field empty but keeps the tab, so every line has four
    // fields.
    for (std::size_t i = 0; tesmor_family_get(i, &f) == TESMOR_OK; ++i)
        out += std::string(f.name) + '\t' + f.description + '\t' + (f.unpack ? f.unpack : "") + '\t' +
               (f.silent ? f.silent : "") + '\n';
    return out;
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "tesmor: %s (see 'tesmor --help')\n", message.c_str());
    return exit_usage;
}

// Writes to standard error without going through noted, so finish_output can still use it once
// standard output has failed.
void report(const std::string& message) { std::fprintf(stderr, "tesmor: %s\n", message.c_str()); }

// An empty text counts as written, since zero bytes were asked for and zero returned.
bool print(const std::string& text) { return noted(std::fwrite(text.data(), 1, text.size(), stdout) == text.size()); }

// Output is buffered, so an error such as a full disk may show up only here and not in the print
// that caused it.
bool flush_output() { return noted(std::fflush(stdout) == 0); }

// Call it after the last print, as later output would go unchecked.
int finish_output(int status) {
    // ferror also catches writes to stdout that did not go through print; output_error is then
    // still 0 and the message falls back to EIO.
    if (flush_output() && !std::ferror(stdout)) return status;
    report(std::string("cannot write to standard output: ") + std::strerror(output_error ? output_error : EIO));
    // Only a success turns into exit_failed; a status that already tells of an error, such as
    // exit_usage, is kept.
    return status == exit_ok ? exit_failed : status;
}
