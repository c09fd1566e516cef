// tesmor_plugin.h as a plug-in written in C++ sees it: it compiles on its own, with its layout checks.
#include "tesmor/tesmor_plugin.h"

int header_check_cpp(const plugin_ctx* ctx) { return ctx->ctx_byte0 + ctx->ctx_byte1; }
