// Opening what the command line names for identification: regular files,
// standard input, and the refusal of directories, FIFOs and devices.
#pragma once

#include <string>

#include "identify.h"

enum class input_error { none, cannot_open, is_directory, not_regular };

const char* input_error_text(input_error e);

// Identifies the file at path ("-" is standard input) with the caller's work buffer.
input_error identify_input(const std::string& path, int flags, unsigned char* work, id_match* out);

// What a name on the command line stands for, without opening it.
enum class path_kind { missing, regular, directory, other };
path_kind kind_of(const std::string& path);
