// DOS files on a POSIX host: holds (a lock kept on a file for a change, waited for within a
// budget), appending whole lines, safe whole-file replacement (a temporary file beside the
// target, synced, renamed over it) and what a killed replacement left behind, exclusive
// creation, folders, and what is at a name.
#include "pc/files_impl.h"
#include "pc/pc.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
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
using pc_files::HOLD_MAX;
using pc_files::holds;
using pc_files::write_all;

// ---- holds -------------------------------------------------------------------------------
namespace {
enum { HOLD_POLL_MS = 20, HOLD_PROBE_MS = 3, TMP_TRIES = 16 };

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

// ---- appending ---------------------------------------------------------------------------
// O_APPEND moves to the end and writes as one step, so whole lines from concurrent doors on
// the same log stay whole; a line is never retried in pieces. Only a regular file is
// appended to, as every other file is opened: the open never waits (a FIFO without a
// reader would hold it for good) and what was opened is checked before anything is written.
bool pc_file_append(const char* dos_name, const void* data, size_t len) {
    static char target[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, target, sizeof target, true) || (len && !data)) return false;
    struct stat st;
    if (stat(target, &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = EACCES;
        return false;
    }
    int fd = pc_sys.open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return false;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) ok = pc_sys.write(fd, data, len) == (long)len;
    return (pc_sys.close(fd) == 0) && ok;
}

// ---- whole-file replacement --------------------------------------------------------------
namespace {
// One replace: the temporary file beside the target, written (prepare), then its sync, the
// rename over the target and the folder's sync (commit, system calls on this record's own
// names and descriptor only, so that it may run on a thread of its own), then the hold
// moved to the new content (finish, on the program's thread).
struct Replace {
    char target[PC_PATH_MAX], tmp[PC_PATH_MAX], dir[PC_PATH_MAX];
    int fd = -1;
    int held = -1;  // the hold on the old content, which moves to the new one
    bool ok = false;
    int err = 0;
};

bool replace_prepare(Replace& r, const char* dos_name, const void* data, size_t len) {
    if (!pc_dos_to_host(dos_name, r.target, sizeof r.target, true) || (len && !data)) return false;
    struct stat st;
    int mode = 0666;
    r.held = -1;
    if (lstat(r.target, &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // Replace what the link points to, not the link.
            static char real[PATH_MAX];
            if (!realpath(r.target, real) || !copy_str(r.target, sizeof r.target, real) || stat(r.target, &st) != 0)
                return false;
        }
        if (!S_ISREG(st.st_mode)) return false;
        mode = (int)(st.st_mode & 07777);
        r.held = hold_of(st);
    }
    const char* slash = std::strrchr(r.target, '/');
    int dir_len = slash ? (int)(slash - r.target) : 0;
    const char* base = slash ? slash + 1 : r.target;
    std::snprintf(r.dir, sizeof r.dir, "%.*s", dir_len ? dir_len : 1, slash ? r.target : ".");
    // The temporary name is new each time and never taken over: whatever already has it
    // (something planted at a guessable name) is left alone and another name is tried.
    static unsigned serial;
    r.fd = -1;
    for (int tries = 0; r.fd < 0 && tries < TMP_TRIES; tries++) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned salt = tries ? (unsigned)ts.tv_nsec ^ (serial << 20) : 0;
        int n = std::snprintf(r.tmp, sizeof r.tmp, "%.*s%s.%s.%d.%u%s%.0x.tmp", dir_len, r.target, slash ? "/" : "",
                              base, (int)getpid(), ++serial, tries ? "." : "", salt);
        if (n < 0 || (size_t)n >= sizeof r.tmp) return false;
        r.fd = pc_sys.open(r.tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (r.fd < 0 && errno != EEXIST) return false;
    }
    if (r.fd < 0) return false;
    // A new file nobody else has opened: its lock is taken at once.
    bool ok = r.held < 0 || flock(r.fd, LOCK_EX | LOCK_NB) == 0;
    ok = ok && write_all(r.fd, static_cast<const char*>(data), len);
    if (!ok) {
        int e = errno;
        pc_sys.close(r.fd);
        pc_sys.unlink(r.tmp);
        errno = e;
    }
    return ok;
}

void replace_commit(Replace& r) {
    bool ok = pc_sys.fsync(r.fd) == 0;
    if (r.held < 0) ok = (pc_sys.close(r.fd) == 0) && ok;
    if (ok) ok = pc_sys.rename(r.tmp, r.target) == 0;
    if (!ok) {
        r.err = errno;
        if (r.held >= 0) pc_sys.close(r.fd);
        pc_sys.unlink(r.tmp);
        r.ok = false;
        return;
    }
    // Make the rename itself durable; the new content is in place either way.
    int dfd = pc_sys.open(r.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dfd >= 0) {
        pc_sys.fsync(dfd);
        pc_sys.close(dfd);
    }
    r.ok = true;
}

bool replace_finish(Replace& r) {
    if (!r.ok) {
        errno = r.err;
        return false;
    }
    if (r.held >= 0) {
        pc_sys.close(holds[r.held]);
        holds[r.held] = r.fd;
    }
    return true;
}

// The replace begun to go on beside the program, and its thread.
Replace begun;
pthread_t begun_thread;
bool begun_pending;        // begun and not yet ended
bool begun_running;        // the thread runs the commit (else it was done at once)
void (*begun_done)(bool);

void* commit_thread(void*) {
    replace_commit(begun);
    return nullptr;
}
}  // namespace

bool pc_file_replace(const char* dos_name, const void* data, size_t len) {
    static Replace r;
    pc_file_replace_end();  // one begun before is finished first, so the two come in order
    if (!replace_prepare(r, dos_name, data, len)) return false;
    replace_commit(r);
    return replace_finish(r);
}

bool pc_file_replace_begin(const char* dos_name, const void* data, size_t len, void (*done)(bool ok)) {
    pc_file_replace_end();
    if (!replace_prepare(begun, dos_name, data, len)) return false;
    // The thread takes no signal: the BBS's signals stay the program's thread's to handle.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    begun_running = pthread_create(&begun_thread, nullptr, commit_thread, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!begun_running) replace_commit(begun);  // no thread to be had: at once, then
    begun_done = done;
    begun_pending = true;
    return true;
}

void pc_file_replace_end(void) {
    if (!begun_pending) return;
    if (begun_running) pthread_join(begun_thread, nullptr);
    begun_pending = begun_running = false;
    bool ok = replace_finish(begun);
    if (begun_done) begun_done(ok);
}

// ---- looks at a name, exclusive creation, folders -----------------------------------------
PcFileKind pc_file_kind(const char* dos_name, bool follow) {
    char host[PC_PATH_MAX];
    struct stat st;
    if (!pc_dos_to_host(dos_name, host, sizeof host, false) || (follow ? stat(host, &st) : lstat(host, &st)) != 0)
        return PC_FILE_NONE;
    if (S_ISLNK(st.st_mode)) return PC_FILE_LINK;
    if (S_ISDIR(st.st_mode)) return PC_FILE_DIR;
    return S_ISREG(st.st_mode) ? PC_FILE_REGULAR : PC_FILE_OTHER;
}

bool pc_file_held(const char* dos_name) {
    char host[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, host, sizeof host, false)) return false;
    int fd = pc_sys.open(host, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st;
    bool held = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && hold_of(st) < 0 && flock(fd, LOCK_SH | LOCK_NB) != 0 &&
                errno == EWOULDBLOCK;
    pc_sys.close(fd);
    return held;
}

bool pc_file_create(const char* dos_name, const void* data, size_t len) {
    char host[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, host, sizeof host, true) || (len && !data)) {
        errno = ENOENT;
        return false;
    }
    int fd = pc_sys.open(host, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    bool ok = write_all(fd, static_cast<const char*>(data), len) && pc_sys.fsync(fd) == 0;
    int e = errno;
    struct stat mine, now;
    bool have = fstat(fd, &mine) == 0;
    ok = (pc_sys.close(fd) == 0) && ok;
    if (!ok) {
        // Take back what this call made, and nothing another program put there since.
        if (have && lstat(host, &now) == 0 && now.st_dev == mine.st_dev && now.st_ino == mine.st_ino) pc_sys.unlink(host);
        errno = e ? e : EIO;
    }
    return ok;
}

bool pc_make_dir(const char* dos_name) {
    char host[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, host, sizeof host, true)) {
        errno = ENOENT;
        return false;
    }
    return mkdir(host, 0777) == 0;
}

// ---- what a killed replace left behind ----------------------------------------------------
namespace {
// Whether a program still has a leftover: its writer runs, or something locks it (a replace
// whose target was held locks its temporary file).
bool leftover_in_use(const char* host, long pid) {
    if (pid > 0 && (kill((pid_t)pid, 0) == 0 || errno == EPERM)) return true;
    int fd = pc_sys.open(host, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) return true;  // nothing this program may touch
    bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
    pc_sys.close(fd);
    return locked;
}
}  // namespace

void pc_replace_leftovers(const char* dos_dir, void (*each)(void* ctx, const PcLeftover& l), void* ctx) {
    char folder[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_dir[0] ? dos_dir : ".", folder, sizeof folder, false)) return;
    DIR* d = opendir(folder);
    if (!d) return;
    // The names first: `each` removing one while the folder is read could skip entries.
    struct Found {
        char entry[NAME_MAX + 1];
        char name[NAME_MAX + 1];
        long pid;
    };
    Found* found = nullptr;
    size_t count = 0, room = 0;
    while (struct dirent* e = readdir(d)) {
        Found f;
        if (!pc_files::leftover_name(e->d_name, 9, f.name, sizeof f.name, &f.pid) || !copy_str(f.entry, sizeof f.entry, e->d_name)) continue;
        if (count == room) {
            room = room ? room * 2 : 8;
            Found* grown = static_cast<Found*>(std::realloc(found, room * sizeof(Found)));
            if (!grown) break;
            found = grown;
        }
        found[count++] = f;
    }
    closedir(d);
    char host[PC_PATH_MAX];
    for (size_t i = 0; i < count; i++) {
        int n = std::snprintf(host, sizeof host, "%s%s%s", folder, std::strcmp(folder, "/") ? "/" : "", found[i].entry);
        struct stat st;
        if (n < 0 || (size_t)n >= sizeof host || lstat(host, &st) != 0 || !S_ISREG(st.st_mode) ||
            leftover_in_use(host, found[i].pid))
            continue;
        each(ctx, PcLeftover{host, found[i].name, found[i].pid});
    }
    std::free(found);
}
