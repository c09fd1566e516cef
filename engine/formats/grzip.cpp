// GRZipII (grzip's own sources, as libarchive's grzip filter also reads them): the file begins
// with twelve fixed bytes, "GRZipII", NUL, 02 04 and ":)". The blocks after it carry no check
// this reads, so four bytes past the signature are what there is: medium at most.
#include "grzip.h"

#include <cstring>

confidence grzip_confidence(format_reader& r, std::uint64_t at) {
    static constexpr unsigned char magic[12] = {'G', 'R', 'Z', 'i', 'p', 'I', 'I', 0, 0x02, 0x04, ':', ')'};
    unsigned char h[sizeof magic];
    return r.read(at, h, sizeof h) && std::memcmp(h, magic, sizeof h) == 0 ? confidence::medium : confidence::low;
}
