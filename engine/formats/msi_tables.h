// Windows Installer's database in a compound file: stream names as MSI encodes them, the string
// pool, the tables stored column by column, and where the package installs each file its
// cabinets hold, as the File, Component, Directory and Media tables say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cfb.h"
#include "reader.h"

// Entry e's name decoded as MSI encodes stream names into to (n bytes with the closing NUL; a
// longer name is cut): a table's stream reads "!" and the table's name. False for a name no MSI
// stream has (a character outside the encoding's and ASCII's).
bool msi_stream_name(const cfb_entry& e, char* to, std::size_t n);

// The bytes of the streams the database is read from, at most: the string pool and the four
// tables; a package of ten thousand files needs a few MiB.
inline constexpr std::uint64_t msi_tables_most = std::uint64_t{32} << 20;

struct msi_layout {
    struct file {
        std::string key;    // the File table's key: the file's name in its cabinet
        std::string path;   // where it is installed: UTF-8, '/' between folders
    };
    std::vector<file> files;           // sorted by key, one for each key
    std::vector<cfb_entry> cabinets;   // the streams of the Media table's embedded cabinets ("#name"), by disk
};

// Reads the database of the compound file at `at`. A file is listed where its component and
// the component's folders are found: each folder named by its DefaultDir's target part (of
// "target:source"), long name (of "short|long"), none for "." and the root, "Program Files" for
// ProgramFilesFolder, as msiextract names them; the file by its FileName's long name. Text is
// converted from the database's code page where that is Windows-1252 or neutral, kept as stored
// in any other. False when the data is no database (no string pool), or what it lists would
// pass msi_tables_most; a damaged table (its stream not a whole number of rows) lists nothing.
bool msi_read_layout(format_reader& r, std::uint64_t at, msi_layout* out);

// Where the file of `key` is installed, or null when the layout does not say.
const std::string* msi_target(const msi_layout& layout, std::string_view key);
