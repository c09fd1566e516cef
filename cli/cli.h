// The command line's subcommands (their exit codes and errors are the front ends' output's).
#pragma once

#include "frontend/output.h"

int run_identify(int argc, char** argv);
int run_carve(int argc, char** argv);
int run_entropy(int argc, char** argv);
int run_extract(int argc, char** argv);
int run_serve(int argc, char** argv);   // not in the Windows build
