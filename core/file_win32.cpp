// Files through Win32 calls: wide paths, positioned ReadFile, a copy-out through a temporary
// file that MoveFileExW puts in place, the members a walk writes out, and private folders in
// the user's temporary folder.
#include "file.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "tesmor/tesmor_errors.h"

namespace {

// Long enough for any path the system takes without the \\?\ prefix, and more.
constexpr int wide_path_size = 4096;

bool widen(const char* path, path_text text, wchar_t* out) {
    const UINT page = text == path_text::utf8 ? CP_UTF8 : CP_ACP;
    const DWORD flags = text == path_text::utf8 ? MB_ERR_INVALID_CHARS : 0;
    return MultiByteToWideChar(page, flags, path, -1, out, wide_path_size) > 0;
}

HANDLE handle_of(const sys_file& f) { return reinterpret_cast<HANDLE>(f.handle); }

bool write_all(HANDLE h, const unsigned char* p, DWORD n) {
    while (n > 0) {
        DWORD w = 0;
        if (!WriteFile(h, p, n, &w, nullptr) || w == 0) return false;
        p += w;
        n -= w;
    }
    return true;
}

}  // namespace

int file_open(const char* path, path_text text, sys_file* out) {
    wchar_t wide[wide_path_size];
    if (!widen(path, text, wide)) return TESMOR_E_OPEN;
    const DWORD attributes = GetFileAttributesW(wide);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return TESMOR_E_IS_DIRECTORY;
    HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return TESMOR_E_OPEN;
    LARGE_INTEGER size;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        return TESMOR_E_NOT_REGULAR;
    }
    *out = {reinterpret_cast<std::intptr_t>(h), static_cast<std::uint64_t>(size.QuadPart)};
    return TESMOR_OK;
}

void file_close(const sys_file& f) { CloseHandle(handle_of(f)); }

long long file_read_at(const sys_file& f, std::uint64_t offset, void* buf, std::size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        OVERLAPPED at{};
        const std::uint64_t o = offset + done;
        at.Offset = static_cast<DWORD>(o);
        at.OffsetHigh = static_cast<DWORD>(o >> 32);
        const std::size_t left = n - done;
        const DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(handle_of(f), p + done, want, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<long long>(done);
}

bool ansi_to_utf8(const char* text, char* out, std::size_t size) {
    wchar_t wide[wide_path_size];
    if (!widen(text, path_text::ansi, wide)) return false;
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(size), nullptr, nullptr) > 0;
}

// Same volume and file index: the same file whatever path, case or link led to it.
bool file_same(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION info[2];
    const char* names[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        wchar_t wide[wide_path_size];
        if (!widen(names[i], path_text::utf8, wide)) return false;
        HANDLE h = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const BOOL ok = GetFileInformationByHandle(h, &info[i]);
        CloseHandle(h);
        if (!ok) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

int file_copy_out(const sys_file& f, std::uint64_t from, const char* output) {
    wchar_t target[wide_path_size], tmp[wide_path_size + 32];
    if (!widen(output, path_text::utf8, target)) return TESMOR_E_CREATE;
    HANDLE out = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && out == INVALID_HANDLE_VALUE; ++attempt) {
        std::swprintf(tmp, sizeof tmp / sizeof tmp[0], L"%ls.%08lx.tmp", target,
                      static_cast<unsigned long>(GetTickCount() ^ GetCurrentThreadId() << 8 ^ attempt * 2654435761u));
        out = CreateFileW(tmp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (out == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return TESMOR_E_CREATE;
    }
    if (out == INVALID_HANDLE_VALUE) return TESMOR_E_CREATE;
    // Large blocks keep the number of calls low; the stack holds them, so nothing is allocated.
    unsigned char buf[256 * 1024];
    int result = TESMOR_OK;
    for (std::uint64_t at = from; at < f.size && result == TESMOR_OK;) {
        const std::uint64_t left = f.size - at;
        const std::size_t want = left < sizeof buf ? static_cast<std::size_t>(left) : sizeof buf;
        const long long n = file_read_at(f, at, buf, want);
        if (n <= 0) result = TESMOR_E_READ;   // an error, or the file shrank under the copy
        else if (!write_all(out, buf, static_cast<DWORD>(n))) result = TESMOR_E_WRITE;
        else at += static_cast<std::uint64_t>(n);
    }
    if (!CloseHandle(out) && result == TESMOR_OK) result = TESMOR_E_WRITE;
    if (result == TESMOR_OK && !MoveFileExW(tmp, target, MOVEFILE_REPLACE_EXISTING)) result = TESMOR_E_CREATE;
    if (result != TESMOR_OK) DeleteFileW(tmp);
    return result;
}

bool temp_folder_make(std::string* out) {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) return false;
    // The user's temporary folder is the user's own; the folder inherits its access.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        wchar_t wide[MAX_PATH + 32];
        std::swprintf(wide, sizeof wide / sizeof wide[0], L"%lstesmor-%08lx", base,
                      static_cast<unsigned long>(GetTickCount() ^ GetCurrentThreadId() << 8 ^ attempt * 2654435761u));
        if (CreateDirectoryW(wide, nullptr)) {
            char utf8[wide_path_size];
            if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof utf8, nullptr, nullptr) <= 0) {
                RemoveDirectoryW(wide);
                return false;
            }
            *out = utf8;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

void temp_folder_remove(const std::string& path) {
    wchar_t wide[wide_path_size];
    if (!widen((path + "\\*").c_str(), path_text::utf8, wide)) return;
    WIN32_FIND_DATAW e;
    HANDLE find = FindFirstFileW(wide, &e);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (std::wcscmp(e.cFileName, L".") == 0 || std::wcscmp(e.cFileName, L"..") == 0) continue;
            wchar_t folder[wide_path_size], file[wide_path_size];
            if (!widen(path.c_str(), path_text::utf8, folder) ||
                std::swprintf(file, wide_path_size, L"%ls\\%ls", folder, e.cFileName) <= 0)
                continue;
            if (!(e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW(file);
        } while (FindNextFileW(find, &e));
        FindClose(find);
    }
    if (widen(path.c_str(), path_text::utf8, wide)) RemoveDirectoryW(wide);
}

int file_create(const char* path, sys_file* out) {
    wchar_t wide[wide_path_size];
    if (!widen(path, path_text::utf8, wide)) return TESMOR_E_CREATE;
    HANDLE h = CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return TESMOR_E_CREATE;
    *out = {reinterpret_cast<std::intptr_t>(h), 0};
    return TESMOR_OK;
}

bool file_write(const sys_file& f, const void* p, std::size_t n) {
    for (const auto* q = static_cast<const unsigned char*>(p); n > 0;) {
        const DWORD k = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
        if (!write_all(handle_of(f), q, k)) return false;
        q += k;
        n -= k;
    }
    return true;
}

bool file_remove(const char* path) {
    wchar_t wide[wide_path_size];
    return widen(path, path_text::utf8, wide) && DeleteFileW(wide);
}

bool library_path(const char* path, std::string* out) {
    wchar_t wide[wide_path_size];
    char ansi[wide_path_size * 2];
    BOOL lossy = FALSE;
    if (!widen(path, path_text::utf8, wide)) return false;
    // In the wide text, where a backslash is one: in a code page of two-byte characters its
    // byte may also stand inside one.
    for (wchar_t* p = wide; *p; ++p)
        if (*p == L'\\') *p = L'/';
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, sizeof ansi, nullptr, &lossy) <= 0 || lossy) return false;
    *out = ansi;
    return true;
}

bool pipe_make(const char*) { return false; }

int pipe_open_read(const char*, sys_file*) { return TESMOR_E_OPEN; }

int pipe_open_write(const char*, sys_file*) { return TESMOR_E_OPEN; }

void pipe_writes_fail_quietly() {}

long long pipe_read(const sys_file&, void*, std::size_t) { return -1; }

library_load load_library(const char* name, void** out) {
    *out = reinterpret_cast<void*>(LoadLibraryA(name));
    if (*out) return library_load::ok;
    const DWORD e = GetLastError();
    return e == ERROR_NOT_ENOUGH_MEMORY || e == ERROR_OUTOFMEMORY ? library_load::failed : library_load::missing;
}

void* library_function(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

namespace {

struct wide_folder {
    std::wstring path;
};

const std::wstring& folder_path(std::intptr_t handle) { return reinterpret_cast<const wide_folder*>(handle)->path; }

// rel ('/' between parts, UTF-8) below base, each part checked on the way: a plain folder,
// never a reparse point (a link or a junction), made where missing when make. False when a part
// is not a plain folder or cannot be made; *missing then says whether it was only missing.
bool walk_below(const std::wstring& base, const char* rel, bool make, std::wstring* out, bool* missing) {
    *out = base;
    *missing = false;
    wchar_t part[wide_path_size];
    for (const char* p = rel; *p;) {
        const char* end = std::strchr(p, '/');
        const std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        const std::string piece(p, n);
        if (n == 0 || !widen(piece.c_str(), path_text::utf8, part)) return false;
        *out += L"\\";
        *out += part;
        DWORD a = GetFileAttributesW(out->c_str());
        if (a == INVALID_FILE_ATTRIBUTES && make && (CreateDirectoryW(out->c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS))
            a = GetFileAttributesW(out->c_str());
        if (a == INVALID_FILE_ATTRIBUTES) {
            *missing = true;
            return false;
        }
        if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
        p += n;
        if (*p == '/') ++p;
    }
    return true;
}

// The temporary files being written now, for out_files_discard_all, which a console control
// handler calls on a thread of its own: a slot is taken with a compare-and-swap.
struct temp_slot {
    volatile LONG state;   // 0 free, 1 being filled, 2 in use
    wchar_t path[wide_path_size];
};
temp_slot temp_slots[64];

int take_slot(const std::wstring& path) {
    if (path.size() >= wide_path_size) return -1;
    for (int i = 0; i < static_cast<int>(sizeof temp_slots / sizeof temp_slots[0]); ++i) {
        if (InterlockedCompareExchange(&temp_slots[i].state, 1, 0) == 0) {
            std::wmemcpy(temp_slots[i].path, path.c_str(), path.size() + 1);
            InterlockedExchange(&temp_slots[i].state, 2);
            return i;
        }
    }
    return -1;
}

void free_slot(int slot) {
    if (slot >= 0) InterlockedExchange(&temp_slots[slot].state, 0);
}

std::wstring temp_path(const out_file& o) {
    wchar_t name[sizeof o.temp];
    for (std::size_t i = 0; i < sizeof o.temp; ++i) name[i] = static_cast<unsigned char>(o.temp[i]);
    return folder_path(o.folder) + L"\\" + name;
}

}  // namespace

int out_folder_open(const char* path, out_folder* out) {
    wchar_t wide[wide_path_size];
    if (!widen(path, path_text::utf8, wide)) return TESMOR_E_CREATE;
    // The folder and those it is in, as mkdir -p makes them.
    for (wchar_t* p = wide; *p; ++p) {
        if ((*p != L'\\' && *p != L'/') || p == wide || p[-1] == L':') continue;
        const wchar_t c = *p;
        *p = 0;
        CreateDirectoryW(wide, nullptr);
        *p = c;
    }
    CreateDirectoryW(wide, nullptr);
    const DWORD a = GetFileAttributesW(wide);
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return TESMOR_E_CREATE;
    out->handle = reinterpret_cast<std::intptr_t>(new wide_folder{wide});
    return TESMOR_OK;
}

void out_folder_close(const out_folder& f) { delete reinterpret_cast<wide_folder*>(f.handle); }

out_entry out_entry_at(const out_folder& f, const char* rel) {
    const char* slash = std::strrchr(rel, '/');
    std::wstring at;
    bool missing = false;
    if (!walk_below(folder_path(f.handle), slash ? std::string(rel, slash).c_str() : "", false, &at, &missing))
        return missing ? out_entry::missing : out_entry::other;
    wchar_t name[wide_path_size];
    if (!widen(slash ? slash + 1 : rel, path_text::utf8, name)) return out_entry::other;
    const DWORD a = GetFileAttributesW((at + L"\\" + name).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND ? out_entry::missing : out_entry::other;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return out_entry::other;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? out_entry::folder : out_entry::file;
}

int out_make_folders(const out_folder& f, const char* rel) {
    std::wstring at;
    bool missing = false;
    return walk_below(folder_path(f.handle), rel, true, &at, &missing) ? TESMOR_OK : TESMOR_E_CREATE;
}

int out_file_create(const out_folder& f, const char* rel_folder, out_file* out) {
    std::wstring at;
    bool missing = false;
    if (!walk_below(folder_path(f.handle), rel_folder, false, &at, &missing)) return TESMOR_E_CREATE;
    auto* folder = new wide_folder{at};
    out->folder = reinterpret_cast<std::intptr_t>(folder);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(out->temp, sizeof out->temp, ".tesmor-%06lx.part",
                      static_cast<unsigned long>((GetTickCount() ^ GetCurrentThreadId() << 8 ^ attempt * 2654435761u) & 0xFFFFFF));
        const std::wstring path = temp_path(*out);
        // Shared for deleting, so that out_files_discard_all can remove it while it is open.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            out->handle = reinterpret_cast<std::intptr_t>(h);
            out->slot = take_slot(path);
            return TESMOR_OK;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    delete folder;
    return TESMOR_E_CREATE;
}

bool out_file_write(out_file& o, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
        if (!write_all(reinterpret_cast<HANDLE>(o.handle), p, chunk)) return false;
        p += chunk;
        n -= chunk;
    }
    return true;
}

int out_file_commit(out_file& o, const char* name, bool replace, bool* kept) {
    *kept = false;
    const std::wstring temp = temp_path(o);
    int result = CloseHandle(reinterpret_cast<HANDLE>(o.handle)) ? TESMOR_OK : TESMOR_E_WRITE;
    wchar_t wide[wide_path_size];
    if (result == TESMOR_OK && !widen(name, path_text::utf8, wide)) result = TESMOR_E_CREATE;
    if (result == TESMOR_OK) {
        const std::wstring target = folder_path(o.folder) + L"\\" + wide;
        const DWORD a = GetFileAttributesW(target.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (!replace || (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))) {
            // A folder or a link is never replaced; a file only when asked.
            if (!(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) *kept = true;
            else result = TESMOR_E_CREATE;
        } else if (!MoveFileExW(temp.c_str(), target.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS) *kept = true;
            else result = TESMOR_E_CREATE;
        }
    }
    DeleteFileW(temp.c_str());   // gone already where it was moved
    free_slot(o.slot);
    delete reinterpret_cast<wide_folder*>(o.folder);
    return result;
}

void out_file_discard(out_file& o) {
    CloseHandle(reinterpret_cast<HANDLE>(o.handle));
    DeleteFileW(temp_path(o).c_str());
    free_slot(o.slot);
    delete reinterpret_cast<wide_folder*>(o.folder);
}

void out_files_discard_all() {
    for (temp_slot& t : temp_slots)
        if (t.state == 2) DeleteFileW(t.path);
}
