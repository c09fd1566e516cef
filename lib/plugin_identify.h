// identify_file: the host's identification routine, whose address plug-ins get in their
// context block; its signature and calling convention are part of the plug-in interface.
// It keeps one static work buffer: call it from one thread at a time (the window's).
#pragma once

#include "engine/signatures.h"

#if defined(_WIN32) && !defined(_WIN64)
#define TESMOR_CDECL __cdecl
#else
#define TESMOR_CDECL
#endif

// Bit 0 of identify_file's flags: search any file over 512 bytes for SFX data. Other bits are ignored.
inline constexpr int identify_force_sfx = 1;

// 0 when done, with out set; 1 when the file cannot be opened or read.
extern "C" int TESMOR_CDECL identify_file(const char* path, type_info* out, int flags);
