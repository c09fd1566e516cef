// The containers of our own in the order they are tried on a range: installers before the
// archives an installer's stub may also hold, and each format's own check of its bytes first.
#include "core/containers/formats.h"

#include <array>

namespace {

constexpr std::array formats{
    &inno_format,
    &nsis_format,
    &installshield_format,
    &unshield_format,
    &chm_format,
    &szdd_format,
    &kwaj_format,
    &cab_format,
    &zip_legacy_format,
    &arj_format,
};

}  // namespace

open_result open_container(const byte_source& src, const container_place& place, std::unique_ptr<container_reader>* out,
                           std::string* reason) {
    for (const container_format* f : formats) {
        const open_result r = f->open(src, place, out, reason);
        if (r != open_result::none) return r;
    }
    return open_result::none;
}

bool may_be_container(const unsigned char* head, std::size_t n) {
    for (const container_format* f : formats)
        if (f->may_be(head, n)) return true;
    return false;
}
