// Reading signature files: seven tab-separated fields a line, checked as the built-in tables
// are checked at compile time, then stored in the matcher's own form.
#include "user_tables.h"

#include <cstring>

#include "hex.h"
#include "tables.h"

namespace {

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(sep, start);
        out.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

bool parse_decimal(const std::string& s, std::size_t& out) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoul(s);
    return true;
}

// Hexadecimal pairs, single spaces between pairs allowed.
bool parse_hex(const std::string& s, std::string& out) {
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == ' ' && i > 0 && i + 1 < s.size() && s[i + 1] != ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= s.size()) return false;
        const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    return !out.empty() || s.empty();
}

struct parsed_row {
    int table;   // 0 sfx, 1 header, 2 tail
    std::size_t offset;
    std::string bytes, type, extension, credit, mime;
};

line_problem parse_line(const std::string& line, parsed_row& r) {
    const std::vector<std::string> f = split(line, '\t');
    if (f.size() != 7) return line_problem::fields;
    if (f[0] == "sfx") r.table = 0;
    else if (f[0] == "header") r.table = 1;
    else if (f[0] == "tail") r.table = 2;
    else return line_problem::table;
    if (!parse_decimal(f[1], r.offset)) return line_problem::offset;
    if (!parse_hex(f[2], r.bytes)) return line_problem::hex;
    const std::size_t n = r.bytes.size();
    if (n == 0 || n > user_max_length || (r.table == 0 && n < filter_bytes)) return line_problem::length;
    if ((r.table == 0 && r.offset != 0) || (r.table == 1 && r.offset + n > user_window) ||
        (r.table == 2 && (r.offset > user_window || r.offset < n)))
        return line_problem::offset_range;
    if (f[3].empty() || f[6].empty()) return line_problem::text;
    r.type = f[3], r.extension = f[4], r.credit = f[5], r.mime = f[6];
    return line_problem::none;
}

// Whether a built-in row answers wherever this user row would: built-in rows are all consulted
// first. An SFX row is hidden when a built-in SFX signature stands anywhere within its bytes,
// since the built-in search of the whole window comes first.
bool hidden_by_built_in(const sig_entry& e, int table) {
    if (table == 1) {
        for (std::size_t i = 0; i < header_rows; ++i)
            if (covers(header_table[i], e, false)) return true;
    } else if (table == 2) {
        for (std::size_t i = 0; i < tail_rows; ++i) {
            sig_entry b = tail_table[i];
            b.offset = static_cast<unsigned short>(tail_window - b.offset);   // its distance from the end
            if (covers(b, e, true)) return true;
        }
    } else {
        for (std::size_t i = 0; i < sfx_rows; ++i) {
            const sig_entry& b = sfx_table[i];
            for (std::size_t k = 0; k + b.length <= e.length; ++k)
                if (std::memcmp(e.signature + k, b.signature, b.length) == 0) return true;   // both masked alike
        }
    }
    return false;
}

// How far the tables were filled, to go back to.
struct user_tables_mark {
    std::size_t sfx, header, tail, sfx_where, header_where, tail_where, texts, head_need, tail_need;
};

user_tables_mark mark(const user_tables& t) {
    return {t.sfx.size(),       t.header.size(),       t.tail.size(),  t.sfx_where.size(), t.header_where.size(),
            t.tail_where.size(), t.texts.size(),        t.head_need,    t.tail_need};
}

void undo(user_tables& t, const user_tables_mark& m) {
    t.sfx.resize(m.sfx), t.header.resize(m.header), t.tail.resize(m.tail);
    t.sfx_where.resize(m.sfx_where), t.header_where.resize(m.header_where), t.tail_where.resize(m.tail_where);
    t.texts.resize(m.texts);
    t.head_need = m.head_need, t.tail_need = m.tail_need;
}

}  // namespace

const char* line_problem_text(line_problem p) {
    switch (p) {
    case line_problem::fields: return "a row has seven fields separated by tabs: table, offset, bytes, type, extension, credit, MIME type";
    case line_problem::table: return "the table is not header, tail or sfx";
    case line_problem::offset: return "the offset is not a decimal number";
    case line_problem::offset_range:
        return "the offset is out of range (header: offset and bytes within the first 65536; tail: from the end, at "
               "least the length and at most 65536; sfx: 0)";
    case line_problem::hex: return "the bytes are not hexadecimal pairs";
    case line_problem::length: return "a signature has 1 to 40 bytes, an sfx one at least 3";
    case line_problem::text: return "the type and the MIME type may not be empty";
    case line_problem::duplicate: return "the same table, offset and bytes as an earlier row";
    case line_problem::too_many_sfx: return "more than 64 sfx rows";
    case line_problem::hidden: return "an earlier row (built in, or of these files) matches wherever this one does, so it never answers";
    case line_problem::none: break;
    }
    return "";
}

bool add_user_rows(user_tables& t, const std::string& name, const char* text, std::size_t len,
                   std::vector<load_problem>& problems) {
    std::vector<std::pair<unsigned, parsed_row>> rows;
    bool failed = false;
    unsigned number = 0;
    for (std::size_t start = 0; start < len;) {
        const char* nl = static_cast<const char*>(std::memchr(text + start, '\n', len - start));
        const std::size_t end = nl ? static_cast<std::size_t>(nl - text) : len;
        std::string line(text + start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        parsed_row r;
        if (const line_problem p = parse_line(line, r); p != line_problem::none) {
            problems.push_back({number, p, true});
            failed = true;
            continue;
        }
        rows.emplace_back(number, std::move(r));
    }
    if (failed) return false;

    // Checked against the rows already loaded and the earlier ones of this file; added only
    // when the whole file is sound. A row's masked bytes live in `bytes` until it is added.
    std::vector<std::string> bytes(rows.size());
    std::vector<sig_entry> entries(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const unsigned line = rows[i].first;
        const parsed_row& r = rows[i].second;
        bytes[i] = r.bytes;
        for (char& c : bytes[i]) c = static_cast<char>(static_cast<unsigned char>(c) ^ sig_mask);
        entries[i] = {nullptr, nullptr, nullptr, reinterpret_cast<const unsigned char*>(bytes[i].data()),
                      static_cast<unsigned char>(r.bytes.size()), static_cast<unsigned short>(r.offset), nullptr};
        const std::vector<sig_entry>& loaded = r.table == 0 ? t.sfx : r.table == 1 ? t.header : t.tail;
        bool duplicate = false, hidden = false;
        auto compare = [&](const sig_entry& earlier) {
            duplicate |= earlier.offset == entries[i].offset && earlier.length == entries[i].length &&
                         std::memcmp(earlier.signature, entries[i].signature, entries[i].length) == 0;
            hidden |= covers(earlier, entries[i], r.table == 2);
        };
        hidden = hidden_by_built_in(entries[i], r.table);
        std::size_t same_table = loaded.size();
        for (const sig_entry& earlier : loaded) compare(earlier);
        for (std::size_t j = 0; j < i; ++j)
            if (rows[j].second.table == r.table) compare(entries[j]), ++same_table;
        if (duplicate) problems.push_back({line, line_problem::duplicate, true});
        else if (r.table == 0 && same_table >= max_search_rows) problems.push_back({line, line_problem::too_many_sfx, true});
        else if (hidden) problems.push_back({line, line_problem::hidden, false});
        failed |= duplicate || (r.table == 0 && same_table >= max_search_rows);
    }
    if (failed) return false;

    // All of the file's rows or none: memory running out half way takes back what was added.
    const user_tables_mark before = mark(t);
    try {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const unsigned line = rows[i].first;
            const parsed_row& r = rows[i].second;
            const auto keep = [&](const std::string& s) { return t.texts.emplace_back(s).c_str(); };
            sig_entry e = entries[i];
            e.name = keep(r.type), e.extension = keep(r.extension), e.credit = keep(r.credit), e.mime = keep(r.mime);
            e.signature = reinterpret_cast<const unsigned char*>(keep(bytes[i]));
            (r.table == 0 ? t.sfx : r.table == 1 ? t.header : t.tail).push_back(e);
            (r.table == 0 ? t.sfx_where : r.table == 1 ? t.header_where : t.tail_where).push_back(name + ":" + std::to_string(line));
            if (r.table == 1 && r.offset + r.bytes.size() > t.head_need) t.head_need = r.offset + r.bytes.size();
            if (r.table == 2 && r.offset > t.tail_need) t.tail_need = r.offset;
        }
    } catch (...) {
        undo(t, before);
        throw;
    }
    if (!t.sfx.empty()) t.sfx_index = make_index(t.sfx);
    return true;
}
