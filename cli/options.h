// The one option parser of every subcommand: short and long options, values given as
// "--name=value", "--name value" or "-x value", "--" before names that begin with '-', and
// "-" as a name (standard input).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tesmor/tesmor.h"

// An option's spellings, written once: a subcommand's table of them, and a switch on id.
struct option_spec {
    int id;                   // the subcommand's own name for it, an enumerator
    const char* short_name;   // "-b", or null
    const char* long_name;    // "--brief"
    const char* needs;        // null for a switch; else what its value is, for the usage error ("a number")
    bool optional = false;    // the value may be left out; given, it is written "--name=value"
};

struct given_option {
    const option_spec* option;
    std::string value;
};

struct parsed_args {
    std::vector<given_option> options;   // in the order given
    std::vector<std::string> names;      // everything that is not an option
};

// argv[0] is the command's name. False on a usage error, with message set.
bool parse_args(int argc, char** argv, std::span<const option_spec> specs, parsed_args& out, std::string& message);

// A number of jobs as typed: 1 to 9999.
bool parse_jobs(const std::string& text, unsigned& jobs);

// A level as typed (low, medium or high), as the library's least confidence: low asks for
// nothing more than an answer, so it gives 0.
bool parse_level(const std::string& text, int& level);

// A whole number from 1 to most, as typed: digits only, then (with units) one of K, M, G, T.
bool parse_count(const std::string& text, std::uint64_t most, bool units, std::uint64_t& out);

// The walk's options, as every subcommand that walks takes them: "--inside[=DEPTH]" (or -z),
// "--max-depth N", "--max-members N" and "--max-bytes SIZE", by their long names. False with
// message set when the value is not one.
bool walk_limit(const given_option& g, tesmor_inside_options& walk, std::string& message);
