/* A plug-in whose pname returns a 300-character name, longer than any path. */
#include <string.h>

#include "tesmor/tesmor_plugin.h"

static char name[301];

const char* PLUGIN_CALL pname(void) {
    memset(name, 'N', 300);
    name[300] = '\0';
    return name;
}

int PLUGIN_CALL pmain(plugin_ctx* ctx) {
    (void)ctx;
    return 0;
}
