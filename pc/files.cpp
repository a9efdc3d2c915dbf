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
alignas(4096) Drive drives[DOS_DRIVES];  // a drive's two paths begin on pages of their own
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
    char* pool;        // the entries: each its type (d_type) and its name, ended by a NUL
    uint32_t* slots;   // hash table of every name by its upper case: 1 + offset of the name in pool, 0 empty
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

// The folder's entry for `name`: the name itself when it is there (*exact), else the
// smallest name equal to it without regard to ASCII case; null when there is none.
const char* listing_find(const Listing& l, const char* name, bool* exact) {
    const char* best = nullptr;
    *exact = false;
    for (uint32_t i = name_hash(name) & l.mask; l.slots[i]; i = (i + 1) & l.mask) {
        const char* have = l.pool + l.slots[i] - 1;
        if (!same_ascii_case(have, name)) continue;
        if (std::strcmp(have, name) == 0) {
            *exact = true;
            return have;
        }
        if (!best || std::strcmp(have, best) < 0) best = have;
    }
    return best;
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
        size_t n = std::strlen(e->d_name) + 2;
        if (len + n > cap) {
            while (len + n > cap) cap *= 2;
            char* more = cap <= UINT32_MAX ? static_cast<char*>(std::realloc(pool, cap)) : nullptr;
            if (!more) ok = false;
            else pool = more;
        }
        if (!ok) break;
        pool[len] = (char)e->d_type;
        std::memcpy(pool + len + 1, e->d_name, n - 1);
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
    for (size_t at = 1; at < len; at += std::strlen(pool + at) + 2) {
        uint32_t i = name_hash(pool + at) & l->mask;
        while (slots[i]) i = (i + 1) & l->mask;
        slots[i] = (uint32_t)at + 1;
    }
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Whole-second times: a file system that keeps no finer ones (or a tick that fell on
    // the second, which only costs one more listing).
    int64_t racy = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0 ? RACY_COARSE_NS : RACY_FINE_NS;
    l->trusted = age_ns(now, st.st_mtim) > racy && age_ns(now, st.st_ctim) > racy;
    return true;
}

// A new listing of folder `dir` (in place of the one kept for it, else in a free slot or
// the oldest one); null when the folder cannot be listed.
const Listing* listing_fresh(const char* dir) {
    struct stat st;
    if (stat(dir, &st) != 0) return nullptr;
    Listing* slot = nullptr;
    for (Listing& l : listings)
        if (l.dir && std::strcmp(l.dir, dir) == 0) slot = &l;
    for (Listing& l : listings)
        if (!l.dir && !slot) slot = &l;
    if (!slot) slot = &listings[next_listing++ % LISTINGS];
    if (listing_take(slot, dir, st)) return slot;
    listing_free(slot);
    return nullptr;
}

void listing_forget(const char* dir) {
    for (Listing& l : listings)
        if (l.dir && std::strcmp(l.dir, dir) == 0) listing_free(&l);
}

// The kept listing of folder `dir` while it still shows the folder as it is (one stat of
// the folder), else null.
const Listing* listing_kept(const char* dir, const struct stat& st) {
    for (Listing& l : listings)
        if (l.dir && l.trusted && std::strcmp(l.dir, dir) == 0 && l.dev == st.st_dev && l.ino == st.st_ino &&
            same_time(l.mtime, st.st_mtim) && same_time(l.ctime, st.st_ctim))
            return &l;
    return nullptr;
}

bool has_listing(const char* dir) {
    for (Listing& l : listings)
        if (l.dir && std::strcmp(l.dir, dir) == 0) return true;
    return false;
}

// The file type of a listing's entry as lstat gives it in st_mode; 0 when the file system
// did not say (the entry is then looked at).
mode_t entry_mode(const char* name) {
    switch ((unsigned char)name[-1]) {
    case DT_REG: return S_IFREG;
    case DT_DIR: return S_IFDIR;
    case DT_LNK: return S_IFLNK;
    case DT_FIFO: return S_IFIFO;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    case DT_SOCK: return S_IFSOCK;
    default: return 0;
    }
}

// Finds `name` in the host folder held in path[0..*plen) (a PC_PATH_MAX buffer): the exact
// name when it exists, else the entry equal to it without regard to ASCII case (the smallest
// such name, so the choice does not hang on the folder's order). On success the name found
// is appended to path ("/" and the name; *plen moves on) and *mode is its type (st_mode as
// lstat gives it); otherwise path holds the folder as before. In a folder whose listing is
// kept, one stat of the folder shows that the listing still holds, and the listing answers
// with the name and its type. Otherwise the exact name is looked at first, then a new
// listing of the folder.
bool lookup(char* path, size_t* plen, const char* name, mode_t* mode) {
    const size_t dlen = *plen;
    struct stat st;
    auto folder = [&] {
        *plen = dlen;
        path[dlen] = 0;
        return path;
    };
    auto on_disk = [&](const char* n) {
        folder();
        if (path_push(path, PC_PATH_MAX, plen, n, std::strlen(n)) && lstat(path, &st) == 0) {
            *mode = st.st_mode;
            return true;
        }
        folder();
        return false;
    };
    auto listed = [&](const char* have) {
        *mode = entry_mode(have);
        if (!*mode) return on_disk(have);
        folder();
        return path_push(path, PC_PATH_MAX, plen, have, std::strlen(have)) || (folder(), false);
    };
    bool exact;
    if (has_listing(folder()) && stat(path, &st) == 0) {
        if (const Listing* l = listing_kept(path, st)) {
            const char* have = listing_find(*l, name, &exact);
            if (!have) return false;
            if (listed(have)) return true;
            listing_forget(folder());  // gone within the folder's timestamp tick: ask afresh
        }
    }
    if (on_disk(name)) return true;
    for (int attempt = 0; attempt < 2; attempt++) {
        const Listing* l = listing_fresh(folder());
        if (!l) return false;
        const char* have = listing_find(*l, name, &exact);
        if (!have) return false;
        if (on_disk(have)) return true;
        // Gone since the listing (within the folder's timestamp tick): list again.
        listing_forget(folder());
    }
    return false;
}

// The folder of the last name translated whose folders on the way were all found under
// their own spelling: a name in the same folder is looked up there at once. Whether the
// folders are still there is not asked first: the name's own lookup goes through them,
// and when it finds nothing the whole path is walked again, as without this.
struct KnownFolder {
    int drive = -1;
    char* root = nullptr;  // the drive's host folder when it was found (malloc)
    char* dos = nullptr;   // the folder's normalised DOS path below the drive (malloc)
    size_t dos_len = 0;
    char* host = nullptr;  // its host path (malloc)
};
KnownFolder known;

void known_forget(void) {
    std::free(known.root);
    std::free(known.dos);
    std::free(known.host);
    known = KnownFolder{};
}

bool known_is(int drive, const char* root, const char* dos, size_t dos_len) {
    return known.drive == drive && known.dos_len == dos_len && std::memcmp(known.dos, dos, dos_len) == 0 &&
           std::strcmp(known.root, root) == 0;
}

void known_keep(int drive, const char* root, const char* dos, size_t dos_len, const char* host) {
    if (known_is(drive, root, dos, dos_len)) return;
    known_forget();
    known.root = strdup(root);
    known.dos = static_cast<char*>(std::malloc(dos_len + 1));
    known.host = strdup(host);
    if (!known.root || !known.dos || !known.host) return known_forget();
    std::memcpy(known.dos, dos, dos_len);
    known.dos[dos_len] = 0;
    known.dos_len = dos_len;
    known.drive = drive;
}

// Translates a DOS name through its drive. rel (optional, PC_PATH_MAX) receives the path
// below the drive's folder, drive_out the drive, last (optional) the type of the last
// component (st_mode as lstat gives it; 0 when it does not exist, for a name to be created).
bool translate_drive(const char* dos, char* host, size_t host_size, bool for_create, char* rel, int* drive_out,
                     mode_t* last = nullptr) {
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
    char norm[PC_PATH_MAX];
    size_t nlen = 0;
    norm[0] = 0;
    if (!is_sep(*p) && !norm_add(norm, &nlen, dr.dir)) return false;
    if (!norm_add(norm, &nlen, p)) return false;
    // Built in place when the caller's buffer is a whole path long (what it holds after a
    // failure is then unspecified), else here and copied.
    char own[PC_PATH_MAX];
    char* out = host_size >= PC_PATH_MAX ? host : own;
    size_t olen = std::strlen(dr.root);
    std::memcpy(out, dr.root, olen + 1);
    size_t root_len = olen;
    mode_t mode = 0;
    const char* slash = std::strrchr(norm, '/');
    size_t folder_len = slash ? (size_t)(slash - norm) : 0;
    bool walk = true;
    if (folder_len && known_is(d, dr.root, norm, folder_len)) {
        size_t klen = std::strlen(known.host);
        std::memcpy(out, known.host, klen + 1);
        walk = !lookup(out, &klen, slash + 1, &mode);
        if (walk) out[root_len] = 0;
        else olen = klen;
    }
    bool as_spelled = true;  // every folder on the way found under its own spelling
    for (char* c = norm; walk && *c;) {
        char* e = std::strchr(c, '/');
        bool final = !e;
        if (e) *e = 0;
        if (final && as_spelled && folder_len) known_keep(d, dr.root, norm, folder_len, out);
        size_t clen = std::strlen(c);
        if (!lookup(out, &olen, c, &mode)) {
            if (!(final && for_create) || !path_push(out, PC_PATH_MAX, &olen, c, clen)) return false;
            mode = 0;
        }
        as_spelled = as_spelled && std::strcmp(out + olen - clen, c) == 0;
        if (final) break;
        // A folder on the way; through a symbolic link, what it points to.
        struct stat st;
        if (S_ISLNK(mode)) mode = stat(out, &st) == 0 ? st.st_mode : 0;
        if (!S_ISDIR(mode)) return false;
        *e = '/';  // whole again, for the folder kept above
        c = e + 1;
    }
    if (last) {
        struct stat st;
        if (!norm[0]) mode = stat(out, &st) == 0 ? st.st_mode : 0;
        *last = mode;
    }
    if (olen >= host_size) return false;
    if (out != host) std::memcpy(host, out, olen + 1);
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
bool translate(const char* dos, char* host, size_t host_size, bool for_create, char* rel, int* drive_out,
               mode_t* last = nullptr) {
    if (translate_drive(dos, host, host_size, for_create, rel, drive_out, last)) return true;
    if (!dos || dos[0] != '/') return false;
    Drive& dr = drives[current_drive];
    if (!dr.root[0] || std::strcmp(dr.root, "/") == 0) return false;
    static Drive saved;
    saved = dr;
    std::strcpy(dr.root, "/");
    dr.dir[0] = 0;
    bool ok = translate_drive(dos, host, host_size, for_create, nullptr, nullptr, last);
    dr = saved;
    if (!ok) return false;
    if (rel) rel[0] = 0;  // outside every drive: no path below one
    if (drive_out) *drive_out = current_drive;
    return true;
}
}  // namespace

void dos_drives_init(void) {
    stop_requested = 0;
    known_forget();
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
    char cwd[PC_PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return;
    size_t best = 0;
    for (int d = 0; d < DOS_DRIVES; d++) {
        Drive& dr = drives[d];
        if (!dr.root[0]) continue;
        char real[PC_PATH_MAX];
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
    char host[PC_PATH_MAX], rel[PC_PATH_MAX];
    int d;
    struct stat st;
    if (!translate(dos_path, host, sizeof host, false, rel, &d) || stat(host, &st) != 0 || !S_ISDIR(st.st_mode))
        return 3;
    std::strcpy(drives[d].dir, rel);
    return 0;
}

int dos_get_attributes(const char* dos_path) {
    char host[PC_PATH_MAX];
    struct stat st;
    if (!translate(dos_path, host, sizeof host, false, nullptr, nullptr) || stat(host, &st) != 0) return -2;
    return S_ISDIR(st.st_mode) ? 0x10 : 0x20;
}

bool dos_current_host_dir(char* host, size_t size) { return translate(".", host, size, false, nullptr, nullptr); }

bool pc_dos_to_host(const char* dos_name, char* host, size_t host_size, bool for_create) {
    return translate(dos_name, host, host_size, for_create, nullptr, nullptr);
}

bool pc_files::to_host(const char* dos_name, char* host, size_t host_size, bool for_create, mode_t* last) {
    return translate(dos_name, host, host_size, for_create, nullptr, nullptr, last);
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
    char host[PC_PATH_MAX];
    return pc_dos_to_host(dos_name, host, sizeof host, false) ? 1 : 0;
}
