// The containers of our own, one file each; formats.cpp lists them in the order they are tried.
#pragma once

#include "core/containers/container.h"

extern const container_format inno_format;
extern const container_format nsis_format;
extern const container_format installshield_format;
extern const container_format unshield_format;
extern const container_format chm_format;
extern const container_format szdd_format;
extern const container_format kwaj_format;
extern const container_format cab_format;
extern const container_format zip_legacy_format;
extern const container_format arj_format;
