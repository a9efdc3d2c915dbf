// DOS files on the host: drive letters mapped to host folders with a current directory
// each, DOS names translated to host paths (either separator, case-insensitive lookup with
// the exact name first), and the table of host system calls the tests can make fail.
// Streams are in files_stream.cpp; holds, appending and replacement in files_hold.cpp.
#include "pc/dos.h"
#include "pc/pc.h"
#include "pc/files_impl.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

using pc_files::copy_str;

namespace {
int sys_open(const char* path, int flags, int mode) { return ::open(path, flags, mode); }
long sys_read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
long sys_write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_close(int fd) { return ::close(fd); }
int sys_rename(const char* from, const char* to) { return ::rename(from, to); }
int sys_unlink(const char* path) { return ::unlink(path); }
}  // namespace

namespace {
const PcSyscalls sys_real = {sys_open, sys_read, sys_write, sys_fsync, sys_close, sys_rename, sys_unlink};
}  // namespace

PcSyscalls pc_sys = sys_real;

void pc_sys_reset(void) { pc_sys = sys_real; }

// Set from a signal handler: async-signal-safe by being one flag.
static volatile sig_atomic_t stop_requested;

void pc_request_stop(void) { stop_requested = 1; }
bool pc_stop_requested(void) { return stop_requested != 0; }

// ---- drives ----------------------------------------------------------------------------
namespace {
struct Drive {
    char root[PC_PATH_MAX];  // host folder, no trailing '/' except for "/" itself; "" = none
    char dir[PC_PATH_MAX];   // current directory below root: host names joined by '/', "" = root
};
Drive drives[DOS_DRIVES];
int current_drive = 2;

inline bool is_sep(char c) { return c == '\\' || c == '/'; }

// Appends "/" and name[0..len) to path (of length *plen); false when it does not fit.
bool path_push(char* path, size_t size, size_t* plen, const char* name, size_t len) {
    bool slash = !(*plen == 1 && path[0] == '/');
    if (*plen + slash + len >= size) return false;
    if (slash) path[(*plen)++] = '/';
    std::memcpy(path + *plen, name, len);
    *plen += len;
    path[*plen] = 0;
    return true;
}

// Adds the components of a DOS path to norm (components joined by '/'): "." is skipped,
// ".." takes the last one off (never above the root), empty ones between separators are
// skipped.
bool norm_add(char* norm, size_t* nlen, const char* p) {
    while (*p) {
        while (is_sep(*p)) p++;
        const char* s = p;
        while (*p && !is_sep(*p)) p++;
        size_t len = (size_t)(p - s);
        if (len == 0 || (len == 1 && s[0] == '.')) continue;
        if (len == 2 && s[0] == '.' && s[1] == '.') {
            while (*nlen > 0 && norm[*nlen - 1] != '/') (*nlen)--;
            if (*nlen > 0) (*nlen)--;
            norm[*nlen] = 0;
            continue;
        }
        if (*nlen + 1 + len >= PC_PATH_MAX) return false;
        if (*nlen) norm[(*nlen)++] = '/';
        std::memcpy(norm + *nlen, s, len);
        *nlen += len;
        norm[*nlen] = 0;
    }
    return true;
}

// Finds `name` in host folder `dir`: the exact name when it exists, else the entry equal
// to it without regard to ASCII case (the smallest such name, so the choice does not hang
// on the folder's order). found receives the name; false when nothing matches.
bool lookup(const char* dir, const char* name, char* found, size_t found_size) {
    char probe[PC_PATH_MAX];
    size_t plen = std::strlen(dir);
    std::memcpy(probe, dir, plen + 1);
    struct stat st;
    if (path_push(probe, sizeof probe, &plen, name, std::strlen(name)) && lstat(probe, &st) == 0)
        return copy_str(found, found_size, name);
    DIR* d = opendir(dir);
    if (!d) return false;
    bool any = false;
    while (struct dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name) != 0) continue;
        if (any && std::strcmp(e->d_name, found) >= 0) continue;
        any = copy_str(found, found_size, e->d_name) || any;
    }
    closedir(d);
    return any;
}

// Translates a DOS name through its drive. rel (optional, PC_PATH_MAX) receives the path
// below the drive's folder, drive_out the drive.
bool translate_drive(const char* dos, char* host, size_t host_size, bool for_create, char* rel, int* drive_out) {
    if (!dos || !host || host_size == 0) return false;
    size_t len = strnlen(dos, PC_PATH_MAX);
    if (len == 0 || len >= PC_PATH_MAX) return false;
    int d = current_drive;
    const char* p = dos;
    if (((dos[0] | 0x20) >= 'a' && (dos[0] | 0x20) <= 'z') && dos[1] == ':') {
        d = (dos[0] | 0x20) - 'a';
        p += 2;
    }
    const Drive& dr = drives[d];
    if (!dr.root[0]) return false;
    static char norm[PC_PATH_MAX];
    size_t nlen = 0;
    norm[0] = 0;
    if (!is_sep(*p) && !norm_add(norm, &nlen, dr.dir)) return false;
    if (!norm_add(norm, &nlen, p)) return false;
    static char out[PC_PATH_MAX];
    static char name[PC_PATH_MAX];
    size_t olen = std::strlen(dr.root);
    std::memcpy(out, dr.root, olen + 1);
    size_t root_len = olen;
    for (char* c = norm; *c;) {
        char* e = std::strchr(c, '/');
        bool last = !e;
        if (e) *e = 0;
        if (!lookup(out, c, name, sizeof name)) {
            if (!(last && for_create)) return false;
            copy_str(name, sizeof name, c);
        }
        if (!path_push(out, sizeof out, &olen, name, std::strlen(name))) return false;
        if (last) break;
        struct stat st;
        if (stat(out, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        c = e + 1;
    }
    if (olen >= host_size) return false;
    std::memcpy(host, out, olen + 1);
    if (rel) {
        const char* r = out + root_len;
        while (*r == '/') r++;
        std::memcpy(rel, r, std::strlen(r) + 1);
    }
    if (drive_out) *drive_out = d;
    return true;
}

// A DOS name maps through the drives. A name that does not, but begins with '/' and is
// an existing host path (its components looked up without regard to case, as DOS names
// are), is that path: a sysop may name the door's files by their host paths whatever
// folder drive C: stands for.
bool translate(const char* dos, char* host, size_t host_size, bool for_create, char* rel, int* drive_out) {
    if (translate_drive(dos, host, host_size, for_create, rel, drive_out)) return true;
    if (!dos || dos[0] != '/') return false;
    Drive& dr = drives[current_drive];
    if (!dr.root[0] || std::strcmp(dr.root, "/") == 0) return false;
    static Drive saved;
    saved = dr;
    std::strcpy(dr.root, "/");
    dr.dir[0] = 0;
    bool ok = translate_drive(dos, host, host_size, for_create, nullptr, nullptr);
    dr = saved;
    if (!ok) return false;
    if (rel) rel[0] = 0;  // outside every drive: no path below one
    if (drive_out) *drive_out = current_drive;
    return true;
}
}  // namespace

void dos_drives_init(void) {
    stop_requested = 0;
    for (int d = 0; d < DOS_DRIVES; d++) {
        Drive& dr = drives[d];
        // A drive without a folder keeps its two pages untouched (never written, they take
        // no memory): 26 drives of two 4 KB paths would otherwise be 208 KB of every door.
        if (!pc_config.drive[d][0] && d != 2) {
            if (dr.root[0]) dr.root[0] = 0;
            if (dr.dir[0]) dr.dir[0] = 0;
            continue;
        }
        dr.dir[0] = 0;
        if (!copy_str(dr.root, sizeof dr.root, pc_config.drive[d])) dr.root[0] = 0;
        if (d == 2 && !dr.root[0]) std::strcpy(dr.root, "/");
        size_t n = std::strlen(dr.root);
        while (n > 1 && dr.root[n - 1] == '/') dr.root[--n] = 0;
    }
    current_drive = 2;
    static char cwd[PC_PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return;
    size_t best = 0;
    for (int d = 0; d < DOS_DRIVES; d++) {
        Drive& dr = drives[d];
        if (!dr.root[0]) continue;
        static char real[PC_PATH_MAX];
        if (!realpath(dr.root, real)) continue;
        size_t n = std::strlen(real);
        if (n == 1) n = 0;  // "/"
        if (std::strncmp(cwd, real, n) != 0 || (cwd[n] != '/' && cwd[n] != 0)) continue;
        const char* below = cwd + n;
        while (*below == '/') below++;
        copy_str(dr.dir, sizeof dr.dir, below);
        if (n + 1 > best) {
            best = n + 1;
            current_drive = d;
        }
    }
}

int dos_current_drive(void) { return current_drive; }
bool dos_drive_valid(int d) { return d >= 0 && d < DOS_DRIVES && drives[d].root[0]; }

bool dos_select_drive(int d) {
    if (!dos_drive_valid(d)) return false;
    current_drive = d;
    return true;
}

bool dos_get_dir(int d, char* buf, size_t size) {
    if (!dos_drive_valid(d) || !copy_str(buf, size, drives[d].dir)) return false;
    for (char* c = buf; *c; c++)
        if (*c == '/') *c = '\\';
    return true;
}

int dos_chdir(const char* dos_path) {
    static char host[PC_PATH_MAX], rel[PC_PATH_MAX];
    int d;
    struct stat st;
    if (!translate(dos_path, host, sizeof host, false, rel, &d) || stat(host, &st) != 0 || !S_ISDIR(st.st_mode))
        return 3;
    std::strcpy(drives[d].dir, rel);
    return 0;
}

int dos_get_attributes(const char* dos_path) {
    static char host[PC_PATH_MAX];
    struct stat st;
    if (!translate(dos_path, host, sizeof host, false, nullptr, nullptr) || stat(host, &st) != 0) return -2;
    return S_ISDIR(st.st_mode) ? 0x10 : 0x20;
}

bool dos_current_host_dir(char* host, size_t size) { return translate(".", host, size, false, nullptr, nullptr); }

bool pc_dos_to_host(const char* dos_name, char* host, size_t host_size, bool for_create) {
    return translate(dos_name, host, host_size, for_create, nullptr, nullptr);
}

const char* pc_host_path_text(const char* dos_name, char* out, size_t size) {
    if (pc_dos_to_host(dos_name, out, size, true)) return out;
    // The longest leading part that ends in a separator and is a host folder: the part
    // after it is what is missing.
    static char part[PC_PATH_MAX], host[PC_PATH_MAX];
    size_t n = strnlen(dos_name, PC_PATH_MAX - 1);
    bool drive = n >= 2 && dos_name[1] == ':';
    if (drive && !dos_drive_valid((dos_name[0] | 0x20) - 'a')) {
        std::snprintf(out, size, "(no host path for %s: drive %c: has no host folder)", dos_name, dos_name[0]);
        return out;
    }
    size_t base = drive ? 2 : 0;
    for (size_t i = n; i-- > base;) {
        if (!is_sep(dos_name[i])) continue;
        std::memcpy(part, dos_name, i + 1);
        part[i + 1] = 0;
        if (!translate(part, host, sizeof host, false, nullptr, nullptr)) continue;
        const char* missing = dos_name + i + 1;
        size_t len = 0;
        while (missing[len] && !is_sep(missing[len])) len++;
        std::snprintf(out, size, "(no host path for %s: %s has no folder %.*s)", dos_name, host, (int)len, missing);
        return out;
    }
    // A name from the current folder: its first part is missing there.
    std::memcpy(part, dos_name, base);
    std::strcpy(part + base, ".");
    const char* missing = dos_name + base;
    size_t len = 0;
    while (missing[len] && !is_sep(missing[len])) len++;
    if (!is_sep(*missing) && translate(part, host, sizeof host, false, nullptr, nullptr))
        std::snprintf(out, size, "(no host path for %s: %s has no folder %.*s)", dos_name, host, (int)len, missing);
    else
        std::snprintf(out, size, "(no host path for %s)", dos_name);
    return out;
}

int pc_file_exists(const char* dos_name) {
    static char host[PC_PATH_MAX];
    return pc_dos_to_host(dos_name, host, sizeof host, false) ? 1 : 0;
}
