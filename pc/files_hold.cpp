// DOS files on the host: holds (a lock kept on a file for a change, waited for within a
// budget), appending whole lines, and safe whole-file replacement (a temporary file beside
// the target, synced, renamed over it).
#include "pc/files_impl.h"
#include "pc/pc.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

using pc_files::copy_str;
using pc_files::write_all;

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
    char host[PC_PATH_MAX];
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
    char target[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, target, sizeof target, true) || (len && !data)) return false;
    struct stat st;
    bool existed = lstat(target, &st) == 0;
    int fd = pc_sys.open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    if (!existed) pc_files::names_changed(target);
    bool ok = pc_sys.write(fd, data, len) == (long)len;
    return (pc_sys.close(fd) == 0) && ok;
}

// ---- whole-file replacement --------------------------------------------------------------
bool pc_file_replace(const char* dos_name, const void* data, size_t len) {
    char target[PC_PATH_MAX], tmp[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, target, sizeof target, true) || (len && !data)) return false;
    struct stat st;
    int mode = 0666;
    int held = -1;  // the hold on the old content, which moves to the new one
    bool existed = lstat(target, &st) == 0;
    if (existed) {
        if (S_ISLNK(st.st_mode)) {
            // Replace what the link points to, not the link.
            char real[PATH_MAX];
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
    if (!existed) pc_files::names_changed(target);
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
