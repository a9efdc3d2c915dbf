// What the DOS files ask of a POSIX file system: the system calls behind pc_sys, a name's
// kind, the case-insensitive lookup of a name in a folder, the working directory, and
// running the shell in another folder.
#include "pc/files_impl.h"
#include "pc/pc.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>

namespace {
int sys_open(const char* path, int flags, int mode) { return ::open(path, flags, mode); }
long sys_read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
long sys_write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_close(int fd) { return ::close(fd); }
int sys_rename(const char* from, const char* to) { return ::rename(from, to); }
int sys_unlink(const char* path) { return ::unlink(path); }
}  // namespace

namespace pc_files {
const char HOST_SEP = '/';
bool is_host_sep(char c) { return c == '/'; }
const PcSyscalls sys_real = {sys_open, sys_read, sys_write, sys_fsync, sys_close, sys_rename, sys_unlink};

int host_kind(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return HOST_NONE;
    return S_ISDIR(st.st_mode) ? HOST_DIR : S_ISREG(st.st_mode) ? HOST_FILE : HOST_OTHER;
}

namespace {
// A folder's listing kept for the names not found as spelled, so that N lookups in one
// folder (a bank's account files named in another case) cost one listing, not N. It is
// used only while the folder's identity and times are what they were when it was taken,
// and kept only when the folder's last change lay further back than a timestamp tick then:
// a later change by any program must then show in the folder's times.
struct Listing {
    std::string dir;                                     // the host folder
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime{}, ctime{};                    // the folder's times when listed
    bool kept = false;                                   // may serve later lookups
    std::unordered_map<std::string, std::string> names;  // upper-case name -> the folder's
};
enum { LISTINGS = 4 };  // the bank's, the index's and the door's own folders, and one more
Listing listings[LISTINGS];
unsigned listing_next;  // the slot taken next

std::string upper(const char* s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return u;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether t lies far enough back from now that a change now would show as another time:
// 50 ms on a file system with fine timestamps, over two seconds on one with whole seconds.
bool settled(const struct timespec& t, const struct timespec& now) {
    long long margin_ns = t.tv_nsec == 0 ? 2100000000LL : 50000000LL;
    long long age = (long long)(now.tv_sec - t.tv_sec) * 1000000000LL + (now.tv_nsec - t.tv_nsec);
    return age > margin_ns;
}

// The listing of dir for lookups now: a kept one when the folder is as it was, else a new
// one. Null when the folder cannot be listed.
const Listing* listing_of(const char* dir) {
    struct stat st;
    if (stat(dir, &st) != 0) return nullptr;
    for (Listing& l : listings)
        if (l.kept && l.dir == dir && l.dev == st.st_dev && l.ino == st.st_ino && same_time(l.mtime, st.st_mtim) &&
            same_time(l.ctime, st.st_ctim))
            return &l;
    DIR* d = opendir(dir);
    if (!d) return nullptr;
    Listing* l = nullptr;
    for (Listing& x : listings)
        if (x.dir == dir) l = &x;
    if (!l) l = &listings[listing_next++ % LISTINGS];
    l->dir = dir;
    l->dev = st.st_dev, l->ino = st.st_ino, l->mtime = st.st_mtim, l->ctime = st.st_ctim;
    l->names.clear();
    while (struct dirent* e = readdir(d)) {
        auto [it, added] = l->names.try_emplace(upper(e->d_name), e->d_name);
        if (!added && std::strcmp(e->d_name, it->second.c_str()) < 0) it->second = e->d_name;  // the smallest wins
    }
    closedir(d);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    l->kept = settled(st.st_mtim, now) && settled(st.st_ctim, now);
    return l;
}
}  // namespace

// The exact name when it exists (a link counts, whatever it points to), else the smallest
// name equal to it without regard to case, so the choice does not hang on the folder's order.
bool host_lookup(const char* dir, const char* name, char* found, size_t found_size) {
    char probe[PC_PATH_MAX];
    int n = std::snprintf(probe, sizeof probe, "%s%s%s", dir, dir[0] && dir[std::strlen(dir) - 1] == '/' ? "" : "/", name);
    struct stat st;
    if (n > 0 && (size_t)n < sizeof probe && lstat(probe, &st) == 0) return copy_str(found, found_size, name);
    const Listing* l = listing_of(dir);
    if (!l) return false;
    auto it = l->names.find(upper(name));
    return it != l->names.end() && copy_str(found, found_size, it->second.c_str());
}

const char* host_default_root(int drive) { return drive == 2 ? "/" : nullptr; }

bool host_cwd_below(const char* root, char* below, size_t below_size, size_t* depth) {
    char cwd[PC_PATH_MAX], real[PC_PATH_MAX];
    if (!getcwd(cwd, sizeof cwd) || !realpath(root, real)) return false;
    size_t n = std::strlen(real);
    if (n == 1) n = 0;  // "/"
    if (std::strncmp(cwd, real, n) != 0 || (cwd[n] != '/' && cwd[n] != 0)) return false;
    const char* rest = cwd + n;
    while (*rest == '/') rest++;
    *depth = n;
    return copy_str(below, below_size, rest);
}

int host_run_in(const char* dir, int (*fn)(void)) {
    int saved = pc_sys.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (chdir(dir) != 0) PC_LOG(DOS, "dos: cannot enter %s\n", dir);
    int result = fn();
    if (saved >= 0) {
        if (fchdir(saved) != 0) PC_LOG(DOS, "dos: cannot return to the working directory\n");
        pc_sys.close(saved);
    }
    return result;
}
}  // namespace pc_files
