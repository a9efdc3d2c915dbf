// The store's shared writes and looks at files: the upper-case copy of a name by which the
// door matches a caller and the tool a holder, what is at a name (a file, a link, a FIFO),
// the one-line rewrite of a number file, and the exclusive creation of a new file.
#include "store/bank.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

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
