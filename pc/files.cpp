// DOS files on the host: drive letters mapped to host folders with a current directory
// each, DOS names translated to host paths (either separator, case-insensitive lookup with
// the exact name first), and the table of host system calls the tests can make fail.
// Streams are in files_stream.cpp; holds, appending and replacement in files_hold.cpp.
#include "pc/dos.h"
#include "pc/pc.h"
#include "pc/files_impl.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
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

// ---- folder listings ------------------------------------------------------------------
// A name not found under its exact spelling is looked for in a listing of its folder, kept
// and used again while the folder stays as it was: a bank of thousands of account files
// named 17.DAT looked up as 17.dat costs one listing, not one per name. A listing is
// trusted while the folder's inode, change time and modification time (nanoseconds) are
// those it was taken at, and only once that modification time lies further back than the
// file system's timestamps can tell apart (a file added in the same tick as the listing
// would leave the time as it was); until then each miss lists the folder afresh. A name the
// listing finds is checked on the disk before it is used, so a file renamed or removed
// since is never handed out.
enum {
    LISTINGS = 4,            // folders whose listing is kept (an index's, an account folder's, ...)
    RACY_FINE_NS = 50000000, // 50 ms: far beyond a kernel tick, for timestamps with nanoseconds
    RACY_COARSE_NS = 2100000000,  // 2.1 s: timestamps in whole seconds (or FAT's two)
};

struct Listing {
    char* dir;         // the folder's host path (malloc), null: slot free
    dev_t dev;
    ino_t ino;
    timespec mtime, ctime;
    bool trusted;      // the times are old enough to show any change made since
    char* pool;        // the names, each ended by a NUL
    uint32_t* slots;   // hash table: 1 + offset in pool of the smallest name of each key, 0 empty
    uint32_t mask;
};
Listing listings[LISTINGS];
int next_listing;  // the slot a new folder takes when all are used

inline unsigned char upper_ascii(unsigned char c) { return c >= 'a' && c <= 'z' ? (unsigned char)(c - 32) : c; }

uint32_t name_hash(const char* s) {
    uint32_t h = 2166136261u;
    for (; *s; s++) h = (h ^ upper_ascii((unsigned char)*s)) * 16777619u;
    return h;
}

bool same_ascii_case(const char* a, const char* b) {
    for (; *a && upper_ascii((unsigned char)*a) == upper_ascii((unsigned char)*b); a++, b++) {
    }
    return upper_ascii((unsigned char)*a) == upper_ascii((unsigned char)*b);
}

void listing_free(Listing* l) {
    std::free(l->dir);
    std::free(l->pool);
    std::free(l->slots);
    *l = Listing{};
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// How long ago t was, in nanoseconds (negative: in the future).
int64_t age_ns(const timespec& now, const timespec& t) {
    return (int64_t)(now.tv_sec - t.tv_sec) * 1000000000 + (now.tv_nsec - t.tv_nsec);
}

// The slot of `name`'s key: where it is, or the empty slot where it would go.
uint32_t* listing_slot(const Listing& l, const char* name) {
    for (uint32_t i = name_hash(name) & l.mask;; i = (i + 1) & l.mask) {
        uint32_t* s = &l.slots[i];
        if (!*s || same_ascii_case(l.pool + *s - 1, name)) return s;
    }
}

// Lists folder `dir` (whose status, taken before the listing, is st) into l.
bool listing_take(Listing* l, const char* dir, const struct stat& st) {
    DIR* d = opendir(dir);
    if (!d) return false;
    size_t cap = 4096, len = 0, count = 0;
    char* pool = static_cast<char*>(std::malloc(cap));
    bool ok = pool != nullptr;
    while (ok) {
        struct dirent* e = readdir(d);
        if (!e) break;
        size_t n = std::strlen(e->d_name) + 1;
        if (len + n > cap) {
            while (len + n > cap) cap *= 2;
            char* more = cap <= UINT32_MAX ? static_cast<char*>(std::realloc(pool, cap)) : nullptr;
            if (!more) ok = false;
            else pool = more;
        }
        if (!ok) break;
        std::memcpy(pool + len, e->d_name, n);
        len += n;
        count++;
    }
    closedir(d);
    uint32_t size = 16;
    while (ok && size < count * 2 && size < (1u << 30)) size *= 2;
    uint32_t* slots = ok ? static_cast<uint32_t*>(std::calloc(size, sizeof(uint32_t))) : nullptr;
    char* path = ok && slots ? strdup(dir) : nullptr;
    if (!path) {
        std::free(pool);
        std::free(slots);
        return false;
    }
    listing_free(l);
    *l = Listing{path, st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, false, pool, slots, size - 1};
    for (size_t at = 0; at < len; at += std::strlen(pool + at) + 1) {
        uint32_t* s = listing_slot(*l, pool + at);
        if (!*s || std::strcmp(pool + at, pool + *s - 1) < 0) *s = (uint32_t)at + 1;
    }
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Whole-second times: a file system that keeps no finer ones (or a tick that fell on
    // the second, which only costs one more listing).
    int64_t racy = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0 ? RACY_COARSE_NS : RACY_FINE_NS;
    l->trusted = age_ns(now, st.st_mtim) > racy && age_ns(now, st.st_ctim) > racy;
    return true;
}

// The listing of folder `dir` that still shows it as it is, taken afresh when needed;
// null when the folder cannot be listed.
const Listing* listing_of(const char* dir) {
    struct stat st;
    if (stat(dir, &st) != 0) return nullptr;
    Listing* slot = nullptr;
    for (Listing& l : listings) {
        if (!l.dir || std::strcmp(l.dir, dir) != 0) continue;
        if (l.trusted && l.dev == st.st_dev && l.ino == st.st_ino && same_time(l.mtime, st.st_mtim) &&
            same_time(l.ctime, st.st_ctim))
            return &l;
        slot = &l;
        break;
    }
    if (!slot) {
        for (Listing& l : listings)
            if (!l.dir && !slot) slot = &l;
        if (!slot) slot = &listings[next_listing++ % LISTINGS];
    }
    if (listing_take(slot, dir, st)) return slot;
    listing_free(slot);
    return nullptr;
}

void listing_forget(const char* dir) {
    for (Listing& l : listings)
        if (l.dir && std::strcmp(l.dir, dir) == 0) listing_free(&l);
}

// Finds `name` in host folder `dir`: the exact name when it exists, else the entry equal
// to it without regard to ASCII case (the smallest such name, so the choice does not hang
// on the folder's order). found receives the name; false when nothing matches.
bool lookup(const char* dir, const char* name, char* found, size_t found_size) {
    char probe[PC_PATH_MAX];
    size_t dlen = std::strlen(dir), plen = dlen;
    std::memcpy(probe, dir, plen + 1);
    struct stat st;
    if (path_push(probe, sizeof probe, &plen, name, std::strlen(name)) && lstat(probe, &st) == 0)
        return copy_str(found, found_size, name);
    for (int attempt = 0; attempt < 2; attempt++) {
        const Listing* l = listing_of(dir);
        if (!l) return false;
        uint32_t at = *listing_slot(*l, name);
        if (!at) return false;
        const char* have = l->pool + at - 1;
        plen = dlen;
        probe[plen] = 0;
        if (path_push(probe, sizeof probe, &plen, have, std::strlen(have)) && lstat(probe, &st) == 0)
            return copy_str(found, found_size, have);
        // Gone since the listing (within the folder's timestamp tick): list again.
        listing_forget(dir);
    }
    return false;
}

// Translates a DOS name. rel (optional, PC_PATH_MAX) receives the path below the drive's
// folder, drive_out the drive.
bool translate(const char* dos, char* host, size_t host_size, bool for_create, char* rel, int* drive_out) {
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

// The program has added, renamed or removed a name in the folder of host path `path`: that
// folder's listing goes (its times show the change too; this does not rely on them).
void pc_files::names_changed(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (!slash) return;
    char dir[PC_PATH_MAX];
    size_t n = slash == path ? 1 : (size_t)(slash - path);
    std::memcpy(dir, path, n);
    dir[n] = 0;
    listing_forget(dir);
}

int pc_file_exists(const char* dos_name) {
    static char host[PC_PATH_MAX];
    return pc_dos_to_host(dos_name, host, sizeof host, false) ? 1 : 0;
}
