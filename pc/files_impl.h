// Inside the DOS files: the small helpers that files.cpp (drives and names),
// files_stream.cpp (streams) and files_hold.cpp (holds, appending, replacement) share.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/stat.h>

#include "pc/pc.h"

namespace pc_files {
// Copies s into dst[size]; false (dst untouched beyond size) when it does not fit.
inline bool copy_str(char* dst, size_t size, const char* s) {
    size_t n = std::strlen(s);
    if (n >= size) return false;
    std::memcpy(dst, s, n + 1);
    return true;
}

// pc_dos_to_host, and the type of the last component (st_mode as lstat gives it; 0 when it
// does not exist): what opening the host path next would find there, found on the way.
bool to_host(const char* dos_name, char* host, size_t host_size, bool for_create, mode_t* last);

// The program added, renamed or removed the file at host path `path`: the name lookup's
// listing of its folder is taken afresh at the next name not found as spelled.
void names_changed(const char* path);

// Writes all n bytes through pc_sys, going on after EINTR; a write of nothing is EIO.
inline bool write_all(int fd, const char* p, size_t n) {
    while (n) {
        long k = pc_sys.write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            if (k == 0) errno = EIO;
            return false;
        }
        p += k;
        n -= (size_t)k;
    }
    return true;
}
}  // namespace pc_files
