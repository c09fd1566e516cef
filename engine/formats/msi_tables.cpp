// Windows Installer's database as Wine and msitools read it. Every table is a stream of the
// compound file, stored column by column: a column's cells for every row, then the next
// column's. _Columns names each table's columns in order with their types; a string cell is a
// reference into the string pool (_StringPool: a code page, then a length and a reference count
// for each string; _StringData: the strings one after another, in the code page), 2 bytes, or 3
// where the pool's first word says so; an integer cell is 2 or 4 bytes, stored with the high bit
// flipped, 0 standing for null.
#include "msi_tables.h"

#include <algorithm>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace {

// Directory entries looked at: the tables, and streams of the Binary, Icon and cabinets.
constexpr std::size_t max_entries = std::size_t{1} << 16;
// The sum of the paths listed, at most: a folder's path is kept for each folder and file.
constexpr std::size_t max_path_bytes = std::size_t{32} << 20;

// Stream names are stored compressed: one character of 0x3800-0x47FF holds two of this
// alphabet, one of 0x4800-0x483F holds one, and 0x4840 marks a table's stream ("!").
constexpr char name_alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";

// Column types, as _Columns gives them: a string column refers into the pool; a binary column
// (string and valid alone) holds a 2-byte placeholder for the stream beside the table; an
// integer's low byte is its width.
constexpr unsigned type_string = 0x0800, type_valid = 0x0100, type_nullable = 0x1000;

// The folders Windows Installer fills in from the system, named as msiextract names them: it
// names this one alone, and every other by its DefaultDir.
struct known_folder {
    const char* property;
    const char* name;
};
constexpr known_folder known_folders[] = {
    {"ProgramFilesFolder", "Program Files"},
};

// Windows-1252's characters 0x80 to 0x9F (Windows gives the five it leaves undefined as the C1
// controls of their number); 0xA0 and above are Latin-1's.
constexpr char16_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void put_utf8(std::string& out, char16_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Code pages whose text is converted: neutral (which msitools reads as the system's, Western
// European on an English one), Windows-1252 and Latin-1, the same in all the characters names use.
bool western(std::uint32_t codepage) { return codepage == 0 || codepage == 1252 || codepage == 28591; }

std::string to_utf8(std::string_view text, std::uint32_t codepage) {
    if (!western(codepage)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        put_utf8(out, c >= 0x80 && c < 0xA0 ? cp1252_high[c - 0x80] : c);
    }
    return out;
}

struct stream {
    std::string name;
    cfb_entry entry;
};

struct directory_walk {
    std::vector<stream> streams;
};

bool add_stream(void* ctx, const cfb_entry& e) {
    char name[64];
    if (e.type == 2 && msi_stream_name(e, name, sizeof name)) static_cast<directory_walk*>(ctx)->streams.push_back({name, e});
    return true;
}

// The streams of the database, read whole within one budget of bytes.
struct database {
    format_reader& r;
    std::uint64_t at;
    std::vector<stream> streams;
    std::unordered_map<std::string_view, std::size_t> by_name;   // the first stream of each name
    std::uint64_t left = msi_tables_most;
    bool over = false;   // a stream passed the budget

    database(format_reader& reader, std::uint64_t base, std::vector<stream> list) : r(reader), at(base), streams(std::move(list)) {
        for (std::size_t i = 0; i < streams.size(); ++i) by_name.emplace(streams[i].name, i);
    }

    const cfb_entry* find(std::string_view name) const {
        const auto it = by_name.find(name);
        return it == by_name.end() ? nullptr : &streams[it->second].entry;
    }

    // The stream's bytes into out; false (out empty) when there is none or it cannot be read.
    bool read(std::string_view name, std::vector<unsigned char>& out) {
        out.clear();
        const cfb_entry* e = find(name);
        if (!e) return false;
        if (e->size > left) {
            over = true;
            return false;
        }
        left -= e->size;
        out.resize(static_cast<std::size_t>(e->size));
        if (cfb_read_stream(r, at, *e, out.data(), out.size()) != out.size()) {
            out.clear();
            return false;
        }
        return true;
    }
};

struct string_pool {
    std::vector<unsigned char> data;
    std::vector<std::uint32_t> ends;   // string i ends at ends[i] and starts at ends[i - 1]; ends[0] is 0
    unsigned ref_bytes = 2;
    std::uint32_t codepage = 0;

    // The text of reference ref; empty for null (0), which is also what Windows makes of "".
    std::string_view text(std::uint32_t ref) const {
        if (ref == 0 || ref >= ends.size()) return {};
        return {reinterpret_cast<const char*>(data.data()) + ends[ref - 1], ends[ref] - ends[ref - 1]};
    }
};

bool read_pool(database& db, string_pool* out) {
    std::vector<unsigned char> pool;
    if (!db.read("!_StringPool", pool) || pool.size() < 4) return false;
    db.read("!_StringData", out->data);
    const std::uint32_t head = le32(pool.data());
    out->codepage = head & 0x7FFFFFFF;
    out->ref_bytes = head >> 31 ? 3 : 2;
    out->ends.assign(1, 0);
    std::uint64_t end = 0;
    for (std::size_t i = 4; i + 4 <= pool.size();) {
        std::uint64_t len = le16(pool.data() + i);
        const unsigned refs = le16(pool.data() + i + 2);
        i += 4;
        // A string of 64 KiB or more: a null entry with a reference count, then its length in 4 bytes.
        if (len == 0 && refs != 0) {
            if (i + 4 > pool.size()) break;
            len = le32(pool.data() + i);
            i += 4;
        }
        if (len > out->data.size() - end) break;   // past the data: no string from here on can be placed
        end += len;
        out->ends.push_back(static_cast<std::uint32_t>(end));
    }
    return true;
}

std::uint32_t cell_value(const unsigned char* p, unsigned width) {
    return width == 2 ? le16(p) : width == 3 ? le16(p) | static_cast<std::uint32_t>(p[2]) << 16 : le32(p);
}

struct column {
    std::uint32_t number;   // from 1
    std::string_view name;
    unsigned type;
};

// One table read from its stream.
struct table {
    struct placed {
        std::string_view name;
        unsigned width;
        bool string;
        std::size_t from;   // where its cells start
    };
    std::vector<unsigned char> data;
    std::vector<placed> columns;
    std::size_t rows = 0;

    int find(std::string_view name) const {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].name == name) return static_cast<int>(i);
        return -1;
    }
    // The cell as stored: a string reference, or an integer with its high bit flipped.
    std::uint32_t cell(std::size_t row, int c) const {
        const placed& p = columns[static_cast<std::size_t>(c)];
        return cell_value(data.data() + p.from + row * p.width, p.width);
    }
    // An integer cell's value; absent for null.
    bool integer(std::size_t row, int c, std::int64_t* out) const {
        const std::uint32_t raw = cell(row, c);
        if (raw == 0) return false;
        *out = columns[static_cast<std::size_t>(c)].width == 2 ? std::int64_t{raw} - 0x8000 : std::int64_t{raw} - 0x80000000;
        return true;
    }
};

unsigned column_width(unsigned type, unsigned ref_bytes) {
    if ((type & ~type_nullable) == (type_string | type_valid)) return 2;
    if (type & type_string) return ref_bytes;
    return (type & 0xFF) <= 2 ? 2 : 4;
}

// The columns _Columns gives each table of `names`, in order; a table whose numbers do not run
// from 1 without a gap is left out.
std::vector<std::vector<column>> read_columns(database& db, const string_pool& pool, std::span<const std::string_view> names) {
    std::vector<std::vector<column>> out(names.size());
    std::vector<unsigned char> d;
    if (!db.read("!_Columns", d)) return out;
    // Table (a string), Number (2 bytes), Name (a string), Type (2 bytes).
    const std::size_t s = pool.ref_bytes, width = 2 * s + 4;
    if (d.size() % width != 0) return out;
    const std::size_t rows = d.size() / width;
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string_view owner = pool.text(cell_value(d.data() + i * s, static_cast<unsigned>(s)));
        const auto it = std::find(names.begin(), names.end(), owner);
        const std::uint32_t number = le16(d.data() + rows * s + i * 2), type = le16(d.data() + rows * (s + 2) + s * rows + i * 2);
        if (it == names.end() || number <= 0x8000 || type < 0x8000) continue;
        const std::string_view name = pool.text(cell_value(d.data() + rows * (s + 2) + i * s, static_cast<unsigned>(s)));
        out[static_cast<std::size_t>(it - names.begin())].push_back({number - 0x8000, name, type - 0x8000});
    }
    for (std::vector<column>& cols : out) {
        std::sort(cols.begin(), cols.end(), [](const column& a, const column& b) { return a.number < b.number; });
        for (std::size_t i = 0; i < cols.size(); ++i)
            if (cols[i].number != i + 1) {
                cols.clear();
                break;
            }
    }
    return out;
}

// The table of these columns from its stream: no rows when it has none, or cannot be read.
table read_table(database& db, const string_pool& pool, std::string_view name, const std::vector<column>& cols) {
    table t;
    std::size_t width = 0;
    for (const column& c : cols) {
        t.columns.push_back({c.name, column_width(c.type, pool.ref_bytes), (c.type & type_string) != 0, 0});
        width += t.columns.back().width;
    }
    std::string stream(1, '!');
    stream += name;
    if (width == 0 || !db.read(stream, t.data) || t.data.size() % width != 0) {
        t.data.clear();
        return t;
    }
    t.rows = t.data.size() / width;
    std::size_t from = 0;
    for (table::placed& p : t.columns) {
        p.from = from;
        from += p.width * t.rows;
    }
    return t;
}

// The part of a name Windows Installer uses: the target's of "target:source", the long of "short|long".
std::string_view long_part(std::string_view text, bool with_source) {
    if (with_source) text = text.substr(0, text.find(':'));
    const std::size_t bar = text.find('|');
    return bar == std::string_view::npos ? text : text.substr(bar + 1);
}

using key_index = std::unordered_map<std::string_view, std::size_t>;

// Row indexes by their key column's text, the first of each key.
key_index index_rows(const table& t, int key, const string_pool& pool) {
    key_index out;
    for (std::size_t i = 0; i < t.rows; ++i) out.emplace(pool.text(t.cell(i, key)), i);
    return out;
}

// The folders' paths: each from its parent's, in the order the parents come.
struct folders {
    const table& t;
    const string_pool& pool;
    int key, parent, name;
    key_index by_key;
    enum state : unsigned char { unseen, pending, done, broken };
    std::vector<state> states;
    std::vector<std::string> paths;
    std::size_t bytes = 0;

    folders(const table& table, const string_pool& p)
        : t(table), pool(p), key(t.find("Directory")), parent(t.find("Directory_Parent")), name(t.find("DefaultDir")) {
        if (key < 0 || parent < 0 || name < 0) return;
        by_key = index_rows(t, key, pool);
        states.assign(t.rows, unseen);
        paths.resize(t.rows);
    }

    std::string own_name(std::size_t row) const {
        const std::string_view id = pool.text(t.cell(row, key)), up = pool.text(t.cell(row, parent));
        for (const known_folder& k : known_folders)
            if (id == k.property) return k.name;
        const std::string_view n = long_part(pool.text(t.cell(row, name)), true);
        if (up.empty() || up == id || n == ".") return {};
        return to_utf8(n, pool.codepage);
    }

    // The parent's row, or -1 for a root and a parent that is not there (whose folders then
    // begin the path, as msiextract has them).
    long long parent_row(std::size_t row) const {
        const std::string_view id = pool.text(t.cell(row, key)), up = pool.text(t.cell(row, parent));
        if (up.empty() || up == id) return -1;
        const auto it = by_key.find(up);
        return it == by_key.end() ? -1 : static_cast<long long>(it->second);
    }

    // The path of the folder of this key; null for one not there, in a loop of parents, or
    // past the bound of the paths' bytes.
    const std::string* path(std::string_view id) {
        const auto it = by_key.find(id);
        if (states.empty() || it == by_key.end()) return nullptr;
        std::vector<std::size_t> chain;
        long long row = static_cast<long long>(it->second);
        while (row >= 0 && states[static_cast<std::size_t>(row)] == unseen) {
            states[static_cast<std::size_t>(row)] = pending;
            chain.push_back(static_cast<std::size_t>(row));
            row = parent_row(static_cast<std::size_t>(row));
        }
        // A pending folder met again is a loop: every folder of this chain is in it or below it.
        bool ok = row < 0 || states[static_cast<std::size_t>(row)] == done;
        const std::string* above = row >= 0 && ok ? &paths[static_cast<std::size_t>(row)] : nullptr;
        for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
            if (ok) {
                std::string p = above ? *above : std::string();
                const std::string n = own_name(*c);
                if (!p.empty() && !n.empty()) p += '/';
                p += n;
                bytes += p.size();
                ok = bytes <= max_path_bytes;
                paths[*c] = std::move(p);
            }
            states[*c] = ok ? done : broken;
            above = &paths[*c];
        }
        return states[it->second] == done ? &paths[it->second] : nullptr;
    }
};

// The Media table's cabinets stored as streams of the package ("#name"), by disk.
std::vector<cfb_entry> embedded_cabinets(const database& db, const table& media, const string_pool& pool) {
    const int disk = media.find("DiskId"), cabinet = media.find("Cabinet");
    std::vector<std::pair<std::int64_t, cfb_entry>> found;
    std::unordered_set<std::uint32_t> taken;   // directory entries listed already
    if (disk < 0 || cabinet < 0 || !media.columns[static_cast<std::size_t>(cabinet)].string) return {};
    for (std::size_t i = 0; i < media.rows; ++i) {
        const std::string_view name = pool.text(media.cell(i, cabinet));
        std::int64_t number = 0;
        if (name.size() < 2 || name[0] != '#' || !media.integer(i, disk, &number)) continue;
        const cfb_entry* e = db.find(name.substr(1));
        if (e && taken.insert(e->index).second) found.push_back({number, *e});
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<cfb_entry> out;
    for (const auto& f : found) out.push_back(f.second);
    return out;
}

}  // namespace

bool msi_stream_name(const cfb_entry& e, char* to, std::size_t n) {
    std::size_t k = 0;
    auto put = [&](char c) {
        if (k + 1 < n) to[k++] = c;
    };
    for (std::size_t i = 0; i < 32 && e.name[i]; ++i) {
        const unsigned c = e.name[i];
        if (c >= 0x3800 && c < 0x4800) {
            put(name_alphabet[(c - 0x3800) & 0x3F]);
            put(name_alphabet[((c - 0x3800) >> 6) & 0x3F]);
        } else if (c >= 0x4800 && c < 0x4840) {
            put(name_alphabet[c - 0x4800]);
        } else if (c == 0x4840) {
            put('!');
        } else if (c >= 0x20 && c < 0x7F) {
            put(static_cast<char>(c));
        } else {
            return false;
        }
    }
    to[k] = 0;
    return true;
}

bool msi_read_layout(format_reader& r, std::uint64_t at, msi_layout* out) {
    *out = {};
    directory_walk dw;
    cfb_for_each_entry(r, at, max_entries, add_stream, &dw);
    database db(r, at, std::move(dw.streams));
    string_pool pool;
    if (!read_pool(db, &pool)) return false;
    static constexpr std::string_view names[] = {"File", "Component", "Directory", "Media"};
    const std::vector<std::vector<column>> cols = read_columns(db, pool, names);
    const table files = read_table(db, pool, names[0], cols[0]), components = read_table(db, pool, names[1], cols[1]),
                directories = read_table(db, pool, names[2], cols[2]), media = read_table(db, pool, names[3], cols[3]);
    if (db.over) return false;

    folders dirs(directories, pool);
    const int component_key = components.find("Component"), component_dir = components.find("Directory_");
    const int file_key = files.find("File"), file_component = files.find("Component_"), file_name = files.find("FileName");
    if (component_key >= 0 && component_dir >= 0 && file_key >= 0 && file_component >= 0 && file_name >= 0) {
        const key_index by_component = index_rows(components, component_key, pool);
        for (std::size_t i = 0; i < files.rows; ++i) {
            const auto c = by_component.find(pool.text(files.cell(i, file_component)));
            if (c == by_component.end()) continue;
            const std::string* folder = dirs.path(pool.text(components.cell(c->second, component_dir)));
            const std::string_view key = pool.text(files.cell(i, file_key));
            if (!folder || key.empty()) continue;
            std::string path = *folder;
            if (!path.empty()) path += '/';
            path += to_utf8(long_part(pool.text(files.cell(i, file_name)), false), pool.codepage);
            dirs.bytes += path.size();
            if (dirs.bytes > max_path_bytes) {
                out->files.clear();
                return false;
            }
            out->files.push_back({std::string(key), std::move(path)});
        }
    }
    std::stable_sort(out->files.begin(), out->files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    out->files.erase(std::unique(out->files.begin(), out->files.end(), [](const auto& a, const auto& b) { return a.key == b.key; }),
                     out->files.end());
    out->cabinets = embedded_cabinets(db, media, pool);
    return true;
}

const std::string* msi_target(const msi_layout& layout, std::string_view key) {
    const auto it = std::lower_bound(layout.files.begin(), layout.files.end(), key,
                                     [](const msi_layout::file& f, std::string_view k) { return f.key < k; });
    return it != layout.files.end() && it->key == key ? &it->path : nullptr;
}
