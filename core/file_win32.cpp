// Files through Win32 calls: wide paths, positioned ReadFile, and a copy-out
// through a temporary file that MoveFileExW puts in place.
#include "file.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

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

void* load_library(const char* name) { return reinterpret_cast<void*>(LoadLibraryA(name)); }

void* library_function(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
