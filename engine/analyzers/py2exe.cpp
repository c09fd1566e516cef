// py2exe's programs: the script lies in the resource PYTHONSCRIPT 1, which opens with py2exe's
// script header (the tag 0x78563412, the optimisation level, whether output is unbuffered, the
// length of the marshalled code that follows the name of the library's zip, NUL-terminated).
// With no name, the library's zip is appended to the program (zipfile=None).
#include "analyzer.h"
#include "magic.h"

extern constinit const family_info py2exe_family{44, "py2exe", "py2exe program (Python)", nullptr, nullptr};

namespace {

constexpr std::uint32_t script_tag = 0x78563412;
constexpr std::size_t header_size = 16, name_room = 256;

bool analyze_py2exe(const subject& s, detail_result* out) {
    pe_resource r;
    if (!s.pe || !pe_find_resource(s.r, *s.pe, {0, "PYTHONSCRIPT"}, {1, nullptr}, &r) || r.size < header_size + 2)
        return false;
    unsigned char h[header_size + name_room];
    const std::size_t n = r.size < sizeof h ? r.size : sizeof h;
    if (!s.r.read(r.offset, h, n) || le32(h) != script_tag || le32(h + 4) > 2 || le32(h + 8) > 1) return false;
    std::size_t name = 0;
    while (header_size + name < n && h[header_size + name]) ++name;
    // The code follows the name and its NUL; it is a marshalled list ('[', with the reference
    // flag 0x80 from Python 3.4 on).
    const std::uint64_t code = header_size + name + 1;
    if (code >= n || code + le32(h + 12) > r.size || (h[code] & 0x7F) != '[') return false;
    name_family(out, py2exe_family);
    add_fact(out, "optimize", le32(h + 4));
    std::uint64_t zip = 0;
    unsigned char local[4];
    if (name) {
        add_fact(out, "library", reinterpret_cast<const char*>(h + header_size), name);
        set_payload(out, r.offset, r.size);
    } else if (stub_end(s, &zip) && s.r.read(zip, local, sizeof local) && magic::at(local, magic::zip_local)) {
        add_fact(out, "library", "appended");
        set_payload(out, zip, static_cast<std::int64_t>(data_end(s) - zip));
    } else {
        set_payload(out, r.offset, r.size);
    }
    if (const char* machine = pe_machine_name(s.pe->machine)) add_fact(out, "machine", machine);
    return true;
}

constexpr const family_info* families[] = {&py2exe_family};
constexpr analyzer analyzers[] = {
    {container::mz, 4 * KiB, false, analyze_py2exe},   // the script resource's head, the zip after the stub
};

}  // namespace

extern constinit const analyzer_set py2exe_analyzers{families, analyzers};
