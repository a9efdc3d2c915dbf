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

// The exact name when it exists (a link counts, whatever it points to), else the smallest
// name equal to it without regard to case, so the choice does not hang on the folder's order.
bool host_lookup(const char* dir, const char* name, char* found, size_t found_size) {
    char probe[PC_PATH_MAX];
    int n = std::snprintf(probe, sizeof probe, "%s%s%s", dir, dir[0] && dir[std::strlen(dir) - 1] == '/' ? "" : "/", name);
    struct stat st;
    if (n > 0 && (size_t)n < sizeof probe && lstat(probe, &st) == 0) return copy_str(found, found_size, name);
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

const char* host_default_root(int drive) { return drive == 2 ? "/" : nullptr; }

bool host_cwd_below(const char* root, char* below, size_t below_size, size_t* depth) {
    static char cwd[PC_PATH_MAX], real[PC_PATH_MAX];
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
