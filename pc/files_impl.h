// Inside the DOS files: the small helpers that files.cpp (drives and names),
// files_stream_*.cpp (streams) and files_hold_*.cpp (holds, appending, replacement) share,
// and what files.cpp asks of the host's file system, answered by files_posix.cpp or
// files_win.cpp (the build takes the one for its system).
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "pc/pc.h"

namespace pc_files {
// ---- the host's file system (files_posix.cpp, files_win.cpp) ----
extern const char HOST_SEP;              // the separator the host's paths are joined with
bool is_host_sep(char c);                // a separator in a host path
extern const PcSyscalls sys_real;        // the real calls behind pc_sys
enum HostKind { HOST_NONE, HOST_FILE, HOST_DIR, HOST_OTHER, HOST_LINK };
int host_kind(const char* path);         // what path names, links followed (never HOST_LINK)
// Finds `name` in host folder `dir` as DOS would: the exact name when it exists, else the
// entry equal to it without regard to ASCII case. found receives the name as the folder
// has it; false when nothing matches. kind (optional) receives what the entry itself is
// (HOST_LINK for a symbolic link) when the lookup learned it on the way, else HOST_NONE.
bool host_lookup(const char* dir, const char* name, char* found, size_t found_size, int* kind = nullptr);
// The folder a drive stands for when the settings give it none, or null (no such drive).
const char* host_default_root(int drive);
// Whether the working directory lies in root's folder: below receives the rest, names
// joined by '/', and depth how long root's real path is (the closest root wins).
bool host_cwd_below(const char* root, char* below, size_t below_size, size_t* depth);
// Runs fn in the host folder dir and comes back to the working directory after it; fn's
// result, or -1 when it could not run.
int host_run_in(const char* dir, int (*fn)(void));

// pc_dos_to_host, and what the last part itself is as the lookup found it (host_lookup's
// kind; HOST_NONE when not known, or for a name to be created).
bool dos_to_host(const char* dos_name, char* host, size_t host_size, bool for_create, int* kind);

// The holds of pc_file_hold: the descriptor carrying each one, -1 for a free slot.
enum { HOLD_MAX = 8 };
extern int holds[HOLD_MAX];

// Whether a folder entry has the name pc_file_replace gives its temporary file:
// "." NAME "." PID "." SERIAL, "." and a hexadecimal salt when the first name was taken, and
// ".tmp", with a process number of at most pid_digits digits. name receives NAME.
bool leftover_name(const char* entry, size_t pid_digits, char* name, size_t size, long* pid);

// Parses a DOS open mode ("r", "w", "a", "+", "t" or "b") and sharing mode; false (errno
// EINVAL) when either is not one.
struct OpenMode {
    char kind;     // 'r', 'w' or 'a'
    bool plus;     // '+': read and write
    bool binary;   // 'b'; text otherwise
    bool writes;   // the stream writes
};
bool parse_mode(const char* mode, int share, OpenMode* out);

// Copies s into dst[size]; false (dst untouched beyond size) when it does not fit.
inline bool copy_str(char* dst, size_t size, const char* s) {
    size_t n = std::strlen(s);
    if (n >= size) return false;
    std::memcpy(dst, s, n + 1);
    return true;
}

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
