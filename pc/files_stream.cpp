// DOS files on the host: streams with DOS sharing modes (advisory locks) and real DOS text
// mode (CR LF, Ctrl-Z, a byte-order mark skipped, CR-only lines), opened by pc_fsopen on
// regular files only.
#include "pc/files_impl.h"
#include "pc/pc.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

using pc_files::write_all;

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
    bool started;   // read or written since the open or a seek to the start
    bool cr_lines;  // a text file without any LF: a CR after the first text ends a line
    bool any_text;  // a byte other than CR has been read
    size_t taken;   // bytes read from the file so far
    bool scanned;   // the start was looked at: bom and cr_lines hold for it until a write
    bool bom;       // the file starts with a UTF-8 byte-order mark
};

// Looks on from byte `at` of a text file for an LF (up to a Ctrl-Z, within the first
// LF_SCAN_MAX bytes): a file whose text holds none ends its lines with CR alone, when it
// has CRs (any_cr: one was seen before `at`).
void scan_for_lf(DosStream* s, off_t at, bool any_cr) {
    char scan[4096];
    while (at < LF_SCAN_MAX) {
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

// The first read of a text file from its start gave buf[0..n) (eof: it came short, so that
// is all there is): a UTF-8 byte-order mark (an editor's, never the file's text) is
// skipped, and whether CR alone ends the lines is decided, from these bytes when they tell
// and from the rest of the file when they do not. What the look found is kept for a seek
// back to the start (a reader that looks at the first bytes and starts over). Returns how
// many of the bytes to skip.
size_t text_first(DosStream* s, const char* buf, size_t n, bool eof) {
    if (!s->scanned) {
        s->scanned = true;
        s->cr_lines = false;
        char head[3];
        const char* h = buf;
        if (n < 3 && !eof) h = pread(s->fd, head, 3, 0) == 3 ? head : nullptr;  // a read shorter than a mark
        s->bom = (n >= 3 || (h && !eof)) && std::memcmp(h, "\xEF\xBB\xBF", 3) == 0;
        const char* end = static_cast<const char*>(std::memchr(buf, CTRL_Z, n));
        size_t len = end ? (size_t)(end - buf) : n;
        bool cr = std::memchr(buf, '\r', len) != nullptr;
        if (std::memchr(buf, '\n', len)) {
        } else if (end || eof) {
            s->cr_lines = cr;
        } else {
            scan_for_lf(s, (off_t)n, cr);
        }
    }
    if (!s->bom) return 0;
    if (n < 3) lseek(s->fd, 3, SEEK_SET);  // the rest of the mark is not read
    return n < 3 ? n : 3;
}

ssize_t ds_read(void* c, char* buf, size_t size) {
    DosStream* s = static_cast<DosStream*>(c);
    if (s->ended) return 0;
    // The stream is at the file's start: opened or sought there, neither read nor written.
    bool first = s->text && !s->started;
    s->started = true;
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
        size_t i = first ? text_first(s, buf, (size_t)n, (size_t)n < size) : 0;
        first = false;
        // Text mode drops every CR, and the first Ctrl-Z is the end of the file.
        size_t j = 0;
        for (; i < (size_t)n; i++) {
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
        // Only CRs came (or only the mark): read on, as 0 would mean end of file.
    }
}

ssize_t ds_write(void* c, const char* buf, size_t size) {
    DosStream* s = static_cast<DosStream*>(c);
    s->started = true;   // a read now goes on from where the write ended
    s->scanned = false;  // and the start may not be what it was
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
    char host[PC_PATH_MAX];
    mode_t type;
    if (!pc_files::to_host(dos_name, host, sizeof host, mode[0] != 'r', &type)) {
        errno = ENOENT;
        return nullptr;
    }
    // Only regular files are opened: a FIFO would block the open until a writer came and a
    // device may never end. Refused before the open (which a FIFO blocks and a device may
    // act on), and checked again on what was opened, without waiting, in case it changed.
    struct stat st;
    bool existed = type != 0;
    if (existed && S_ISLNK(type)) {
        existed = stat(host, &st) == 0;
        type = existed ? st.st_mode : 0;
    }
    if (existed && !S_ISREG(type)) {
        errno = EACCES;
        return nullptr;
    }
    // "w" empties the file only once the sharing check has let the open through.
    int fd = pc_sys.open(host, flags | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return nullptr;
    if (!existed && (flags & O_CREAT)) pc_files::names_changed(host);
    // A regular file's reads and writes do not heed O_NONBLOCK (open(2)): it may stay set.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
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
    DosStream* s = ok ? new DosStream{fd, !binary, false, false, false, false, 0, false, false} : nullptr;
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
