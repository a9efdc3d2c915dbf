// DOS files on the host: drive letters mapped to host folders with a current directory
// each, DOS names translated to host paths (either separator, case-insensitive lookup with
// the exact name first), streams with DOS sharing modes and real DOS text mode, safe
// whole-file replacement, and the table of host system calls the tests can make fail.
#include "pc/dos.h"
#include "pc/pc.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

// Copies s into dst[size]; false (dst untouched beyond size) when it does not fit.
bool copy_str(char* dst, size_t size, const char* s) {
    size_t n = std::strlen(s);
    if (n >= size) return false;
    std::memcpy(dst, s, n + 1);
    return true;
}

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

int pc_file_exists(const char* dos_name) {
    static char host[PC_PATH_MAX];
    return pc_dos_to_host(dos_name, host, sizeof host, false) ? 1 : 0;
}

// ---- streams ---------------------------------------------------------------------------
namespace {
enum {
    CTRL_Z = 26,
    TEXT_CHUNK = 2048,
    LF_SCAN_MAX = 1 << 20,  // how far a text file is searched for an LF before its first read
    STOP_GRACE = 1 << 16,   // bytes a stream still reads once the machine is being stopped
};

struct DosStream {
    int fd;
    bool text;      // CR LF <-> LF, Ctrl-Z ends input
    bool ended;     // a Ctrl-Z was read
    bool started;   // the first read was made (and a byte-order mark skipped there)
    bool cr_lines;  // a text file without any LF: a CR after the first text ends a line
    bool any_text;  // a byte other than CR has been read
    size_t taken;   // bytes read from the file so far
};

// Before the first read of a text file from its start: skips a UTF-8 byte-order mark (an
// editor's, never the file's text) and decides whether CR alone ends its lines, as it does
// in a file whose text holds no LF at all (looked for up to a Ctrl-Z, within the first
// LF_SCAN_MAX bytes).
void text_start(DosStream* s) {
    s->started = true;
    if (lseek(s->fd, 0, SEEK_CUR) != 0) return;
    unsigned char head[3];
    if (pread(s->fd, head, 3, 0) == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)
        lseek(s->fd, 3, SEEK_SET);
    static char scan[16384];
    bool any_cr = false;
    for (off_t at = 0; at < LF_SCAN_MAX;) {
        ssize_t n = pread(s->fd, scan, sizeof scan, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const char* end = static_cast<const char*>(std::memchr(scan, CTRL_Z, (size_t)n));
        size_t len = end ? (size_t)(end - scan) : (size_t)n;  // the text ends at a Ctrl-Z
        if (std::memchr(scan, '\n', len)) return;
        any_cr = any_cr || std::memchr(scan, '\r', len);
        if (end) break;
        at += n;
    }
    s->cr_lines = any_cr;
}

bool write_all(int fd, const char* p, size_t n) {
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

ssize_t ds_read(void* c, char* buf, size_t size) {
    DosStream* s = static_cast<DosStream*>(c);
    if (s->ended) return 0;
    if (s->text && !s->started) text_start(s);
    for (;;) {
        // A machine being stopped reads no file beyond its first bytes: the small files of
        // a start-up still read whole, and a program deep in a long file gets on to its
        // next key wait, where the door ends.
        if (pc_stop_requested() && s->taken >= STOP_GRACE) {
            errno = EINTR;
            return -1;
        }
        long n = pc_sys.read(s->fd, buf, size);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) s->taken += (size_t)n;
        if (n <= 0 || !s->text) return n;
        // Text mode drops every CR, and the first Ctrl-Z is the end of the file.
        size_t j = 0;
        for (long i = 0; i < n; i++) {
            char ch = buf[i];
            if (ch == CTRL_Z) {
                s->ended = true;
                break;
            }
            if (ch != '\r')
                s->any_text = true;
            else if (s->cr_lines && s->any_text)
                ch = '\n';
            else
                continue;
            buf[j++] = ch;
        }
        if (j || s->ended) return (ssize_t)j;
        // Only CRs came: read on, as 0 would mean end of file.
    }
}

ssize_t ds_write(void* c, const char* buf, size_t size) {
    DosStream* s = static_cast<DosStream*>(c);
    if (!s->text) return write_all(s->fd, buf, size) ? (ssize_t)size : -1;
    char out[TEXT_CHUNK * 2];
    for (size_t i = 0; i < size;) {
        size_t o = 0;
        for (; i < size && o < TEXT_CHUNK * 2 - 1; i++) {
            if (buf[i] == '\n') out[o++] = '\r';
            out[o++] = buf[i];
        }
        if (!write_all(s->fd, out, o)) return -1;
    }
    return (ssize_t)size;
}

int ds_seek(void* c, off64_t* pos, int whence) {
    DosStream* s = static_cast<DosStream*>(c);
    off64_t r = lseek64(s->fd, *pos, whence);
    if (r < 0) return -1;
    *pos = r;
    s->ended = false;
    s->started = r != 0;
    if (r == 0) s->any_text = false;
    return 0;
}

int ds_close(void* c) {
    DosStream* s = static_cast<DosStream*>(c);
    int r = pc_sys.close(s->fd);
    delete s;
    return r;
}

// A lock refused by another holder. DOS retries a sharing conflict a few times before it
// fails the open, which also rides out another process's momentary probe.
bool lock_with_retry(int fd, int op) {
    for (int tries = 0;; tries++) {
        if (flock(fd, op | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK || tries == 2) return false;
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
}
}  // namespace

FILE* pc_fsopen(const char* dos_name, const char* mode, int share) {
    if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        errno = EINVAL;
        return nullptr;
    }
    bool plus = false, text = false, binary = false;
    for (const char* m = mode + 1; *m; m++) {
        if (*m == '+' && !plus) plus = true;
        else if (*m == 't' && !text && !binary) text = true;
        else if (*m == 'b' && !text && !binary) binary = true;
        else {
            errno = EINVAL;
            return nullptr;
        }
    }
    if (share != PC_SH_COMPAT && share != PC_SH_DENYRW && share != PC_SH_DENYWR && share != PC_SH_DENYRD &&
        share != PC_SH_DENYNO) {
        errno = EINVAL;
        return nullptr;
    }
    bool writes = mode[0] != 'r' || plus;
    int flags = O_CLOEXEC | (plus ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    if (mode[0] != 'r') flags |= O_CREAT;
    if (mode[0] == 'a') flags |= O_APPEND;
    static char host[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, host, sizeof host, mode[0] != 'r')) {
        errno = ENOENT;
        return nullptr;
    }
    // Only regular files are opened: a FIFO would block the open until a writer came and a
    // device may never end. Refused before the open (which a FIFO blocks and a device may
    // act on), and checked again on what was opened, without waiting, in case it changed.
    struct stat st;
    if (stat(host, &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = EACCES;
        return nullptr;
    }
    // "w" empties the file only once the sharing check has let the open through.
    int fd = pc_sys.open(host, flags | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return nullptr;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) ok = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
    if (!ok) errno = EACCES;
    // Sharing, as far as advisory locks reach: deny-write holds a shared lock (and an
    // exclusive one when it writes itself, as it then conflicts with every other
    // deny-write opener); deny-read/write and deny-read hold an exclusive lock; an open for
    // writing that denies nothing checks that no holder denies writing, and holds nothing.
    if (ok) {
        if (share == PC_SH_DENYWR) {
            ok = lock_with_retry(fd, writes ? LOCK_EX : LOCK_SH);
        } else if (share == PC_SH_DENYRW || share == PC_SH_DENYRD) {
            ok = lock_with_retry(fd, LOCK_EX);
        } else if (writes) {
            ok = lock_with_retry(fd, LOCK_EX);
            if (ok) flock(fd, LOCK_UN);
        }
        if (!ok) errno = EACCES;
    }
    if (ok && mode[0] == 'w' && ftruncate(fd, 0) != 0) ok = false;
    DosStream* s = ok ? new DosStream{fd, !binary, false, false, false, false, 0} : nullptr;
    FILE* f = nullptr;
    if (s) {
        char m[3] = {mode[0], (char)(plus ? '+' : 0), 0};
        f = fopencookie(s, m, cookie_io_functions_t{ds_read, ds_write, ds_seek, ds_close});
    }
    if (!f) {
        int e = errno;
        delete s;
        pc_sys.close(fd);
        errno = e;
    }
    return f;
}

// ---- holds -------------------------------------------------------------------------------
namespace {
enum { HOLD_MAX = 8, HOLD_POLL_MS = 20, HOLD_PROBE_MS = 3, TMP_TRIES = 16 };
int holds[HOLD_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1};  // the descriptor carrying each lock

uint64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

void sleep_ms(unsigned ms) {
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// The hold whose file is the one st describes, or -1.
int hold_of(const struct stat& st) {
    for (int h = 0; h < HOLD_MAX; h++) {
        struct stat hs;
        if (holds[h] >= 0 && fstat(holds[h], &hs) == 0 && hs.st_dev == st.st_dev && hs.st_ino == st.st_ino) return h;
    }
    return -1;
}
}  // namespace

int pc_file_hold(const char* dos_name, unsigned wait_ms) {
    int slot = 0;
    while (slot < HOLD_MAX && holds[slot] >= 0) slot++;
    static char host[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, host, sizeof host, false)) {
        errno = ENOENT;
        return -1;
    }
    uint64_t deadline = monotonic_ms() + (wait_ms ? wait_ms : (unsigned)HOLD_PROBE_MS);
    for (;;) {
        // Non-blocking, so that a FIFO planted at the name cannot stop the open.
        int fd = pc_sys.open(host, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
        if (fd < 0) return -1;
        struct stat st, now;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            pc_sys.close(fd);
            errno = EACCES;
            return -1;
        }
        int mine = hold_of(st);  // asked again by the program that holds it
        if (mine >= 0) {
            pc_sys.close(fd);
            return mine;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The file may have been replaced between the open and the lock (a safe replace
            // renames a new file over the name): the lock counts only on what the name is now.
            if (stat(host, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
                if (slot == HOLD_MAX) {
                    pc_sys.close(fd);
                    errno = EMFILE;
                    return -1;
                }
                holds[slot] = fd;
                return slot;
            }
            pc_sys.close(fd);
            continue;
        }
        int e = errno;
        pc_sys.close(fd);
        if (e != EWOULDBLOCK || monotonic_ms() >= deadline) {
            errno = e;
            return -1;
        }
        sleep_ms(wait_ms ? (unsigned)HOLD_POLL_MS : 1u);
    }
}

void dos_holds_release(void) {
    for (int h = 0; h < HOLD_MAX; h++) pc_file_release(h);
}

void pc_file_release(int hold) {
    if (hold < 0 || hold >= HOLD_MAX || holds[hold] < 0) return;
    pc_sys.close(holds[hold]);
    holds[hold] = -1;
}

// ---- appending ---------------------------------------------------------------------------
// O_APPEND moves to the end and writes as one step, so whole lines from concurrent doors on
// the same log stay whole; a line is never retried in pieces.
bool pc_file_append(const char* dos_name, const void* data, size_t len) {
    static char target[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, target, sizeof target, true) || (len && !data)) return false;
    int fd = pc_sys.open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    bool ok = pc_sys.write(fd, data, len) == (long)len;
    return (pc_sys.close(fd) == 0) && ok;
}

// ---- whole-file replacement --------------------------------------------------------------
bool pc_file_replace(const char* dos_name, const void* data, size_t len) {
    static char target[PC_PATH_MAX], tmp[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, target, sizeof target, true) || (len && !data)) return false;
    struct stat st;
    int mode = 0666;
    int held = -1;  // the hold on the old content, which moves to the new one
    if (lstat(target, &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // Replace what the link points to, not the link.
            static char real[PATH_MAX];
            if (!realpath(target, real) || !copy_str(target, sizeof target, real) || stat(target, &st) != 0)
                return false;
        }
        if (!S_ISREG(st.st_mode)) return false;
        mode = (int)(st.st_mode & 07777);
        held = hold_of(st);
    }
    const char* slash = std::strrchr(target, '/');
    int dir_len = slash ? (int)(slash - target) : 0;
    const char* base = slash ? slash + 1 : target;
    // The temporary name is new each time and never taken over: whatever already has it
    // (something planted at a guessable name) is left alone and another name is tried.
    static unsigned serial;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < TMP_TRIES; tries++) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned salt = tries ? (unsigned)ts.tv_nsec ^ (serial << 20) : 0;
        int n = std::snprintf(tmp, sizeof tmp, "%.*s%s.%s.%d.%u%s%.0x.tmp", dir_len, target, slash ? "/" : "", base,
                              (int)getpid(), ++serial, tries ? "." : "", salt);
        if (n < 0 || (size_t)n >= sizeof tmp) return false;
        fd = pc_sys.open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // A new file nobody else has opened: its lock is taken at once.
    bool ok = held < 0 || flock(fd, LOCK_EX | LOCK_NB) == 0;
    ok = ok && write_all(fd, static_cast<const char*>(data), len) && pc_sys.fsync(fd) == 0;
    if (held < 0) ok = (pc_sys.close(fd) == 0) && ok;
    if (ok) ok = pc_sys.rename(tmp, target) == 0;
    if (!ok) {
        int e = errno;
        if (held >= 0) pc_sys.close(fd);
        pc_sys.unlink(tmp);
        errno = e;
        return false;
    }
    if (held >= 0) {
        pc_sys.close(holds[held]);
        holds[held] = fd;
    }
    // Make the rename itself durable; the new content is in place either way.
    char dir[PC_PATH_MAX];
    std::snprintf(dir, sizeof dir, "%.*s", dir_len ? dir_len : 1, slash ? target : ".");
    int dfd = pc_sys.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dfd >= 0) {
        pc_sys.fsync(dfd);
        pc_sys.close(dfd);
    }
    return true;
}
