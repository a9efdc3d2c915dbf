// What the DOS files ask of a Windows file system: the system calls behind pc_sys (the C
// run-time's descriptors), a name's kind (DOS device names are no files), the lookup of a
// name in a folder (the file system ignores case itself), the drives there are, the working
// directory, and running the shell in another folder.
#include "pc/files_impl.h"
#include "pc/pc.h"

#include <windows.h>
#include <io.h>
#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// Opens a file as CreateFile does, with a share mode, and gives its run-time descriptor:
// flags are the run-time's (_O_RDONLY, _O_WRONLY, _O_RDWR, _O_CREAT, _O_EXCL, _O_TRUNC,
// _O_APPEND for a handle that can only append, _O_TEXT), `share` the FILE_SHARE_ bits where
// a POSIX open takes permission bits. Not inherited by children. A sharing conflict is
// errno EWOULDBLOCK (another holder has it), a missing file ENOENT, an existing one with
// _O_EXCL EEXIST, anything else EACCES.
int sys_open(const char* path, int flags, int share) {
    int acc = flags & (_O_RDONLY | _O_WRONLY | _O_RDWR);
    DWORD access = acc == _O_RDWR ? GENERIC_READ | GENERIC_WRITE : acc == _O_WRONLY ? GENERIC_WRITE : GENERIC_READ;
    if ((flags & _O_APPEND) && acc == _O_WRONLY) access = FILE_APPEND_DATA;
    DWORD disp = (flags & _O_CREAT) ? ((flags & _O_EXCL) ? CREATE_NEW : (flags & _O_TRUNC) ? CREATE_ALWAYS : OPEN_ALWAYS)
                                    : ((flags & _O_TRUNC) ? TRUNCATE_EXISTING : OPEN_EXISTING);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    HANDLE h = CreateFileA(path, access, (DWORD)share, &sa, disp, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        errno = e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION ? EWOULDBLOCK
              : e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND   ? ENOENT
              : e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS     ? EEXIST
                                                                         : EACCES;
        return -1;
    }
    int fd = _open_osfhandle((intptr_t)h, flags & (_O_RDONLY | _O_WRONLY | _O_RDWR | _O_APPEND | _O_TEXT | _O_BINARY));
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}
long sys_read(int fd, void* buf, size_t n) { return ::_read(fd, buf, (unsigned)(n > 0x7FFFFFFF ? 0x7FFFFFFF : n)); }
long sys_write(int fd, const void* buf, size_t n) { return ::_write(fd, buf, (unsigned)(n > 0x7FFFFFFF ? 0x7FFFFFFF : n)); }
int sys_fsync(int fd) { return ::_commit(fd); }
int sys_close(int fd) { return ::_close(fd); }
// Replaces `to` in one step, through to the disk before it returns. Windows does not move
// a file over one that another handle has open, even one that shares deleting (a reader of
// the old balance, another node's look at it, the door's own hold); but it lets such a file
// be renamed. Then the old file is moved aside first and the new one put in its place (the
// name is missing for that moment; the old content is put back when the new cannot go in),
// and the old one is deleted, which takes effect once its last reader closes it.
int sys_rename(const char* from, const char* to) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    DWORD e = GetLastError();
    if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION) {
        static unsigned serial;
        char aside[PC_PATH_MAX];
        int n = std::snprintf(aside, sizeof aside, "%s.%lu.%u.old", to, (unsigned long)GetCurrentProcessId(), ++serial);
        if (n > 0 && (size_t)n < sizeof aside && MoveFileExA(to, aside, MOVEFILE_WRITE_THROUGH)) {
            if (MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH)) {
                DeleteFileA(aside);
                return 0;
            }
            e = GetLastError();
            MoveFileExA(aside, to, MOVEFILE_WRITE_THROUGH);
        }
    }
    errno = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? EACCES : EIO;
    return -1;
}
int sys_unlink(const char* path) { return ::_unlink(path); }

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with any extension: Windows opens the device in
// any folder under these names.
bool device_name(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    char stem[8] = "";
    size_t n = 0;
    while (base[n] && base[n] != '.' && base[n] != ' ' && n < 6) {
        stem[n] = (char)std::toupper((unsigned char)base[n]);
        n++;
    }
    if (base[n] && base[n] != '.' && base[n] != ' ') return false;
    stem[n] = 0;
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* d : devices)
        if (std::strcmp(stem, d) == 0) return true;
    return n == 4 && (std::strncmp(stem, "COM", 3) == 0 || std::strncmp(stem, "LPT", 3) == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}
}  // namespace

namespace pc_files {
const char HOST_SEP = '\\';
bool is_host_sep(char c) { return c == '\\' || c == '/'; }
const PcSyscalls sys_real = {sys_open, sys_read, sys_write, sys_fsync, sys_close, sys_rename, sys_unlink};

int host_kind(const char* path) {
    if (device_name(path)) return HOST_OTHER;
    DWORD a = GetFileAttributesA(path);
    if (a == INVALID_FILE_ATTRIBUTES) return HOST_NONE;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? HOST_DIR : (a & FILE_ATTRIBUTE_DEVICE) ? HOST_OTHER : HOST_FILE;
}

// The file system finds a name without regard to case; the folder's own spelling of it is
// what comes back. A wildcard is no name. What the entry is stays for host_kind to say.
bool host_lookup(const char* dir, const char* name, char* found, size_t found_size, int* kind) {
    if (kind) *kind = HOST_NONE;
    if (std::strpbrk(name, "*?")) return false;
    char probe[PC_PATH_MAX];
    size_t dl = std::strlen(dir);
    int n = std::snprintf(probe, sizeof probe, "%s%s%s", dir, dl && is_host_sep(dir[dl - 1]) ? "" : "\\", name);
    if (n < 0 || (size_t)n >= sizeof probe) return false;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(probe, &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return copy_str(found, found_size, fd.cFileName);
}

const char* host_default_root(int drive) {
    static char roots[26][4];
    if (drive < 0 || drive >= 26 || !(GetLogicalDrives() & (1u << drive))) return nullptr;
    std::snprintf(roots[drive], sizeof roots[drive], "%c:\\", 'A' + drive);
    return roots[drive];
}

bool host_cwd_below(const char* root, char* below, size_t below_size, size_t* depth) {
    static char cwd[PC_PATH_MAX], real[PC_PATH_MAX];
    DWORD c = GetCurrentDirectoryA(sizeof cwd, cwd);
    DWORD r = GetFullPathNameA(root, sizeof real, real, nullptr);
    if (c == 0 || c >= sizeof cwd || r == 0 || r >= sizeof real) return false;
    size_t n = std::strlen(real);
    while (n > 0 && is_host_sep(real[n - 1])) n--;
    for (size_t i = 0; i < n; i++) {
        char a = real[i], b = cwd[i];
        if (is_host_sep(a) && is_host_sep(b)) continue;
        if (std::tolower((unsigned char)a) != std::tolower((unsigned char)b)) return false;
    }
    if (cwd[n] && !is_host_sep(cwd[n])) return false;
    const char* rest = cwd + n;
    while (is_host_sep(*rest)) rest++;
    if (!copy_str(below, below_size, rest)) return false;
    for (char* p = below; *p; p++)
        if (*p == '\\') *p = '/';
    *depth = n;
    return true;
}

int host_run_in(const char* dir, int (*fn)(void)) {
    static char saved[PC_PATH_MAX];
    DWORD n = GetCurrentDirectoryA(sizeof saved, saved);
    if (!SetCurrentDirectoryA(dir)) PC_LOG(DOS, "dos: cannot enter %s\n", dir);
    int result = fn();
    if (n && n < sizeof saved && !SetCurrentDirectoryA(saved))
        PC_LOG(DOS, "dos: cannot return to the working directory\n");
    return result;
}
}  // namespace pc_files
