// The libraries the walk inside containers reads with: libarchive, and the decompressors and
// readers of the containers it reads itself. Each is loaded when the first walk that needs it
// starts, not when the program does, so that a run without --inside pays nothing for them
// (libarchive alone brings libxml2, ICU and a shared libstdc++ along, some four million
// instructions of loading); a static build takes the calls as linked.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <libunshield.h>
#include <lzma.h>
#include <mspack.h>
#include <zlib.h>

#include "core/file.h"

// Every call of each library that the walk makes, resolved by name.
#define TESMOR_ARCHIVE_CALLS(X)                                                                             \
    X(archive_read_new) X(archive_read_free) X(archive_read_support_filter_bzip2)                           \
    X(archive_read_support_filter_compress) X(archive_read_support_filter_gzip)                             \
    X(archive_read_support_filter_lz4) X(archive_read_support_filter_lzip) X(archive_read_support_filter_lzma) \
    X(archive_read_support_filter_rpm) X(archive_read_support_filter_xz)   \
    X(archive_read_support_filter_zstd) X(archive_read_support_format_7zip) X(archive_read_support_format_ar) \
    X(archive_read_support_format_cab) X(archive_read_support_format_cpio)                                  \
    X(archive_read_support_format_iso9660) X(archive_read_support_format_lha)                               \
    X(archive_read_support_format_rar) X(archive_read_support_format_rar5) X(archive_read_support_format_raw) \
    X(archive_read_support_format_tar) X(archive_read_support_format_xar) X(archive_read_support_format_zip) \
    X(archive_read_set_read_callback) X(archive_read_set_seek_callback) X(archive_read_set_skip_callback)   \
    X(archive_read_set_callback_data) X(archive_read_open1) X(archive_read_next_header)                     \
    X(archive_read_data_block) X(archive_read_has_encrypted_entries) X(archive_error_string) X(archive_errno) X(archive_format)                   \
    X(archive_filter_count) X(archive_entry_pathname) X(archive_entry_pathname_utf8) X(archive_entry_size) \
    X(archive_entry_size_is_set) X(archive_entry_filetype) X(archive_entry_is_data_encrypted)              \
    X(archive_entry_hardlink)

#define TESMOR_ZLIB_CALLS(X) X(inflateInit2_) X(inflate) X(inflateEnd) X(inflateReset) X(crc32)

#define TESMOR_LZMA_CALLS(X) X(lzma_alone_decoder) X(lzma_raw_decoder) X(lzma_properties_decode) X(lzma_code) X(lzma_end)

#define TESMOR_BZIP2_CALLS(X) X(BZ2_bzDecompressInit) X(BZ2_bzDecompress) X(BZ2_bzDecompressEnd)

#define TESMOR_MSPACK_CALLS(X)                                                                               \
    X(mspack_create_cab_decompressor) X(mspack_destroy_cab_decompressor) X(mspack_create_chm_decompressor)   \
    X(mspack_destroy_chm_decompressor) X(mspack_create_szdd_decompressor) X(mspack_destroy_szdd_decompressor) \
    X(mspack_create_kwaj_decompressor) X(mspack_destroy_kwaj_decompressor)

#define TESMOR_UNSHIELD_CALLS(X)                                                                                \
    X(unshield_set_log_level) X(unshield_open) X(unshield_close) X(unshield_file_count) X(unshield_file_name)  \
    X(unshield_file_is_valid) X(unshield_file_save) X(unshield_file_directory) X(unshield_file_size)          \
    X(unshield_directory_name) X(unshield_directory_count)

#define TESMOR_LIBRARY_POINTER(name) decltype(&::name) name;

struct archive_api { TESMOR_ARCHIVE_CALLS(TESMOR_LIBRARY_POINTER) };
struct zlib_api { TESMOR_ZLIB_CALLS(TESMOR_LIBRARY_POINTER) };
struct lzma_api { TESMOR_LZMA_CALLS(TESMOR_LIBRARY_POINTER) };
struct bzip2_api { TESMOR_BZIP2_CALLS(TESMOR_LIBRARY_POINTER) };
struct mspack_api { TESMOR_MSPACK_CALLS(TESMOR_LIBRARY_POINTER) };
struct unshield_api { TESMOR_UNSHIELD_CALLS(TESMOR_LIBRARY_POINTER) };

// Each library's calls, or null when it cannot be loaded (not installed, or too old to have
// them all), with why into *why when not null. Loaded once; any thread may ask.
const archive_api* archive_library(library_load* why = nullptr);
const zlib_api* zlib_library(library_load* why = nullptr);
const lzma_api* lzma_library(library_load* why = nullptr);
const bzip2_api* bzip2_library(library_load* why = nullptr);
const mspack_api* mspack_library(library_load* why = nullptr);
const unshield_api* unshield_library(library_load* why = nullptr);

