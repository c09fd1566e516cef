// What the structure analyzers tell of a file: the family that built it (a word of a fixed
// vocabulary), its version as the file states it, short facts, where its own data lies, and
// the commands that get the content out or install without questions. Data only: the front
// ends word it.
#pragma once

#include <cstddef>
#include <cstdint>

// A family of the vocabulary and what goes with every file of it.
struct family_info {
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

// The vocabulary, in the order the guide lists it: families[family_id::...].
enum class family_id : unsigned char {
    nsis, inno, msi, msm, wix_burn, installshield, squirrel, msix, appx, upx, pyinstaller,
    sfx_7z, sfx_rar, sfx_zip, sfx_cab, makeself, appimage, deb, rpm, jar, apk, nupkg, vsix, whl,
    aspack, fsg, mew, petite, pespin, upack, wwpack32, yoda_crypter, yoda_protector, mpress, pecompact, nspack,
    kkrunchy, themida, vmprotect, enigma, autoit,
};
inline constexpr std::size_t family_count = 41;
extern const family_info families[family_count];

// The kinds of file of a family whose commands differ by kind, each named as the family, with
// its own description and commands; the family's row above holds what goes with either.
extern const family_info installshield_launcher;
extern const family_info installshield_cabinet;

constexpr std::size_t index_of(family_id f) { return static_cast<std::size_t>(f); }
