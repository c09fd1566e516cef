// The names identification works through, produced one at a time as they are needed: the names
// given, then those of each list, with the files below directories spelled as the system opens them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a name on the command line stands for, without opening it.
enum class path_kind { missing, regular, directory, other };
path_kind kind_of(const std::string& path);

// The names of a list ("-": standard input), split off as it is read, separated by separator
// ('\n', with an optional CR before it, or '\0'); empty names are skipped.
class name_list {
public:
    // False when the list cannot be opened.
    bool open(const std::string& list, char separator);
    ~name_list();
    // The next name; false at the end of the list.
    bool next(std::string& name);

private:
    std::FILE* file_ = nullptr;
    char separator_ = '\n';
    char chunk_[65536];
    std::size_t at_ = 0, end_ = 0;
};

// A name to identify, or a message for something that cannot be listed.
struct named {
    std::string text;
    bool failure = false;
};

// The files below dir in name order, each folder listed when the walk reaches it, so that only
// the folders on the way down are held; symbolic links to directories are not followed, so no
// loop is possible. A folder that cannot be read and a name the system's code page cannot
// spell come as failures.
class tree_walk {
public:
    explicit tree_walk(const std::string& dir);
    // The next file or failure; false at the end.
    bool next(named& out);

private:
    // A folder's entries as it was listed: only their names and what they are, which costs a
    // tenth of keeping each directory_entry when a folder holds 100 000 of them.
    enum class kind { file, folder, skipped };
    struct entry {
        std::filesystem::path name;
        kind what;
    };
    struct level {
        std::filesystem::path dir;
        std::vector<entry> entries;
        std::size_t next = 0;
    };
    std::vector<level> stack_;
    std::optional<named> pending_;
    void enter(const std::filesystem::path& dir);
};

// The names given, then each list's in turn; with recursive, a directory among them stands for
// the files below it.
class name_stream {
public:
    name_stream(std::vector<std::string> given, bool recursive);
    // False when the list cannot be opened.
    bool add_list(const std::string& list, char separator);
    // The next name or failure; false at the end.
    bool next(named& out);

private:
    std::vector<std::string> given_;
    std::size_t given_at_ = 0;
    std::vector<std::unique_ptr<name_list>> lists_;
    std::size_t list_at_ = 0;
    bool recursive_;
    std::optional<tree_walk> walk_;
    bool next_given(std::string& name);
};
