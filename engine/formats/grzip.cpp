// GRZipII (grzip's own sources, as libarchive's grzip filter also reads them): the file begins
// with twelve fixed bytes, "GRZipII", NUL, 02 04 and ":)". The blocks after it carry no check
// this reads, so four bytes past the signature are what there is: medium at most.
#include "format_check.h"

#include <cstring>

namespace {

// The twelve bytes of the magic.
constexpr read_budget budget{1, 12};

// at: where "GRZipII" starts.
confidence grzip_confidence(format_reader& r, std::uint64_t at) {
    static constexpr unsigned char magic[12] = {'G', 'R', 'Z', 'i', 'p', 'I', 'I', 0, 0x02, 0x04, ':', ')'};
    unsigned char h[sizeof magic];
    return r.read(at, h, sizeof h) && std::memcmp(h, magic, sizeof h) == 0 ? confidence::medium : confidence::low;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x47\x52\x5A\x69\x70\x49\x49\x00">, 0}};

}  // namespace

extern constinit const format_check grzip_check{"grzip", keys, budget, grzip_confidence, key_rows::builtin};
