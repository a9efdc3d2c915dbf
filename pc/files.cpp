// DOS files on the host: drive letters mapped to host folders with a current directory
// each, DOS names translated to host paths (either separator, case-insensitive lookup with
// the exact name first), and the table of host system calls the tests can make fail.
// What asks the host's file system (lookup, kinds, the working directory, the system calls)
// is in files_posix.cpp or files_win.cpp; streams in files_stream_*.cpp; holds, appending
// and replacement in files_hold_*.cpp.
#include "pc/dos.h"
#include "pc/pc.h"
#include "pc/files_impl.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using pc_files::copy_str;
using pc_files::HOST_SEP;

PcSyscalls pc_sys = pc_files::sys_real;

void pc_sys_reset(void) { pc_sys = pc_files::sys_real; }

// Set from a signal handler: async-signal-safe by being one flag.
static volatile sig_atomic_t stop_requested;

void pc_request_stop(void) { stop_requested = 1; }
bool pc_stop_requested(void) { return stop_requested != 0; }

// ---- drives ----------------------------------------------------------------------------
namespace {
struct Drive {
    char root[PC_PATH_MAX];  // host folder, no trailing separator except a root's ("/", "C:\\"); "" = none
    char dir[PC_PATH_MAX];   // current directory below root: host names joined by '/', "" = root
};
Drive drives[DOS_DRIVES];
int current_drive = 2;

inline bool is_sep(char c) { return c == '\\' || c == '/'; }

// Appends the host's separator and name[0..len) to path (of length *plen), no separator
// after a root that ends in one ("/", "C:\"); false when it does not fit.
bool path_push(char* path, size_t size, size_t* plen, const char* name, size_t len) {
    bool slash = !(*plen > 0 && path[*plen - 1] == HOST_SEP);
    if (*plen + slash + len >= size) return false;
    if (slash) path[(*plen)++] = HOST_SEP;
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

// Translates a DOS name through its drive. rel (optional, PC_PATH_MAX) receives the path
// below the drive's folder, drive_out the drive, kind (optional) what the last part itself
// is as its lookup found it (HOST_NONE when not known or new).
// The last folder a name was found in, with every folder on its way found under its own
// spelling: the next name in the same DOS folder is looked up there at once, without
// walking the folders again (a bank's account files, one after another). A name not found
// there is looked up by the whole walk, so a folder renamed or replaced since is found
// afresh; one found as spelled can be beaten by no other spelling.
struct KnownFolder {
    int drive = -1;                  // -1: none
    char root[PC_PATH_MAX];          // the drive's host folder when it was found
    char dos[PC_PATH_MAX];           // the DOS folder, normalized ("BANK" or "A/B")
    char host[PC_PATH_MAX];          // its host path
};
KnownFolder known;

bool translate_drive(const char* dos, char* host, size_t host_size, bool for_create, char* rel, int* drive_out,
                     int* kind) {
    if (kind) *kind = pc_files::HOST_NONE;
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
    const char* slash = std::strrchr(norm, '/');
    size_t folder_len = slash ? (size_t)(slash - norm) : 0;
    bool walk = true;
    int found_kind = pc_files::HOST_NONE;
    if (folder_len && known.drive == d && std::strcmp(known.root, dr.root) == 0 &&
        std::strncmp(known.dos, norm, folder_len) == 0 && known.dos[folder_len] == 0 &&
        pc_files::host_lookup(known.host, slash + 1, name, sizeof name, &found_kind)) {
        olen = std::strlen(known.host);
        std::memcpy(out, known.host, olen + 1);
        walk = !path_push(out, sizeof out, &olen, name, std::strlen(name));
        if (walk) {
            olen = root_len;
            out[olen] = 0;
        }
    }
    bool as_spelled = true;  // every folder on the way found under its own spelling
    for (char* c = norm; walk && *c;) {
        char* e = std::strchr(c, '/');
        bool last = !e;
        if (e) *e = 0;
        if (last && as_spelled && folder_len && folder_len < sizeof known.dos && olen < sizeof known.host) {
            known.drive = d;
            copy_str(known.root, sizeof known.root, dr.root);
            std::memcpy(known.dos, norm, folder_len);
            known.dos[folder_len] = 0;
            std::memcpy(known.host, out, olen + 1);
        }
        if (!pc_files::host_lookup(out, c, name, sizeof name, &found_kind)) {
            if (!(last && for_create)) return false;
            copy_str(name, sizeof name, c);
            found_kind = pc_files::HOST_NONE;
        }
        as_spelled = as_spelled && std::strcmp(name, c) == 0;
        if (!path_push(out, sizeof out, &olen, name, std::strlen(name))) return false;
        if (last) break;
        // A folder the lookup saw as one needs no second look; a link is followed.
        if (found_kind != pc_files::HOST_DIR && pc_files::host_kind(out) != pc_files::HOST_DIR) return false;
        *e = '/';  // whole again, for the folder kept above
        c = e + 1;
    }
    if (olen >= host_size) return false;
    std::memcpy(host, out, olen + 1);
    if (rel) {
        const char* r = out + root_len;
        while (*r == HOST_SEP) r++;
        size_t i = 0;
        for (; r[i]; i++) rel[i] = r[i] == HOST_SEP ? '/' : r[i];
        rel[i] = 0;
    }
    if (drive_out) *drive_out = d;
    if (kind) *kind = found_kind;
    return true;
}

// A DOS name maps through the drives. A name that does not, but begins with '/' and is
// an existing host path (its components looked up without regard to case, as DOS names
// are), is that path: a sysop may name the door's files by their host paths whatever
// folder drive C: stands for.
bool translate(const char* dos, char* host, size_t host_size, bool for_create, char* rel, int* drive_out,
               int* kind = nullptr) {
    if (translate_drive(dos, host, host_size, for_create, rel, drive_out, kind)) return true;
    if (!dos || dos[0] != '/') return false;
    Drive& dr = drives[current_drive];
    if (!dr.root[0] || std::strcmp(dr.root, "/") == 0) return false;
    static Drive saved;
    saved = dr;
    std::strcpy(dr.root, "/");
    dr.dir[0] = 0;
    bool ok = translate_drive(dos, host, host_size, for_create, nullptr, nullptr, kind);
    dr = saved;
    if (!ok) return false;
    if (rel) rel[0] = 0;  // outside every drive: no path below one
    if (drive_out) *drive_out = current_drive;
    return true;
}
}  // namespace

void dos_drives_init(void) {
    known.drive = -1;
    stop_requested = 0;
    for (int d = 0; d < DOS_DRIVES; d++) {
        Drive& dr = drives[d];
        // A drive without a folder keeps its two pages untouched (never written, they take
        // no memory): 26 drives of two 4 KB paths would otherwise be 208 KB of every door.
        const char* root = pc_config.drive[d][0] ? pc_config.drive[d]
                           : pc_config.host_drives ? pc_files::host_default_root(d)
                                                   : nullptr;
        if (!root) {
            if (dr.root[0]) dr.root[0] = 0;
            if (dr.dir[0]) dr.dir[0] = 0;
            continue;
        }
        dr.dir[0] = 0;
        if (!copy_str(dr.root, sizeof dr.root, root)) dr.root[0] = 0;
        // Trailing separators go, except the one of a root ("/", "C:\").
        size_t n = std::strlen(dr.root);
        while (n > 1 && pc_files::is_host_sep(dr.root[n - 1]) && !(n == 3 && dr.root[1] == ':')) dr.root[--n] = 0;
    }
    current_drive = 2;
    size_t best = 0;
    for (int d = 0; d < DOS_DRIVES; d++) {
        Drive& dr = drives[d];
        size_t depth;
        char below[PC_PATH_MAX];
        if (!dr.root[0] || !pc_files::host_cwd_below(dr.root, below, sizeof below, &depth)) continue;
        copy_str(dr.dir, sizeof dr.dir, below);
        if (depth + 1 > best) {
            best = depth + 1;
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
    if (!translate(dos_path, host, sizeof host, false, rel, &d) || pc_files::host_kind(host) != pc_files::HOST_DIR)
        return 3;
    std::strcpy(drives[d].dir, rel);
    return 0;
}

int dos_get_attributes(const char* dos_path) {
    static char host[PC_PATH_MAX];
    if (!translate(dos_path, host, sizeof host, false, nullptr, nullptr)) return -2;
    int kind = pc_files::host_kind(host);
    if (kind == pc_files::HOST_NONE) return -2;
    return kind == pc_files::HOST_DIR ? 0x10 : 0x20;
}

bool dos_current_host_dir(char* host, size_t size) { return translate(".", host, size, false, nullptr, nullptr); }

bool pc_dos_to_host(const char* dos_name, char* host, size_t host_size, bool for_create) {
    return translate(dos_name, host, host_size, for_create, nullptr, nullptr);
}

bool pc_files::dos_to_host(const char* dos_name, char* host, size_t host_size, bool for_create, int* kind) {
    return translate(dos_name, host, host_size, for_create, nullptr, nullptr, kind);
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

bool pc_files::parse_mode(const char* mode, int share, OpenMode* out) {
    bool plus = false, text = false, binary = false;
    bool ok = mode && (mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a');
    for (const char* m = ok ? mode + 1 : ""; *m && ok; m++) {
        if (*m == '+' && !plus) plus = true;
        else if (*m == 't' && !text && !binary) text = true;
        else if (*m == 'b' && !text && !binary) binary = true;
        else ok = false;
    }
    ok = ok && (share == PC_SH_COMPAT || share == PC_SH_DENYRW || share == PC_SH_DENYWR ||
                share == PC_SH_DENYRD || share == PC_SH_DENYNO);
    if (!ok) {
        errno = EINVAL;
        return false;
    }
    *out = OpenMode{mode[0], plus, binary, mode[0] != 'r' || plus};
    return true;
}

int pc_files::holds[pc_files::HOLD_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1};

void dos_holds_release(void) {
    for (int h = 0; h < pc_files::HOLD_MAX; h++) pc_file_release(h);
}

void pc_file_release(int hold) {
    using pc_files::holds;
    if (hold < 0 || hold >= pc_files::HOLD_MAX || holds[hold] < 0) return;
    pc_sys.close(holds[hold]);
    holds[hold] = -1;
}

// ---- the name of a replace's temporary file -----------------------------------------------
namespace {
bool all_of(const char* s, size_t n, const char* set) {
    for (size_t i = 0; i < n; i++)
        if (!std::strchr(set, s[i])) return false;
    return true;
}
}  // namespace

bool pc_files::leftover_name(const char* entry, size_t pid_digits, char* name, size_t size, long* pid) {
    size_t n = std::strlen(entry);
    if (n < 10 || entry[0] != '.' || std::strcmp(entry + n - 4, ".tmp") != 0) return false;
    const char* s = entry + 1;
    size_t len = n - 5;  // NAME.PID.SERIAL[.SALT]
    // Without a salt the last two parts are the process and the serial; with one, the three.
    for (int tail = 2; tail <= 3; tail++) {
        size_t end = len, cut[3];
        int found = 0;
        for (size_t i = len; i > 0 && found < tail; i--)
            if (s[i - 1] == '.') cut[found++] = i - 1;
        if (found < tail) continue;
        size_t pid_at = cut[tail - 1] + 1, pid_len = (tail == 2 ? cut[0] : cut[1]) - pid_at;
        size_t serial_at = (tail == 2 ? cut[0] : cut[1]) + 1, serial_len = (tail == 2 ? end : cut[0]) - serial_at;
        if (tail == 3 && !all_of(s + cut[0] + 1, end - cut[0] - 1, "0123456789abcdef")) continue;
        if (pid_len == 0 || pid_len > pid_digits || !all_of(s + pid_at, pid_len, "0123456789")) continue;
        if (serial_len == 0 || !all_of(s + serial_at, serial_len, "0123456789")) continue;
        size_t name_len = cut[tail - 1];
        if (name_len == 0 || name_len >= size) continue;
        std::memcpy(name, s, name_len);
        name[name_len] = 0;
        *pid = std::strtol(s + pid_at, nullptr, 10);
        return true;
    }
    return false;
}
