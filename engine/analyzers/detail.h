// What the structure analyzers tell of a file: the family that built it (a word of a fixed
// vocabulary), its version as the file states it, short facts, where its own data lies, and
// the commands that get the content out or install without questions. Data only: the front
// ends word it.
#pragma once

#include <cstddef>
#include <cstdint>

// A family of the vocabulary and what goes with every file of it, defined by the file of the
// analyzer that names it. Commands use tools a user of the family has (7-Zip, innoextract,
// msitools, cabextract, UPX, dpkg, rpm, unzip); self-extractors that 7-Zip opens through their
// stub are unpacked by it.
struct family_info {
    // Its place in the vocabulary, the order the guide and tesmor_family_get list it in: a new
    // family takes the place after the last (tests/analyzers check that the places run on).
    unsigned char place;
    const char* name;     // nsis, inno, msi, ...
    const char* what;     // what such files are, as the guide lists them
    // The command that unpacks such a file, with FILE standing for its path, DIR for the folder
    // to fill and NAME for the file's own name; null when no common tool unpacks it.
    const char* unpack;
    // The switches (or the command, with FILE) that install without questions; null when none.
    const char* silent;
};

inline constexpr std::size_t detail_text = 64;    // a version or a fact's value, the final NUL included
inline constexpr std::size_t detail_max_facts = 8;

struct detail_fact {
    const char* key;            // a word of the fixed set: compressor, solid, charset, method, machine, ...
    char value[detail_text];    // a word, or text the file holds (an MSI's title), cut to fit and made printable
};

struct detail_result {
    const family_info* family;   // null when no family applies; everything below is then empty
    char version[detail_text];   // "" when the file does not say
    detail_fact facts[detail_max_facts];
    std::size_t fact_count;
    bool has_payload;
    std::uint64_t payload_offset;   // where the family's own data starts in the file
    std::int64_t payload_size;      // its length, -1 when the file does not say
};
