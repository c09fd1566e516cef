// Packers and protectors of Windows programs, by the marks their published layouts give: the
// sections their stubs add, the first bytes of the stub's code or a text it holds near the
// entry point. The structure check is where the entry point lies: a packer's stub runs first,
// so the entry point falls in one of the sections it wrote. A program packed twice keeps the
// inner packer's sections: the one whose section holds the entry point is the outer layer.
#include <cstring>

#include "analyzer.h"
#include "magic.h"

namespace {

using sigdb::sig;

constexpr sig_entry none{};

struct packer_row {
    family_id family;
    const char* kind;          // packer or protector
    const char* sections[2];   // the sections it adds (null: fewer); the entry point in one of them
    sig_entry code;            // at the entry point plus code_at; length 0: any
    std::uint8_t code_at;
    sig_entry text;            // within text_window bytes after the entry point; length 0: none
};

constexpr std::size_t text_window = 128;

// One row a layout; a packer with two layouts has two rows.
constexpr packer_row rows[] = {
    // family                        kind         sections                      code at the entry point                                 at  text near it
    {family_id::aspack,         "packer",    {".aspack", nullptr},        magic::row(sig<"\x60\xE8">),                               0, none},
    {family_id::fsg,            "packer",    {nullptr, nullptr},          magic::row(sig<"\x61\x94\x55\xA4\xB6\x80\xFF\x13">),       6, none},   // 2.0: xchg [addr], esp first
    {family_id::fsg,            "packer",    {nullptr, nullptr},          magic::row(sig<"\xAD\x93\xAD\x97\xAD\x56\x96\xB2\x80">),   5, none},   // 1.33: mov esi, addr first
    {family_id::mew,            "packer",    {"MEW", nullptr},            none,                                                      0, none},
    {family_id::petite,         "packer",    {".petite", nullptr},        magic::row(sig<"\x66\x9C\x60\x50">),                       5, none},   // mov eax, addr first
    {family_id::pespin,         "protector", {".taz", nullptr},           none,                                                      0, none},
    {family_id::upack,          "packer",    {".Upack", ".ByDwing"},      none,                                                      0, none},
    {family_id::wwpack32,       "packer",    {".WWP32", nullptr},         none,                                                      0, magic::row(sig<"WWPack32">)},
    {family_id::yoda_crypter,   "protector", {"yC", nullptr},             none,                                                      0, none},
    {family_id::yoda_protector, "protector", {".yP", nullptr},            none,                                                      0, none},
    {family_id::mpress,         "packer",    {".MPRESS1", ".MPRESS2"},    none,                                                      0, none},
    {family_id::pecompact,      "packer",    {nullptr, nullptr},          none,                                                      0, magic::row(sig<"PECompact2\x00">)},
    {family_id::nspack,         "packer",    {".nsp1", "nsp1"},           magic::row(sig<"\x9C\x60">),                               0, none},
    {family_id::kkrunchy,       "packer",    {"kkrunchy", nullptr},       none,                                                      0, none},
    {family_id::themida,        "protector", {".themida", ".winlice"},    none,                                                      0, none},
    {family_id::vmprotect,      "protector", {".vmp0", ".vmp1"},          none,                                                      0, none},
    {family_id::enigma,         "protector", {".enigma1", ".enigma2"},    none,                                                      0, none},
};

// UPX's own sections, kept by a protector laid over it.
constexpr const char* upx_sections[] = {"UPX0", "UPX1", "UPX2"};

// The index of the section holding rva, or -1.
int section_of(const pe_image& pe, std::uint32_t rva) {
    for (std::uint32_t i = 0; i < pe.section_count; ++i) {
        const pe_section& sec = pe.sections[i];
        const std::uint32_t span = sec.vsize > sec.raw_size ? sec.vsize : sec.raw_size;
        if (rva >= sec.vaddr && rva - sec.vaddr < span) return static_cast<int>(i);
    }
    return -1;
}

bool names_section(const packer_row& p, const char* name) {
    for (const char* n : p.sections)
        if (n && std::strcmp(n, name) == 0) return true;
    return false;
}

bool has_section(const pe_image& pe, const packer_row& p) {
    for (std::uint32_t i = 0; i < pe.section_count; ++i)
        if (names_section(p, pe.sections[i].name)) return true;
    return false;
}

// Whether the row's marks are all there; entry is the code at the entry point (n bytes of it).
bool marks(const pe_image& pe, const packer_row& p, int ep_section, const unsigned char* entry, std::size_t n) {
    if (p.sections[0] && (ep_section < 0 || !names_section(p, pe.sections[ep_section].name))) return false;
    if (p.code.length) {
        if (!entry || p.code_at + p.code.length > n || !magic::at(entry + p.code_at, p.code)) return false;
    }
    if (p.text.length) {
        if (!entry) return false;
        bool found = false;
        for (std::size_t i = 0; !found && i + p.text.length <= n; ++i) found = magic::at(entry + i, p.text);
        if (!found) return false;
    }
    return true;
}

}  // namespace

bool analyze_packers(const subject& s, detail_result* out) {
    if (!s.pe || s.pe->entry == 0) return false;
    const pe_image& pe = *s.pe;
    const int ep_section = section_of(pe, pe.entry);
    unsigned char entry[text_window];
    std::size_t n = 0;
    std::uint64_t at = 0;
    for (std::size_t want = sizeof entry; want >= 16 && n == 0; want /= 2)
        if (pe_offset(pe, pe.entry, static_cast<std::uint32_t>(want), &at) && s.r.read(at, entry, want)) n = want;

    const packer_row* outer = nullptr;
    for (const packer_row& p : rows)
        if (marks(pe, p, ep_section, n ? entry : nullptr, n)) {
            outer = &p;
            break;
        }
    if (!outer) return false;
    name_family(out, outer->family);
    add_fact(out, "kind", outer->kind);
    // The inner layer: another packer's sections that no longer hold the entry point.
    const char* inner = nullptr;
    for (const packer_row& p : rows)
        if (p.family != outer->family && p.sections[0] && has_section(pe, p)) inner = families[index_of(p.family)].name;
    for (std::uint32_t i = 0; !inner && i < pe.section_count; ++i)
        for (const char* u : upx_sections)
            if (std::strcmp(pe.sections[i].name, u) == 0) inner = families[index_of(family_id::upx)].name;
    if (inner) add_fact(out, "inner", inner);
    if (const char* machine = pe_machine_name(pe.machine)) add_fact(out, "machine", machine);
    return true;
}
