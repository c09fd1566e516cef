// The NSIS header (fileform.h of the NSIS sources): flags, then eight block headers (pages,
// sections, entries, strings, language tables, colours, fonts, data), each an offset into the
// header and a count; the entries are the compiled script, a command and six parameters each;
// the strings are NUL-terminated, in UTF-16 or an ANSI code page, with codes for variables
// ($INSTDIR, $0), shell folders ($APPDATA), language strings and a skip code before a literal
// code byte. NSIS 2 and NSIS 3 differ in those codes and in the numbering of some variables.
// Names follow 7-Zip's NSIS reader (NsisIn.cpp), the peer the tests compare with: a file's name
// after the SetOutPath folder before it, "$INSTDIR\" left out, the codes written as the script
// writes them, and language strings as $(LSTR_n).
#include "core/containers/nsis_header.h"

#include <algorithm>

#include "engine/formats/reader.h"

namespace {

constexpr std::size_t entry_size = 4 + 6 * 4;
constexpr std::uint32_t max_entries = 1u << 25;
// NSIS's strings are at most 8192 characters (1024 in its usual build): a longer one, as UTF-8,
// is a damaged header's, and is cut here.
constexpr std::size_t max_text = 3 * 8192;
// What the names and folders of one header may take together: far more than any installer's
// (win32-loader's are a few KiB), and a bound on a header of millions of entries naming one
// long string each.
constexpr std::size_t max_names = 64u << 20;

// The commands read here (exehead/fileform.h's EW_*).
enum : std::uint32_t {
    cmd_nop = 2,
    cmd_create_dir = 11,   // CreateDirectory; SetOutPath when its second parameter is set
    cmd_extract_file = 20,
    cmd_assign_var = 25,
    cmd_write_uninstaller = 62,
};

// Variables: $0-$9 and $R0-$R9, then these, then the script's own.
constexpr const char* internal_vars[] = {"CMDLINE", "INSTDIR", "OUTDIR", "EXEDIR", "LANGUAGE", "TEMP",
                                         "PLUGINSDIR", "EXEPATH", "EXEFILE", "HWNDPARENT", "_CLICK", "_OUTDIR"};
constexpr unsigned var_r0 = 10, var_r4 = 14;
constexpr unsigned var_instdir = 21, var_outdir = 22, var_exedir = 23, var_temp = 25, var_pluginsdir = 26;
// NSIS 2.25 and before had no $EXEPATH and $EXEFILE; 2.03 and before no $_OUTDIR either.
constexpr unsigned var_hwndparent_225 = 27;
// $_OUTDIR, where File /r keeps the folder it starts in, and names each subfolder from.
constexpr unsigned var_spec_outdir = 31, var_spec_outdir_225 = 29;

// The shell folders by CSIDL, as NSIS names them.
constexpr const char* shell_folders[] = {
    "DESKTOP", "INTERNET", "SMPROGRAMS", "CONTROLS", "PRINTERS", "DOCUMENTS", "FAVORITES", "SMSTARTUP",
    "RECENT", "SENDTO", "BITBUCKET", "STARTMENU", nullptr, "MUSIC", "VIDEOS", nullptr,
    "DESKTOP", "DRIVES", "NETWORK", "NETHOOD", "FONTS", "TEMPLATES", "STARTMENU", "SMPROGRAMS",
    "SMSTARTUP", "DESKTOP", "APPDATA", "PRINTHOOD", "LOCALAPPDATA", "ALTSTARTUP", "ALTSTARTUP", "FAVORITES",
    "INTERNET_CACHE", "COOKIES", "HISTORY", "APPDATA", "WINDIR", "SYSDIR", "PROGRAM_FILES", "PICTURES",
    "PROFILE", "SYSTEMX86", "PROGRAM_FILESX86", "PROGRAM_FILES_COMMON", "PROGRAM_FILES_COMMONX8", "TEMPLATES",
    "DOCUMENTS", "ADMINTOOLS", "ADMINTOOLS", "CONNECTIONS", nullptr, nullptr, nullptr, "MUSIC", "PICTURES",
    "VIDEOS", "RESOURCES", "RESOURCES_LOCALIZED", "COMMON_OEM_LINKS", "CDBURN_AREA", nullptr, "COMPUTERSNEARME",
};

// The codes of the strings: NSIS 3 (either character set), and NSIS 2's ANSI ones.
enum class code { none, lang, shell, var, skip };
constexpr unsigned nsis3_lang = 1, nsis3_shell = 2, nsis3_var = 3, nsis3_skip = 4;
constexpr unsigned nsis2_skip = 252, nsis2_var = 253, nsis2_shell = 254, nsis2_lang = 255;

// Windows-1252's characters 0x80-0x9F (0 where it has none): an ANSI installer names its
// files in the code page of the machine it was built on, which the header does not say.
constexpr std::uint16_t cp1252_high[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

void put_utf8(std::string& s, std::uint32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

struct block {
    std::uint32_t offset, count;
};

struct raw_item {
    std::string name;
    int prefix;   // the SetOutPath folder it goes to, or -1 (its name is a whole path)
    std::uint32_t position;
    bool uninstaller;
    std::uint32_t patch_size;
};

class header_reader {
public:
    header_reader(const unsigned char* h, std::size_t size) : h_(h), size_(size) {}

    bool parse(bool stub, std::vector<nsis_item>* out, const char** why);

private:
    bool blocks(const char** why);
    void detect_version();
    std::uint32_t char_at(std::uint32_t i) const {
        return unicode_ ? le16(strings_ + 2 * static_cast<std::size_t>(i)) : strings_[i];
    }
    code code_of(std::uint32_t c) const;
    std::string text(std::uint32_t pos) const;
    void add_var(std::string& s, std::uint32_t index) const;
    void add_shell(std::string& s, unsigned first, unsigned second) const;
    bool equals(std::uint32_t pos, const char* ascii) const;
    int var_at(std::uint32_t pos) const;
    int var_ended(std::uint32_t pos, std::uint32_t end, std::uint32_t* skip) const;
    bool is_var(std::uint32_t pos, unsigned var) const { return var_ended(pos, 0, nullptr) == static_cast<int>(var); }
    bool good_string(std::uint32_t pos) const;
    void name_item(raw_item& item, std::uint32_t pos) const;
    bool read_entries();
    const unsigned char* entry(std::uint32_t k) const { return h_ + entries_.offset + static_cast<std::size_t>(k) * entry_size; }
    std::string reduced(const raw_item& item, bool stub) const;

    const unsigned char* h_;
    std::size_t size_;
    block entries_{}, strings_block_{}, langs_{};
    const unsigned char* strings_ = nullptr;
    std::uint32_t chars_ = 0;
    bool unicode_ = false;
    bool nsis3_ = false;
    bool nsis225_ = false, nsis200_ = false;
    std::vector<std::string> prefixes_;
    std::vector<raw_item> items_;
    std::size_t names_ = 0;   // bytes of the names and folders kept
};

bool header_reader::blocks(const char** why) {
    // A 64-bit installer's block offsets take 8 bytes, whose high halves are zero.
    bool wide = size_ >= 4 + 12 * 8;
    for (unsigned k = 0; wide && k < 8; ++k)
        if (le32(h_ + 4 + 12 * k + 4) != 0) wide = false;
    const std::size_t each = wide ? 12 : 8;
    if (size_ < 4 + each * 8) {
        *why = "header too short";
        return false;
    }
    const auto at = [&](unsigned k) { return block{le32(h_ + 4 + each * k), le32(h_ + 4 + each * k + each - 4)}; };
    entries_ = at(2);
    strings_block_ = at(3);
    langs_ = at(4);
    if (strings_block_.offset > size_ || langs_.offset > size_ || entries_.offset > size_ ||
        langs_.offset < strings_block_.offset || langs_.offset - strings_block_.offset < 2) {
        *why = "header's blocks out of place";
        return false;
    }
    strings_ = h_ + strings_block_.offset;
    const std::uint32_t bytes = langs_.offset - strings_block_.offset;
    // The table starts with the empty string: one zero byte, or two in UTF-16.
    unicode_ = le16(strings_) == 0;
    chars_ = unicode_ ? bytes / 2 : bytes;
    if (strings_[bytes - 1] != 0 || (unicode_ && (bytes % 2 != 0 || strings_[bytes - 2] != 0))) {
        *why = "header's strings not terminated";
        return false;
    }
    if (entries_.count > max_entries || entries_.count * entry_size > size_ - entries_.offset) {
        *why = "header's entries out of place";
        return false;
    }
    return true;
}

// NSIS 3 writes a variable's number with the top bit of each of its two bytes set: a string
// that starts with a variable so written is NSIS 3's. Otherwise an ANSI header is NSIS 2's,
// whose older releases number some variables differently, as the commands that use them show.
void header_reader::detect_version() {
    nsis3_ = unicode_;
    for (std::uint32_t i = 0; !nsis3_ && chars_ > 2 && i < chars_ - 2; ++i)
        nsis3_ = strings_[i] == 0 && strings_[i + 1] == nsis3_var && (strings_[i + 2] & 0x80);
    if (nsis3_) return;
    constexpr std::uint32_t cmd_get_dlg_item = 35;
    for (std::uint32_t k = 0; k < entries_.count; ++k) {
        const unsigned char* e = entry(k);
        const std::uint32_t cmd = le32(e), p0 = le32(e + 4), p1 = le32(e + 8);
        if (cmd == cmd_get_dlg_item && is_var(p1, var_hwndparent_225)) {
            nsis225_ = true;
            if (p0 == var_spec_outdir_225) {
                nsis200_ = true;
                return;
            }
        } else if (cmd == cmd_assign_var && p0 == var_spec_outdir_225 && le32(e + 12) == 0 && le32(e + 16) == 0 &&
                   is_var(p1, var_outdir)) {
            nsis225_ = true;
        }
    }
}

code header_reader::code_of(std::uint32_t c) const {
    if (nsis3_) {
        switch (c) {
        case nsis3_lang: return code::lang;
        case nsis3_shell: return code::shell;
        case nsis3_var: return code::var;
        case nsis3_skip: return code::skip;
        }
        return code::none;
    }
    switch (c) {
    case nsis2_lang: return code::lang;
    case nsis2_shell: return code::shell;
    case nsis2_var: return code::var;
    case nsis2_skip: return code::skip;
    }
    return code::none;
}

void header_reader::add_var(std::string& s, std::uint32_t index) const {
    s += '$';
    if (index < 20) {
        if (index >= 10) s += 'R';
        s += static_cast<char>('0' + index % 10);
        return;
    }
    const unsigned internal = 20 + std::size(internal_vars) - (nsis200_ ? 3 : nsis225_ ? 2 : 0);
    if (index < internal) {
        s += internal_vars[index - 20 + (nsis225_ && index >= var_hwndparent_225 ? 2 : 0)];
        return;
    }
    s += '_' + std::to_string(index - internal) + '_';
}

bool header_reader::equals(std::uint32_t pos, const char* ascii) const {
    for (std::uint32_t i = 0;; ++i) {
        if (pos + i >= chars_) return false;
        const std::uint32_t c = char_at(pos + i);
        if (c != static_cast<unsigned char>(ascii[i])) return false;
        if (c == 0) return true;
    }
}

// A shell folder's two CSIDLs (the user's and all users'), or with the top bit of the first
// set, a folder the installer reads from the registry: the value named by the string at the
// offset in its low six bits.
void header_reader::add_shell(std::string& s, unsigned first, unsigned second) const {
    if (first & 0x80) {
        const std::uint32_t at = first & 0x3F;
        if (at >= chars_) {
            s += "$_ERROR_STR_";
            return;
        }
        const bool files = equals(at, "ProgramFilesDir"), common = !files && equals(at, "CommonFilesDir");
        s += files ? "$PROGRAMFILES" : common ? "$COMMONFILES" : "$_ERROR_UNSUPPORTED_VALUE_REGISTRY_";
        if (first & 0x40) s += "64";
        if (!files && !common) {
            s += '(';
            for (std::uint32_t i = 0; i < 256 && at + i < chars_ && char_at(at + i) != 0; ++i)
                if (char_at(at + i) < 0x80) s += static_cast<char>(char_at(at + i));
            s += ')';
        }
        return;
    }
    s += '$';
    for (const unsigned csidl : {first, second}) {
        if (csidl < std::size(shell_folders) && shell_folders[csidl]) {
            s += shell_folders[csidl];
            return;
        }
    }
    s += "_ERROR_UNSUPPORTED_SHELL_[" + std::to_string(first) + ',' + std::to_string(second) + ']';
}

// The string at pos, its codes written out; a negative pos is a language string's number.
std::string header_reader::text(std::uint32_t pos) const {
    std::string s;
    if (static_cast<std::int32_t>(pos) < 0) return "$(LSTR_" + std::to_string(-(static_cast<std::int64_t>(static_cast<std::int32_t>(pos)) + 1)) + ')';
    if (pos >= chars_) return "$_ERROR_STR_";
    // The table ends with a zero, which ends every string before it: no read passes it.
    for (std::uint32_t i = pos; s.size() < max_text;) {
        const std::uint32_t c = char_at(i++);
        if (c == 0) return s;
        const code k = code_of(c);
        if (k == code::none) {
            if (unicode_ && c >= 0xD800 && c < 0xDC00 && char_at(i) >= 0xDC00 && char_at(i) < 0xE000) {
                put_utf8(s, 0x10000 + ((c - 0xD800) << 10) + (char_at(i) - 0xDC00));
                ++i;
            } else if (unicode_ && c >= 0xD800 && c < 0xE000) {
                put_utf8(s, 0xFFFD);
            } else if (!unicode_ && c >= 0x80 && c < 0xA0) {
                put_utf8(s, cp1252_high[c - 0x80] ? cp1252_high[c - 0x80] : 0xFFFD);
            } else {
                put_utf8(s, c);
            }
            continue;
        }
        // A code's value: one more character in UTF-16, two bytes in ANSI.
        const std::uint32_t a = char_at(i++);
        if (a == 0) return s;
        if (k == code::skip) {
            put_utf8(s, !unicode_ && a >= 0x80 && a < 0xA0 && cp1252_high[a - 0x80] ? cp1252_high[a - 0x80] : a);
            continue;
        }
        std::uint32_t lo = a & 0xFF, hi = a >> 8;
        if (!unicode_) {
            hi = char_at(i++);
            if (hi == 0) return s;
        }
        if (k == code::shell) {
            add_shell(s, lo, hi);
            continue;
        }
        const std::uint32_t n = (lo & 0x7F) | (hi & 0x7F) << 7;
        if (k == code::var) add_var(s, n);
        else s += "$(LSTR_" + std::to_string(n) + ')';
    }
    return s;
}

// The variable a string starts with, or -1.
int header_reader::var_at(std::uint32_t pos) const {
    if (pos >= chars_ || chars_ - pos < (unicode_ ? 6u : 4u) || code_of(char_at(pos)) != code::var) return -1;
    const std::uint32_t a = char_at(pos + 1);
    if (a == 0) return -1;
    if (unicode_) return static_cast<int>((a & 0x7F) | (a >> 8 & 0x7F) << 7);
    const std::uint32_t b = char_at(pos + 2);
    return b == 0 ? -1 : static_cast<int>((a & 0x7F) | (b & 0x7F) << 7);
}

// The variable a string starts with when end follows it; *skip: the characters up to end.
int header_reader::var_ended(std::uint32_t pos, std::uint32_t end, std::uint32_t* skip) const {
    const int v = var_at(pos);
    const std::uint32_t after = unicode_ ? 2 : 3;
    if (v < 0 || char_at(pos + after) != end) return -1;
    if (skip) *skip = after + 1;
    return v;
}

bool header_reader::good_string(std::uint32_t pos) const {
    return pos < chars_ && (pos == 0 || char_at(pos - 1) == 0 || char_at(pos - 1) == '\\');
}

bool whole_path(const std::string& s) {
    const bool letter = !s.empty() && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
    return (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') || (letter && s.size() >= 2 && s[1] == ':');
}

void header_reader::name_item(raw_item& item, std::uint32_t pos) const {
    item.name = text(pos);
    const int v = var_at(pos);
    const bool rooted = v == var_instdir || v == var_exedir || v == var_temp || v == var_pluginsdir;
    item.prefix = !rooted && !whole_path(item.name) ? static_cast<int>(prefixes_.size()) - 1 : -1;
}

bool header_reader::read_entries() {
    const unsigned spec_outdir = nsis225_ ? var_spec_outdir_225 : var_spec_outdir;
    std::string saved_outdir;
    prefixes_.assign(1, "$INSTDIR");
    for (std::uint32_t k = 0; k < entries_.count; ++k) {
        const unsigned char* e = entry(k);
        std::uint32_t p[6];
        for (unsigned i = 0; i < 6; ++i) p[i] = le32(e + 4 + 4 * i);
        switch (le32(e)) {
        case cmd_create_dir: {
            if (p[1] == 0) break;   // CreateDirectory: no folder for the files after it
            // SetOutPath "$OUTDIR\sub" and File /r's "$_OUTDIR\sub" go on from a folder named before.
            const int v = var_at(p[0]);
            const bool from_saved = v == static_cast<int>(spec_outdir), from_current = v == static_cast<int>(var_outdir);
            const std::uint32_t start = from_saved || from_current ? p[0] + (unicode_ ? 2 : 3) : p[0];
            std::string folder = text(start);
            if (from_saved) folder.insert(0, saved_outdir);
            else if (from_current) folder.insert(0, prefixes_.back());
            if (folder.size() > max_text) folder.resize(max_text);
            names_ += folder.size();
            prefixes_.push_back(std::move(folder));
            break;
        }
        case cmd_assign_var:
            if (p[0] == spec_outdir)
                saved_outdir = is_var(p[1], var_outdir) && p[2] == 0 && p[3] == 0 ? prefixes_.back() : std::string();
            break;
        case cmd_extract_file: {
            raw_item item{{}, -1, p[2], false, 0};
            name_item(item, p[1]);
            // Library.nsh's InstallLib extracts to $R0, set 28 commands before (26 in its older
            // form, a Goto before the File) from $R4, which holds the name.
            if (is_var(p[1], var_r0)) {
                std::uint32_t back = 28;
                if (k > 1 && le32(entry(k - 1)) == cmd_nop) back -= 2;
                if (k > back) {
                    const unsigned char* set = entry(k - back);
                    if (le32(set) == cmd_assign_var && le32(set + 4) == var_r4 && le32(set + 12) == 0 && le32(set + 16) == 0)
                        name_item(item, le32(set + 8));
                }
            }
            names_ += item.name.size();
            items_.push_back(std::move(item));
            break;
        }
        case cmd_write_uninstaller: {
            if (p[0] == 0 || !good_string(p[0])) break;
            raw_item item{{}, -1, p[1], true, p[2]};
            name_item(item, p[0]);
            // NSIS 2.29 and later add "$INSTDIR\" + the name, used where the name is no whole path.
            if (p[3] != 0 && item.prefix != -1) name_item(item, p[3]);
            item.prefix = -1;
            names_ += item.name.size();
            items_.push_back(std::move(item));
            break;
        }
        }
        if (names_ > max_names) return false;
    }
    return true;
}

std::string header_reader::reduced(const raw_item& item, bool stub) const {
    std::string s;
    if (item.prefix >= 0) {
        s = prefixes_[static_cast<std::size_t>(item.prefix)];
        if (!s.empty() && s.back() != '\\') s += '\\';
    }
    s += item.name.empty() ? "file" : item.name;
    constexpr char instdir[] = "$INSTDIR\\";
    constexpr std::size_t n = sizeof instdir - 1;
    if (s.size() >= n && std::equal(instdir, instdir + n, s.begin(), [](char a, char b) {
            return a == (b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : b);
        })) {
        s.erase(0, n);
        if (!s.empty() && s[0] == '\\') s.erase(0, 1);
    }
    if (item.uninstaller && item.patch_size != 0 && !stub) s += ".nsis";
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

bool header_reader::parse(bool stub, std::vector<nsis_item>* out, const char** why) {
    if (!blocks(why)) return false;
    detect_version();
    if (!read_entries()) {
        *why = "header's names too long";
        return false;
    }
    // In data order; the files of one block by folder (whole paths first), then by name.
    const auto folder = [&](const raw_item& i) -> const std::string* {
        return i.prefix < 0 ? nullptr : &prefixes_[static_cast<std::size_t>(i.prefix)];
    };
    const auto before = [&](const raw_item& a, const raw_item& b) {
        if (a.position != b.position) return a.position < b.position;
        const std::string *fa = folder(a), *fb = folder(b);
        if (a.prefix != b.prefix && fa != fb) {
            if (!fa || !fb) return !fa;
            if (*fa != *fb) return *fa < *fb;
        }
        return a.name < b.name;
    };
    std::sort(items_.begin(), items_.end(), before);
    out->clear();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const raw_item& it = items_[i];
        if (i > 0 && !before(items_[i - 1], it) && items_[i - 1].uninstaller == it.uninstaller) continue;
        out->push_back({reduced(it, stub), it.position, it.uninstaller, it.patch_size});
    }
    return true;
}

}  // namespace

bool nsis_items(const unsigned char* header, std::size_t size, bool stub, std::vector<nsis_item>* out, const char** why) {
    header_reader r(header, size);
    return r.parse(stub, out, why);
}
