// DOS files on a Windows host: holds (a handle whose share mode lets others read and
// nothing more, kept for a change and waited for within a budget; the system closes it with
// the process however that ends), appending whole lines (a handle that can only append),
// and safe whole-file replacement (a temporary file beside the target, flushed to the disk,
// moved over it in one step), what a killed replacement left behind, exclusive creation,
// folders, and what is at a name.
#include "pc/files_impl.h"
#include "pc/files_win.h"
#include "pc/pc.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <direct.h>

using pc_files::HOLD_MAX;
using pc_files::holds;
using pc_files::write_all;

// ---- holds -------------------------------------------------------------------------------
namespace {
enum { HOLD_POLL_MS = 20, HOLD_PROBE_MS = 3, TMP_TRIES = 16 };

// A hold is opened for reading and writing and shares reading alone: every other hold,
// every open that writes and every open that denies writing (which the hold's write access
// conflicts with) is refused, while plain readers go on.
constexpr int HOLD_FLAGS = _O_RDWR | _O_BINARY;
constexpr DWORD HOLD_SHARE = FILE_SHARE_READ | FILE_SHARE_DELETE;

// The same file: the same index on the same volume. A handle whose file was renamed may not
// know its volume any more (Wine gives serial 0 then): the index decides alone.
bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    if (!GetFileInformationByHandle(a, &x) || !GetFileInformationByHandle(b, &y)) return false;
    bool volumes_known = x.dwVolumeSerialNumber && y.dwVolumeSerialNumber;
    return (!volumes_known || x.dwVolumeSerialNumber == y.dwVolumeSerialNumber) &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// The hold on the file that h has open, or -1.
int hold_of(HANDLE h) {
    for (int i = 0; i < HOLD_MAX; i++)
        if (holds[i] >= 0 && same_file(pc_files::win_handle(holds[i]), h)) return i;
    return -1;
}

// The hold on the file at host path, or -1.
int hold_of_path(const char* host) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    HANDLE h = CreateFileA(host, 0, pc_files::SHARE_ALL, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    int held = hold_of(h);
    CloseHandle(h);
    return held;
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
    int mine = hold_of_path(host);  // asked again by the program that holds it
    if (mine >= 0) return mine;
    if (pc_files::host_kind(host) != pc_files::HOST_FILE) {
        errno = pc_files::host_kind(host) == pc_files::HOST_NONE ? ENOENT : EACCES;
        return -1;
    }
    ULONGLONG deadline = GetTickCount64() + (wait_ms ? wait_ms : (unsigned)HOLD_PROBE_MS);
    for (;;) {
        int fd = pc_files::win_open(host, HOLD_FLAGS, HOLD_SHARE, true);
        if (fd >= 0) {
            if (slot == HOLD_MAX) {
                pc_sys.close(fd);
                errno = EMFILE;
                return -1;
            }
            holds[slot] = fd;
            return slot;
        }
        if (errno != EWOULDBLOCK || GetTickCount64() >= deadline) return -1;
        Sleep(wait_ms ? (unsigned)HOLD_POLL_MS : 1u);
    }
}

// ---- appending ---------------------------------------------------------------------------
// A handle with append access alone writes at the end of the file as one step, so whole
// lines from concurrent doors on the same log stay whole; a line is never retried in pieces.
bool pc_file_append(const char* dos_name, const void* data, size_t len) {
    static char target[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, target, sizeof target, true) || (len && !data)) return false;
    int fd = pc_files::win_open(target, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, pc_files::SHARE_ALL);
    if (fd < 0) return false;
    bool ok = pc_sys.write(fd, data, len) == (long)len;
    return (pc_sys.close(fd) == 0) && ok;
}

// ---- whole-file replacement --------------------------------------------------------------
bool pc_file_replace(const char* dos_name, const void* data, size_t len) {
    static char target[PC_PATH_MAX], tmp[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, target, sizeof target, true) || (len && !data)) return false;
    int kind = pc_files::host_kind(target);
    if (kind != pc_files::HOST_NONE && kind != pc_files::HOST_FILE) return false;
    int held = kind == pc_files::HOST_FILE ? hold_of_path(target) : -1;  // moves to the new content
    const char* slash = std::strrchr(target, '\\');
    int dir_len = slash ? (int)(slash - target) : 0;
    const char* base = slash ? slash + 1 : target;
    // The temporary name is new each time and never taken over: whatever already has it is
    // left alone and another name is tried. The new file is opened as a hold when the old
    // one was held, so that nobody finds the new content unheld.
    static unsigned serial;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < TMP_TRIES; tries++) {
        unsigned salt = tries ? (unsigned)GetTickCount64() ^ (serial << 20) : 0;
        int n = std::snprintf(tmp, sizeof tmp, "%.*s%s.%s.%lu.%u%s%.0x.tmp", dir_len, target, slash ? "\\" : "", base,
                              (unsigned long)GetCurrentProcessId(), ++serial, tries ? "." : "", salt);
        if (n < 0 || (size_t)n >= sizeof tmp) return false;
        fd = pc_files::win_open(tmp, (held >= 0 ? HOLD_FLAGS : _O_WRONLY | _O_BINARY) | _O_CREAT | _O_EXCL,
                                held >= 0 ? HOLD_SHARE : pc_files::SHARE_ALL);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = write_all(fd, static_cast<const char*>(data), len) && pc_sys.fsync(fd) == 0;
    if (held < 0) ok = (pc_sys.close(fd) == 0) && ok;
    if (ok) {
        ok = pc_sys.rename(tmp, target) == 0;
        // A system that does not replace a file while a handle has it open (even one that
        // shares deleting) takes the new content once the old hold is let go.
        if (!ok && held >= 0 && errno == EACCES) {
            pc_sys.close(holds[held]);
            holds[held] = -1;
            ok = pc_sys.rename(tmp, target) == 0;
        }
    }
    if (!ok) {
        int e = errno;
        if (held >= 0) pc_sys.close(fd);
        pc_sys.unlink(tmp);
        if (held >= 0 && holds[held] < 0) {
            // The old hold was let go for a replacement that failed all the same: taken again.
            holds[held] = pc_files::win_open(target, HOLD_FLAGS, HOLD_SHARE, true);
        }
        errno = e;
        return false;
    }
    if (held >= 0) {
        if (holds[held] >= 0) pc_sys.close(holds[held]);
        holds[held] = fd;
    }
    return true;
}

// Here the replace is done at once, its flush included: a failure is told at once, and
// only the success waits for the end.
namespace {
bool begun_pending;
void (*begun_done)(bool);
}  // namespace

bool pc_file_replace_begin(const char* dos_name, const void* data, size_t len, void (*done)(bool ok)) {
    pc_file_replace_end();
    if (!pc_file_replace(dos_name, data, len)) return false;
    begun_done = done;
    begun_pending = true;
    return true;
}

void pc_file_replace_end(void) {
    if (!begun_pending) return;
    begun_pending = false;
    if (begun_done) begun_done(true);
}

// ---- looks at a name, exclusive creation, folders -----------------------------------------
// Windows' symbolic links and junctions are reparse points: the name itself is a link then.
PcFileKind pc_file_kind(const char* dos_name, bool follow) {
    static char host[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, host, sizeof host, false)) return PC_FILE_NONE;
    DWORD a = GetFileAttributesA(host);
    if (a == INVALID_FILE_ATTRIBUTES) return PC_FILE_NONE;
    if (!follow && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return PC_FILE_LINK;
    switch (pc_files::host_kind(host)) {
    case pc_files::HOST_FILE: return PC_FILE_REGULAR;
    case pc_files::HOST_DIR: return PC_FILE_DIR;
    case pc_files::HOST_NONE: return PC_FILE_NONE;
    default: return PC_FILE_OTHER;
    }
}

// Held elsewhere: an open that denies writing is refused now, and not by a hold of ours.
bool pc_file_held(const char* dos_name) {
    static char host[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, host, sizeof host, false) || pc_files::host_kind(host) != pc_files::HOST_FILE ||
        hold_of_path(host) >= 0)
        return false;
    int fd = pc_sys.open(host, _O_RDONLY | _O_BINARY, FILE_SHARE_READ | FILE_SHARE_DELETE);
    if (fd >= 0) {
        pc_sys.close(fd);
        return false;
    }
    return errno == EWOULDBLOCK;
}

bool pc_file_create(const char* dos_name, const void* data, size_t len) {
    static char host[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, host, sizeof host, true) || (len && !data)) {
        errno = ENOENT;
        return false;
    }
    int fd = pc_files::win_open(host, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, pc_files::SHARE_ALL);
    if (fd < 0) return false;
    bool ok = write_all(fd, static_cast<const char*>(data), len) && pc_sys.fsync(fd) == 0;
    int e = errno;
    BY_HANDLE_FILE_INFORMATION mine;
    bool have = GetFileInformationByHandle(pc_files::win_handle(fd), &mine);
    ok = (pc_sys.close(fd) == 0) && ok;
    if (!ok) {
        // Take back what this call made, and nothing another program put there since.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
        HANDLE now = CreateFileA(host, 0, pc_files::SHARE_ALL, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        BY_HANDLE_FILE_INFORMATION there;
        bool same = have && now != INVALID_HANDLE_VALUE && GetFileInformationByHandle(now, &there) &&
                    there.nFileIndexHigh == mine.nFileIndexHigh && there.nFileIndexLow == mine.nFileIndexLow;
        if (now != INVALID_HANDLE_VALUE) CloseHandle(now);
        if (same) pc_sys.unlink(host);
        errno = e ? e : EIO;
    }
    return ok;
}

bool pc_make_dir(const char* dos_name) {
    static char host[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, host, sizeof host, true)) {
        errno = ENOENT;
        return false;
    }
    return _mkdir(host) == 0;
}

// ---- what a killed replace left behind ----------------------------------------------------
namespace {
// Whether a program still has a leftover: its writer runs, or something has it open (a
// replace whose target was held keeps its temporary file open as the hold).
bool leftover_in_use(const char* host, long pid) {
    if (pid > 0) {
        HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)pid);
        if (p) {
            bool running = WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
            CloseHandle(p);
            if (running) return true;
        } else if (GetLastError() == ERROR_ACCESS_DENIED) {
            return true;
        }
    }
    int fd = pc_sys.open(host, _O_RDONLY | _O_BINARY, FILE_SHARE_DELETE);  // alone, or not at all
    if (fd < 0) return true;
    pc_sys.close(fd);
    return false;
}
}  // namespace

void pc_replace_leftovers(const char* dos_dir, void (*each)(void* ctx, const PcLeftover& l), void* ctx) {
    char folder[PC_PATH_MAX], pattern[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_dir[0] ? dos_dir : ".", folder, sizeof folder, false)) return;
    size_t fl = std::strlen(folder);
    const char* sep = fl && pc_files::is_host_sep(folder[fl - 1]) ? "" : "\\";
    int pn = std::snprintf(pattern, sizeof pattern, "%s%s.*.tmp", folder, sep);
    if (pn < 0 || (size_t)pn >= sizeof pattern) return;
    // The names first: `each` removing one while the folder is read could skip entries.
    struct Found {
        char entry[MAX_PATH];
        char name[MAX_PATH];
        long pid;
    };
    Found* found = nullptr;
    size_t count = 0, room = 0;
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(pattern, &fd);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        Found f;
        if (!pc_files::leftover_name(fd.cFileName, 10, f.name, sizeof f.name, &f.pid) ||
            !pc_files::copy_str(f.entry, sizeof f.entry, fd.cFileName))
            continue;
        if (count == room) {
            room = room ? room * 2 : 8;
            Found* grown = static_cast<Found*>(std::realloc(found, room * sizeof(Found)));
            if (!grown) break;
            found = grown;
        }
        found[count++] = f;
    } while (FindNextFileA(find, &fd));
    FindClose(find);
    char host[PC_PATH_MAX];
    for (size_t i = 0; i < count; i++) {
        int n = std::snprintf(host, sizeof host, "%s%s%s", folder, sep, found[i].entry);
        if (n < 0 || (size_t)n >= sizeof host || pc_files::host_kind(host) != pc_files::HOST_FILE ||
            (GetFileAttributesA(host) & FILE_ATTRIBUTE_REPARSE_POINT) || leftover_in_use(host, found[i].pid))
            continue;
        each(ctx, PcLeftover{host, found[i].name, found[i].pid});
    }
    std::free(found);
}
