// Protectors of .NET assemblies, by the marks their published layouts leave in the metadata
// (ECMA-335): ConfuserEx adds the type ConfusedByAttribute to the module and applies it with its
// own name and version ("ConfuserEx v1.0.0", a value in #Blob); .NET Reactor names the module's
// type "<Module>{GUID}", and an unregistered copy writes its notice among the string literals.
// The structure check is the metadata itself: a CLR header leading to a root whose streams lie
// in the file, and each mark inside the stream it belongs to.
#include "analyzer.h"
#include "magic.h"

extern constinit const family_info confuserex_family{
    42, "confuserex", "program protected by ConfuserEx (.NET)", nullptr, nullptr};
extern constinit const family_info dotnet_reactor_family{
    43, "dotnet-reactor", "program protected by .NET Reactor", nullptr, nullptr};

namespace {

using sigdb::sig;

// Names in #Strings stand between NULs.
constexpr sig_entry confused_by = magic::row(sig<"\x00" "ConfusedByAttribute\x00">);
constexpr sig_index confused_by_index = make_index({&confused_by, 1});
// The attribute's value: a counted UTF-8 string after the prolog 01 00.
constexpr sig_entry confuser_name = magic::row(sig<"ConfuserEx v">);
constexpr sig_index confuser_name_index = make_index({&confuser_name, 1});
constexpr sig_entry module_guid = magic::row(sig<"\x00<Module>{">);
constexpr sig_index module_guid_index = make_index({&module_guid, 1});
// "is protected by an unregistered version of", UTF-16 as #US holds literals.
constexpr sig_entry unregistered = magic::row(sig<"p\0r\0o\0t\0e\0c\0t\0e\0d\0 \0b\0y\0 \0a\0n\0 \0u\0n\0r\0e\0g\0i\0s\0t\0e\0r\0e\0d\0">);
constexpr sig_index unregistered_index = make_index({&unregistered, 1});

// The heaps read at most: a large program's #Strings and #Blob take a few hundred KiB.
constexpr std::uint32_t heap_read = 1 * MiB;
constexpr std::size_t guid_text = 36;   // 8-4-4-4-12 hexadecimal digits

std::uint64_t find_in_stream(const subject& s, const pe_stream& st, const sig_index& ix, std::size_t longest) {
    if (st.size == 0) return not_found;
    return find_in(s, st.offset, st.size < heap_read ? st.size : heap_read, ix, longest, nullptr);
}

bool is_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A GUID's text and the closing brace at p.
bool guid_at(const unsigned char* p) {
    for (std::size_t i = 0; i < guid_text; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? p[i] != '-' : !is_hex(p[i])) return false;
    }
    return p[guid_text] == '}' && p[guid_text + 1] == 0;
}

void clr_facts(const subject& s, const pe_clr& clr, detail_result* out) {
    add_fact(out, "kind", "protector");
    add_fact(out, "runtime", clr.runtime);
    if (const char* machine = pe_machine_name(s.pe->machine)) add_fact(out, "machine", machine);
}

bool confuserex(const subject& s, const pe_clr& clr, detail_result* out) {
    if (find_in_stream(s, clr.strings, confused_by_index, confused_by.length) == not_found) return false;
    name_family(out, confuserex_family);
    const std::uint64_t at = find_in_stream(s, clr.blob, confuser_name_index, confuser_name.length);
    char v[detail_text];
    const long long got = at == not_found ? -1 : s.r.read_some(at + confuser_name.length, v, sizeof v);
    if (got > 0) {
        const std::uint64_t room = clr.blob.offset + clr.blob.size - (at + confuser_name.length);
        const std::size_t n = room < static_cast<std::uint64_t>(got) ? static_cast<std::size_t>(room) : static_cast<std::size_t>(got);
        set_version(out, v, version_length(v, n));
    }
    clr_facts(s, clr, out);
    return true;
}

bool dotnet_reactor(const subject& s, const pe_clr& clr, detail_result* out) {
    const std::uint64_t at = find_in_stream(s, clr.strings, module_guid_index, module_guid.length);
    unsigned char g[guid_text + 2];
    if (at == not_found || at + module_guid.length + sizeof g > clr.strings.offset + clr.strings.size ||
        !s.r.read(at + module_guid.length, g, sizeof g) || !guid_at(g))
        return false;
    name_family(out, dotnet_reactor_family);
    clr_facts(s, clr, out);
    if (find_in_stream(s, clr.user_strings, unregistered_index, unregistered.length) != not_found)
        add_fact(out, "licence", "unregistered");
    return true;
}

bool analyze_dotnet(const subject& s, detail_result* out) {
    pe_clr clr;
    if (!s.pe || !pe_read_clr(s.r, *s.pe, &clr)) return false;
    return confuserex(s, clr, out) || dotnet_reactor(s, clr, out);
}

constexpr const family_info* families[] = {&confuserex_family, &dotnet_reactor_family};
constexpr analyzer analyzers[] = {
    // The CLR header and metadata root, #Strings, #Blob and #US each as far as heap_read.
    {container::mz, 4 * KiB + 3 * heap_read, false, analyze_dotnet},
};

}  // namespace

extern constinit const analyzer_set dotnet_analyzers{families, analyzers};
