// The store's shared writes and looks at files: the upper-case copy of a name by which the
// door matches a caller and the tool a holder, what is at a name (a file, a link, a FIFO),
// the one-line rewrite of a number file, and the exclusive creation of a new file.
#include "store/bank.h"

#include <strings.h>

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
    switch (pc_file_kind(dos_name, false)) {
    case PC_FILE_NONE: return BANK_KIND_NONE;
    case PC_FILE_REGULAR: return BANK_KIND_FILE;
    case PC_FILE_LINK: return BANK_KIND_LINK;
    case PC_FILE_DIR:
    case PC_FILE_OTHER: break;
    }
    return BANK_KIND_OTHER;
}

const char* bank_open_why(const char* dos_name, int err) {
    // The PC refuses a FIFO, a device or a folder, and a sharing conflict, as DOS does, with
    // "access denied": tell them apart for the sysop.
    switch (bank_file_kind(dos_name)) {
    case BANK_KIND_OTHER: return "not a regular file";
    case BANK_KIND_LINK:
        if (pc_file_kind(dos_name, true) != PC_FILE_REGULAR) return "not a regular file (a symbolic link to one)";
        break;
    case BANK_KIND_FILE:
        if (bank_held_elsewhere(dos_name, err)) return "held by another program";
        break;
    case BANK_KIND_NONE: break;
    }
    return std::strerror(err);
}

bool bank_held_elsewhere(const char* dos_name, int err) { return err == EACCES && pc_file_held(dos_name); }

namespace {
// The one line of a number file; false (errno ELOOP) for an account file that is a link.
bool number_line(const char* dos_name, int32_t v, bool account, char (&data)[16], size_t* len) {
    if (account && bank_file_kind(dos_name) == BANK_KIND_LINK) {
        errno = ELOOP;
        return false;
    }
    *len = (size_t)std::snprintf(data, sizeof data, "%d\r\n", (int)v);
    return true;
}
}  // namespace

bool bank_write_number(const char* dos_name, int32_t v, bool account) {
    char data[16];
    size_t n;
    return number_line(dos_name, v, account, data, &n) && pc_file_replace(dos_name, data, n);
}

bool bank_write_number_begin(const char* dos_name, int32_t v, bool account, void (*done)(bool ok)) {
    char data[16];
    size_t n;
    return number_line(dos_name, v, account, data, &n) && pc_file_replace_begin(dos_name, data, n, done);
}

bool bank_create_file(const char* dos_name, const void* data, size_t len) { return pc_file_create(dos_name, data, len); }

namespace {
// One of the bank's own file names, in any case: USERFILE.NDX, MAXLIMIT.DAT, N.dat.
bool bank_file_name(const char* name) {
    if (strcasecmp(name, "USERFILE.NDX") == 0 || strcasecmp(name, "MAXLIMIT.DAT") == 0) return true;
    size_t n = std::strlen(name), from = name[0] == '-' ? 1 : 0;
    if (n < from + 5 || strcasecmp(name + n - 4, ".dat") != 0) return false;
    return std::strspn(name + from, "0123456789") == n - 4 - from;
}

struct Tidy {
    bool tidy;
    BankProblems* p;
};

void tell_leftover(void* ctx, const PcLeftover& l) {
    const Tidy& t = *static_cast<Tidy*>(ctx);
    if (!bank_file_name(l.name)) return;
    if (!t.tidy)
        bank_problem(t.p, "%s is left over from a replace that was cut off (process %ld is gone); qvbj-bank check removes it",
                     l.host, l.pid);
    else if (pc_sys.unlink(l.host) == 0)
        bank_note(t.p, "removed %s, left over from a replace that was cut off (process %ld is gone)", l.host, l.pid);
    else
        bank_problem(t.p, "%s is left over from a replace that was cut off and cannot be removed: %s", l.host,
                     std::strerror(errno));
}
}  // namespace

void bank_leftovers(const GameConfig& cfg, bool tidy, BankProblems* p) {
    char bank[PC_PATH_MAX] = "", index[PC_PATH_MAX] = "";
    Tidy t = {tidy, p};
    if (!cfg.bank_dir_long && pc_dos_to_host(cfg.bank_dir[0] ? cfg.bank_dir : ".", bank, sizeof bank, false))
        pc_replace_leftovers(cfg.bank_dir, tell_leftover, &t);
    // The index's folder, once, when it is another.
    if (!cfg.index_dir_long && pc_dos_to_host(cfg.index_dir[0] ? cfg.index_dir : ".", index, sizeof index, false) &&
        std::strcmp(index, bank) != 0)
        pc_replace_leftovers(cfg.index_dir, tell_leftover, &t);
}
