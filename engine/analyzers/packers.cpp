// Packers and protectors of Windows programs, by the marks their published layouts give: the
// sections their stubs add, the first bytes of the stub's code or a text it holds near the
// entry point. The structure check is where the entry point lies: a packer's stub runs first,
// so the entry point falls in one of the sections it wrote. A program packed twice keeps the
// inner packer's sections: the one whose section holds the entry point is the outer layer.
#include <cstring>

#include "analyzer.h"
#include "magic.h"

// upx.cpp's: the layer a program packed twice often has inside.
extern const family_info upx_family;

// Packers and protectors that no tool in Debian unpacks.
extern constinit const family_info aspack_family{24, "aspack", "program packed by ASPack", nullptr, nullptr};
extern constinit const family_info fsg_family{25, "fsg", "program packed by FSG", nullptr, nullptr};
extern constinit const family_info mew_family{26, "mew", "program packed by MEW", nullptr, nullptr};
extern constinit const family_info petite_family{27, "petite", "program packed by Petite", nullptr, nullptr};
extern constinit const family_info pespin_family{28, "pespin", "program protected by PESpin", nullptr, nullptr};
extern constinit const family_info upack_family{29, "upack", "program packed by Upack", nullptr, nullptr};
extern constinit const family_info wwpack32_family{30, "wwpack32", "program packed by WWPack32", nullptr, nullptr};
extern constinit const family_info yoda_crypter_family{
    31, "yoda-crypter", "program protected by yoda's Crypter", nullptr, nullptr};
extern constinit const family_info yoda_protector_family{
    32, "yoda-protector", "program protected by yoda's Protector", nullptr, nullptr};
extern constinit const family_info mpress_family{33, "mpress", "program packed by MPRESS", nullptr, nullptr};
extern constinit const family_info pecompact_family{34, "pecompact", "program packed by PECompact", nullptr, nullptr};
extern constinit const family_info nspack_family{35, "nspack", "program packed by NsPack", nullptr, nullptr};
extern constinit const family_info kkrunchy_family{36, "kkrunchy", "program packed by kkrunchy", nullptr, nullptr};
extern constinit const family_info themida_family{
    37, "themida", "program protected by Themida or WinLicense", nullptr, nullptr};
extern constinit const family_info vmprotect_family{
    38, "vmprotect", "program protected by VMProtect", nullptr, nullptr};
extern constinit const family_info enigma_family{
    39, "enigma", "program protected by the Enigma Protector", nullptr, nullptr};
extern constinit const family_info obsidium_family{41, "obsidium", "program protected by Obsidium", nullptr, nullptr};

namespace {

using sigdb::sig;

constexpr sig_entry none{};

struct packer_row {
    const family_info* family;
    const char* kind;          // packer or protector
    const char* sections[2];   // the sections it adds (null: fewer); the entry point in one of them
    sig_entry code;            // at the entry point plus code_at; length 0: any
    std::uint8_t code_at;
    sig_entry text;            // within text_window bytes after the entry point; length 0: none
    bool last;                 // the entry point in the last section, where the stub was appended
};

constexpr std::size_t text_window = 128;

// One row a layout; a packer with two layouts has two rows.
constexpr packer_row rows[] = {
    // family                 kind         sections                      code at the entry point                                 at  text near it, the entry point in the last section
    {&aspack_family,          "packer",    {".aspack", nullptr},        magic::row(sig<"\x60\xE8">),                               0, none, false},
    {&fsg_family,             "packer",    {nullptr, nullptr},          magic::row(sig<"\x61\x94\x55\xA4\xB6\x80\xFF\x13">),       6, none, false},   // 2.0: xchg [addr], esp first
    {&fsg_family,             "packer",    {nullptr, nullptr},          magic::row(sig<"\xAD\x93\xAD\x97\xAD\x56\x96\xB2\x80">),   5, none, false},   // 1.33: mov esi, addr first
    {&mew_family,             "packer",    {"MEW", nullptr},            none,                                                      0, none, false},
    {&petite_family,          "packer",    {".petite", nullptr},        magic::row(sig<"\x66\x9C\x60\x50">),                       5, none, false},   // mov eax, addr first
    {&pespin_family,          "protector", {".taz", nullptr},           none,                                                      0, none, false},
    {&upack_family,           "packer",    {".Upack", ".ByDwing"},      none,                                                      0, none, false},
    {&wwpack32_family,        "packer",    {".WWP32", nullptr},         none,                                                      0, magic::row(sig<"WWPack32">), false},
    {&yoda_crypter_family,    "protector", {"yC", nullptr},             none,                                                      0, none, false},
    {&yoda_protector_family,  "protector", {".yP", nullptr},            none,                                                      0, none, false},
    {&mpress_family,          "packer",    {".MPRESS1", ".MPRESS2"},    none,                                                      0, none, false},
    {&pecompact_family,       "packer",    {nullptr, nullptr},          none,                                                      0, magic::row(sig<"PECompact2\x00">), false},
    {&nspack_family,          "packer",    {".nsp1", "nsp1"},           magic::row(sig<"\x9C\x60">),                               0, none, false},
    {&kkrunchy_family,        "packer",    {"kkrunchy", nullptr},       none,                                                      0, none, false},
    {&themida_family,         "protector", {".themida", ".winlice"},    none,                                                      0, none, false},
    {&vmprotect_family,       "protector", {".vmp0", ".vmp1"},          none,                                                      0, none, false},
    {&enigma_family,          "protector", {".enigma1", ".enigma2"},    none,                                                      0, none, false},
    // Obsidium names no section: its stub, appended last, opens with short jumps over junk bytes
    // and sets up an exception handler that moves the faulting context's Eip on (add [edx+B8h]).
    {&obsidium_family,        "protector", {nullptr, nullptr},          magic::row(sig<"\xE8\x0E\x00\x00\x00\x8B\x54\x24\x0C\x83\x82\xB8">), 0, none, true},   // 1.2
    {&obsidium_family,        "protector", {nullptr, nullptr},          magic::row(sig<"\xEB\x02">),                               0, magic::row(sig<"\x83\x82\xB8\x00\x00\x00">), true},   // 1.3
    {&obsidium_family,        "protector", {nullptr, nullptr},          magic::row(sig<"\xEB\x04">),                               0, magic::row(sig<"\x83\x82\xB8\x00\x00\x00">), true},   // 1.4 on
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
    if (p.last && (ep_section < 0 || static_cast<std::uint32_t>(ep_section) + 1 != pe.section_count)) return false;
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
    name_family(out, *outer->family);
    add_fact(out, "kind", outer->kind);
    // The inner layer: another packer's sections that no longer hold the entry point.
    const char* inner = nullptr;
    for (const packer_row& p : rows)
        if (p.family != outer->family && p.sections[0] && has_section(pe, p)) inner = p.family->name;
    for (std::uint32_t i = 0; !inner && i < pe.section_count; ++i)
        for (const char* u : upx_sections)
            if (std::strcmp(pe.sections[i].name, u) == 0) inner = upx_family.name;
    if (inner) add_fact(out, "inner", inner);
    if (const char* machine = pe_machine_name(pe.machine)) add_fact(out, "machine", machine);
    return true;
}

constexpr const family_info* families[] = {
    &aspack_family, &fsg_family, &mew_family, &petite_family, &pespin_family, &upack_family, &wwpack32_family,
    &yoda_crypter_family, &yoda_protector_family, &mpress_family, &pecompact_family, &nspack_family, &kkrunchy_family,
    &themida_family, &vmprotect_family, &enigma_family, &obsidium_family,
};
constexpr analyzer analyzers[] = {
    {container::mz, 4 * KiB, false, analyze_packers},   // the code at the entry point
};

}  // namespace

extern constinit const analyzer_set packers_analyzers{families, analyzers};
