// The files an NSIS installer's header installs: its script's File and WriteUninstaller entries,
// each named with the folder SetOutPath gave it, as 7-Zip's NSIS reader names them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct nsis_item {
    std::string name;          // UTF-8, '/' between folders
    std::uint32_t position;    // of its data block, among the blocks after the header
    bool uninstaller;          // WriteUninstaller's: the stub, patched by its block, then the block after it
    std::uint32_t patch_size;  // the uninstaller's patch to the stub; 0 when its block is the whole file
};

// The items of the decompressed header header[0, size), in the order of their data (those of
// one block by name), each block named once per name; stub: whether the installer's stub is at
// hand (an uninstaller without it is named with ".nsis" after its name). False when the header
// is damaged, with why in *why.
bool nsis_items(const unsigned char* header, std::size_t size, bool stub, std::vector<nsis_item>* out, const char** why);
