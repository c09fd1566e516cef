// The commands the installer details plug-in copies: a family's unpack or silent command with
// the file's own path, the folder beside it and its name put in for FILE, DIR and NAME.
// Fixed buffers, no heap: the plug-in calls these from its dialog.
#pragma once

#include <cstddef>

// Where a file's content goes and what stands in a command for it; paths as Windows writes them.
struct command_paths {
    const char* file;   // the file's full path
    const char* dir;    // the folder to fill (unpack_folder)
    const char* name;   // the file's own name, the last part of file
};

// DIR for the file at path: the folder beside it named after the file without its extension
// ("C:\dl\setup.exe" -> "C:\dl\setup"), or, for a name without one, the name followed by
// "_files" so that the folder never takes the file's own name. False when out is too small.
bool unpack_folder(const char* path, char* out, std::size_t size);

// The last part of path, after its last '\' or '/'.
const char* file_name_of(const char* path);

// The command of pattern with the paths put in for its words FILE, DIR and NAME (in upper
// case, not next to another capital). Each space-separated word that holds one is quoted
// whole ("-oC:\my dir\setup" in double quotes), and a '/' in it becomes '\'. Words without
// one are kept as they are. False when out is too small.
bool fill_command(const char* pattern, const command_paths& paths, char* out, std::size_t size);

// The silent-install command: pattern filled as above when it names FILE itself
// ("msiexec /i FILE /qn"), else the quoted file followed by the switches ("/S").
bool silent_command(const char* pattern, const command_paths& paths, char* out, std::size_t size);
