// libarchive as the walk inside containers uses it: loaded when the first walk starts, not
// when the program does, so that a run without --inside pays nothing for it (libarchive brings
// libxml2, ICU and a shared libstdc++ along, some four million instructions of loading).
#pragma once

#include <archive.h>
#include <archive_entry.h>

// Every libarchive call the walk makes, resolved by name from the shared library.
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

struct archive_api {
#define TESMOR_ARCHIVE_POINTER(name) decltype(&::name) name;
    TESMOR_ARCHIVE_CALLS(TESMOR_ARCHIVE_POINTER)
#undef TESMOR_ARCHIVE_POINTER
};

// The calls, or null when libarchive cannot be loaded (not installed, or too old to have them
// all). Loaded once; any thread may ask.
const archive_api* archive_library();
