// RPM (the RPM file format of rpm's documentation): a 96-byte lead (version 3 or 4, type 0 or 1,
// signature type 5), the signature header (magic 8E AD E8 01, four zero bytes, the count of
// its index entries and the size of its data), padded to 8 bytes, then the main header with
// the same magic: the signature's sizes must lead to it.
#include "rpm.h"

#include <cstring>

#include "format_check.h"

namespace {

constexpr unsigned char header_magic[8] = {0x8E, 0xAD, 0xE8, 0x01, 0, 0, 0, 0};
constexpr std::size_t lead_size = 96, header_size = 16;
// The lead and the signature header's start, then the main header's.
constexpr read_budget budget{2, lead_size + header_size + header_size};

std::uint64_t main_header_at(const rpm_header& signature) { return (signature.end + 7) & ~std::uint64_t{7}; }

}  // namespace

bool rpm_header_of(const unsigned char* p, std::uint64_t at, rpm_header* out) {
    const std::uint32_t entries = be32(p + 8), data = be32(p + 12);
    if (std::memcmp(p, header_magic, 8) != 0 || entries > 0xFFFF || data > 0xFFFFFF) return false;
    out->index = at + header_size;
    out->store = out->index + 16 * std::uint64_t{entries};
    out->entries = entries;
    out->store_size = data;
    out->end = out->store + data;
    return true;
}

confidence rpm_read_headers(format_reader& r, std::uint64_t at, rpm_header* signature, rpm_header* main) {
    unsigned char lead[lead_size + header_size];
    if (!r.read(at, lead, sizeof lead)) return confidence::low;
    if (lead[4] < 3 || lead[4] > 4 || be16(lead + 6) > 1 || be16(lead + 78) != 5) return confidence::low;
    if (!rpm_header_of(lead + lead_size, at + lead_size, signature)) return confidence::medium;
    unsigned char h[header_size];
    const std::uint64_t main_at = main_header_at(*signature);
    if (!r.read(main_at, h, sizeof h)) return confidence::medium;
    return rpm_header_of(h, main_at, main) ? confidence::high : confidence::medium;
}

namespace {

confidence rpm_confidence(format_reader& r, std::uint64_t at) {
    rpm_header signature, main;
    return rpm_read_headers(r, at, &signature, &main);
}

constexpr check_key keys[] = {{0, sigdb::sig<"\xED\xAB\xEE\xDB">, 0}};

}  // namespace

extern constinit const format_check rpm_check{"rpm", keys, budget, rpm_confidence, key_rows::builtin};
