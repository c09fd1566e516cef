// Shared pieces of the command-line front end: exit codes, usage errors and the subcommands.
#pragma once

#include <string>

// Exit codes of every subcommand.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;   // a file could not be read or the job failed
inline constexpr int exit_usage = 2;

// Prints "tesmor: message" and the --help hint on stderr; returns exit_usage.
int usage_error(const std::string& message);

// Prints "tesmor: message" on stderr.
void report(const std::string& message);

int run_identify(int argc, char** argv);
int run_carve(int argc, char** argv);
int run_entropy(int argc, char** argv);
int run_serve(int argc, char** argv);   // not in the Windows build
