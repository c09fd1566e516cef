// identify_file, the identification the host offers plug-ins: a path in the ANSI code page,
// the answer as three texts. Its work buffer is static, for the one thread of the window; it
// is built beside libtesmor, not into it, so that the library keeps no state of its own.
#include "plugin_identify.h"

#include "core/file.h"
#include "engine/examine.h"
#include "engine/identify.h"

namespace {

unsigned char work_buffer[sfx_window];

}  // namespace

extern "C" int TESMOR_CDECL identify_file(const char* path, type_info* out, int flags) {
    sys_file f;
    if (file_open(path, path_text::ansi, &f) != 0) return 1;
    // Only the bit the plug-in interface defines; the engine's other flags are not the plug-ins' to set.
    examine_options o;
    o.flags = static_cast<unsigned>(flags) & identify_force_sfx;
    examination e;
    const id_result r = examine(file_source(f), o, false, {work_buffer, nullptr}, &e);
    file_close(f);
    if (r != id_result::ok) return 1;
    *out = e.answer.info;
    return 0;
}
