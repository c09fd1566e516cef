// "tesmor --list-formats": the formats the signature tables know, straight from the tables,
// one line each: table, type, real extension and credit, separated by tabs.
#include <cstdio>
#include <set>
#include <string>

#include "cli.h"
#include "tables.h"

namespace {

// Several rows of one format differ only in their bytes; each format is listed once per table.
template <std::size_t N>
void list_table(const char* table, const std::array<sig_entry, N>& rows) {
    std::set<std::string> seen;
    for (const sig_entry& e : rows) {
        if (!e.name) break;
        std::string line = std::string(table) + '\t' + e.name + '\t' + e.extension + '\t' + e.credit + '\n';
        if (seen.insert(line).second) std::fputs(line.c_str(), stdout);
    }
}

}  // namespace

int list_formats() {
    list_table("sfx", sfx_table);
    list_table("header", header_table);
    list_table("tail", tail_table);
    return std::fflush(stdout) == 0 ? exit_ok : exit_failed;
}
