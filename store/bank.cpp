// The store's shared writes and looks at files: the upper-case copy of a name by which the
// door matches a caller and the tool a holder, what is at a name (a file, a link, a FIFO),
// the one-line rewrite of a number file, and the exclusive creation of a new file.
#include "store/bank.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

#include "pc/pc.h"

namespace {
enum { UPCASE_SIZE = 50 };  // the upper-case copy of a name: 49 characters and its NUL
}  // namespace

void game_upcase(const char* source, char* target) {
    size_t i = 0;
    for (; source[i] && i < UPCASE_SIZE - 1; i++) {
        char c = source[i];
        target[i] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
    }
    target[i] = 0;
}

BankFileKind bank_file_kind(const char* dos_name) {
    static char host[PC_PATH_MAX];
    struct stat st;
    if (!pc_dos_to_host(dos_name, host, sizeof host, false) || lstat(host, &st) != 0) return BANK_KIND_NONE;
    if (S_ISLNK(st.st_mode)) return BANK_KIND_LINK;
    return S_ISREG(st.st_mode) ? BANK_KIND_FILE : BANK_KIND_OTHER;
}

const char* bank_open_why(const char* dos_name, int err) {
    // The PC refuses a FIFO, a device or a folder, and a sharing conflict, as DOS does, with
    // "access denied": tell them apart for the sysop.
    switch (bank_file_kind(dos_name)) {
    case BANK_KIND_OTHER: return "not a regular file";
    case BANK_KIND_LINK: {
        static char host[PC_PATH_MAX];
        struct stat st;
        if (pc_dos_to_host(dos_name, host, sizeof host, false) && stat(host, &st) == 0 && !S_ISREG(st.st_mode))
            return "not a regular file (a symbolic link to one)";
        break;
    }
    case BANK_KIND_FILE:
        if (bank_held_elsewhere(dos_name, err)) return "held by another program";
        break;
    case BANK_KIND_NONE: break;
    }
    return std::strerror(err);
}

bool bank_held_elsewhere(const char* dos_name, int err) {
    // A regular file the program may read, refused all the same: a lock, which here is
    // another program's hold or sharing mode.
    static char host[PC_PATH_MAX];
    struct stat st;
    return err == EACCES && pc_dos_to_host(dos_name, host, sizeof host, false) && stat(host, &st) == 0 &&
           S_ISREG(st.st_mode) && access(host, R_OK) == 0;
}

BankFileState bank_read_account_file(const char* dos_name, BankNumber* n) {
    if (bank_file_kind(dos_name) == BANK_KIND_LINK) {
        *n = BankNumber{false, true, 0};
        errno = ELOOP;
        return BANK_FILE_LINK;
    }
    return bank_read_number_file(dos_name, PC_SH_COMPAT, n);
}

bool bank_write_number(const char* dos_name, int32_t v, bool account) {
    if (account && bank_file_kind(dos_name) == BANK_KIND_LINK) {
        errno = ELOOP;
        return false;
    }
    char data[16];
    int n = std::snprintf(data, sizeof data, "%d\r\n", (int)v);
    return pc_file_replace(dos_name, data, (size_t)n);
}

bool bank_create_file(const char* dos_name, const void* data, size_t len) {
    static char host[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, host, sizeof host, true)) {
        errno = ENOENT;
        return false;
    }
    int fd = pc_sys.open(host, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    bool ok = true;
    while (ok && len) {
        long k = pc_sys.write(fd, p, len);
        if (k < 0 && errno == EINTR) continue;
        ok = k > 0;
        if (ok) p += k, len -= (size_t)k;
    }
    ok = ok && pc_sys.fsync(fd) == 0;
    int e = errno;
    struct stat mine, now;
    bool have = fstat(fd, &mine) == 0;
    ok = pc_sys.close(fd) == 0 && ok;
    if (!ok) {
        // Take back what this call made, and nothing that another program put there since.
        if (have && lstat(host, &now) == 0 && now.st_dev == mine.st_dev && now.st_ino == mine.st_ino) pc_sys.unlink(host);
        errno = e ? e : EIO;
    }
    return ok;
}

namespace {
// One of the bank's own file names, in any case: USERFILE.NDX, MAXLIMIT.DAT, N.dat.
bool bank_file_name(const std::string& name) {
    if (strcasecmp(name.c_str(), "USERFILE.NDX") == 0 || strcasecmp(name.c_str(), "MAXLIMIT.DAT") == 0) return true;
    size_t dot = name.size() >= 4 ? name.size() - 4 : 0;
    if (dot == 0 || strcasecmp(name.c_str() + dot, ".dat") != 0) return false;
    size_t from = name[0] == '-' ? 1 : 0;
    return dot > from && name.find_first_not_of("0123456789", from) == dot;
}

bool all_of(const std::string& s, const char* set, bool may_be_empty) {
    return (may_be_empty || !s.empty()) && s.find_first_not_of(set) == std::string::npos;
}

// Whether a folder entry is what the PC's safe replace of one of the bank's files writes
// first: "." NAME "." PID "." SERIAL, then "." and a hexadecimal salt when a first name was
// taken, then ".tmp". *pid: the writer's process id; *name: the file it was replacing.
bool replace_leftover(const std::string& entry, long* pid, std::string* name) {
    if (entry.size() < 10 || entry[0] != '.' || entry.compare(entry.size() - 4, 4, ".tmp") != 0) return false;
    std::string s = entry.substr(1, entry.size() - 5);
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        size_t dot = s.find('.', at);
        parts.push_back(s.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    // Without a salt the last two parts are the process and the serial; with one, the three.
    for (size_t tail : {2, 3}) {
        if (parts.size() < tail + 1) continue;
        size_t n = parts.size();
        if (tail == 3 && !all_of(parts[n - 1], "0123456789abcdef", true)) continue;
        const std::string& p = parts[n - tail], &serial = parts[n - tail + 1];
        if (!all_of(p, "0123456789", false) || !all_of(serial, "0123456789", false) || p.size() > 9) continue;
        std::string base = parts[0];
        for (size_t i = 1; i < n - tail; i++) base += "." + parts[i];
        if (!bank_file_name(base)) continue;
        *pid = std::atol(p.c_str());
        *name = base;
        return true;
    }
    return false;
}

// Whether a process still holds a leftover: its writer is running, or something has it
// locked (a replace whose target was held locks its temporary file).
bool leftover_in_use(const char* host, long pid) {
    if (pid > 0 && (kill((pid_t)pid, 0) == 0 || errno == EPERM)) return true;
    int fd = pc_sys.open(host, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) return true;  // nothing this program may touch
    bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
    pc_sys.close(fd);
    return locked;
}

// The host folder of a bank folder of qvbjcfg.dat ("" when it is not there).
std::string host_folder(const char* dos_dir, bool too_long) {
    static char host[PC_PATH_MAX];
    std::string dir = dos_dir[0] ? dos_dir : ".";
    return !too_long && pc_dos_to_host(dir.c_str(), host, sizeof host, false) ? host : "";
}

void leftovers_in(const std::string& folder, bool tidy, BankProblems* p) {
    if (folder.empty()) return;
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::pair<std::string, long>> found;
    while (struct dirent* e = readdir(d)) {
        long pid;
        std::string name;
        if (replace_leftover(e->d_name, &pid, &name)) found.push_back({e->d_name, pid});
    }
    closedir(d);
    for (const auto& [entry, pid] : found) {
        std::string path = folder + "/" + entry;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || leftover_in_use(path.c_str(), pid)) continue;
        if (!tidy) {
            bank_problem(p, "%s is left over from a replace that was cut off (process %ld is gone); qvbj-bank check removes it",
                         path.c_str(), pid);
        } else if (pc_sys.unlink(path.c_str()) == 0) {
            bank_note(p, "removed %s, left over from a replace that was cut off (process %ld is gone)", path.c_str(), pid);
        } else {
            bank_problem(p, "%s is left over from a replace that was cut off and cannot be removed: %s", path.c_str(),
                         std::strerror(errno));
        }
    }
}
}  // namespace

void bank_leftovers(const GameConfig& cfg, bool tidy, BankProblems* p) {
    std::string bank = host_folder(cfg.bank_dir, cfg.bank_dir_long), index = host_folder(cfg.index_dir, cfg.index_dir_long);
    leftovers_in(bank, tidy, p);
    if (index != bank) leftovers_in(index, tidy, p);  // the index's folder, once, when it is another
}
