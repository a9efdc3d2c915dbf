// DOS files on a POSIX host: streams with DOS sharing modes (advisory locks) and real DOS
// text mode (CR LF, Ctrl-Z, a byte-order mark skipped, CR-only lines), opened by pc_fsopen
// on regular files only.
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
    SHARE_REOPENS = 8,      // opens made again when the file is replaced under its lock each time
};

struct DosStream {
    int fd;
    bool text;      // CR LF <-> LF, Ctrl-Z ends input
    bool ended;     // a Ctrl-Z was read
    bool started;   // the first read was made (and a byte-order mark skipped there)
    bool cr_lines;  // a text file without any LF: a CR after the first text ends a line
    bool any_text;  // a byte other than CR has been read
    size_t taken;   // bytes read from the file so far
    bool at_start;  // the file's offset is known to be 0 (opened or sought there, nothing written since)
};

const unsigned char BOM[3] = {0xEF, 0xBB, 0xBF};

// Looks on through a text file from offset `at` (the bytes before it held neither an LF
// nor a Ctrl-Z; any_cr: whether they held a CR) and tells whether CR alone ends its lines,
// as it does in a file whose text holds no LF at all (looked for up to a Ctrl-Z, within the
// first LF_SCAN_MAX bytes).
bool cr_only_from(int fd, off_t at, bool any_cr) {
    static char scan[16384];
    while (at < LF_SCAN_MAX) {
        ssize_t n = pread(fd, scan, sizeof scan, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const char* end = static_cast<const char*>(std::memchr(scan, CTRL_Z, (size_t)n));
        size_t len = end ? (size_t)(end - scan) : (size_t)n;  // the text ends at a Ctrl-Z
        if (std::memchr(scan, '\n', len)) return false;
        any_cr = any_cr || std::memchr(scan, '\r', len);
        if (end) break;
        at += n;
    }
    return any_cr;
}

// The first read of a text file from its start gave buf[0..n): decides whether CR alone
// ends its lines, from those bytes and, when they do not tell, the file after them. Gives
// how many bytes of a UTF-8 byte-order mark (an editor's, never the file's text) lead buf.
size_t text_first(DosStream* s, const char* buf, size_t n) {
    const char* end = static_cast<const char*>(std::memchr(buf, CTRL_Z, n));
    size_t len = end ? (size_t)(end - buf) : n;
    if (std::memchr(buf, '\n', len))
        s->cr_lines = false;
    else if (end)
        s->cr_lines = std::memchr(buf, '\r', len) != nullptr;
    else
        s->cr_lines = cr_only_from(s->fd, (off_t)n, std::memchr(buf, '\r', len) != nullptr);
    return n >= 3 && std::memcmp(buf, BOM, 3) == 0 ? 3 : 0;
}

// Before the first read of a text file from its start, when that read is too small to tell
// (a buffer of a few bytes): skips a byte-order mark and decides as text_first does.
void text_start(DosStream* s) {
    unsigned char head[3];
    if (pread(s->fd, head, 3, 0) == 3 && std::memcmp(head, BOM, 3) == 0) lseek(s->fd, 3, SEEK_SET);
    s->cr_lines = cr_only_from(s->fd, 0, false);
}


ssize_t ds_read(void* c, char* buf, size_t size) {
    DosStream* s = static_cast<DosStream*>(c);
    if (s->ended) return 0;
    // The first read of a text file from its start also decides how its lines end, from
    // what it reads when that is enough to tell.
    bool first = false;
    if (s->text && !s->started) {
        s->started = true;
        if (s->at_start || lseek(s->fd, 0, SEEK_CUR) == 0) {
            first = size >= sizeof BOM;
            if (!first) text_start(s);
        }
    }
    s->at_start = false;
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
        long from = 0;
        if (first) from = (long)text_first(s, buf, (size_t)n);
        first = false;
        // Text mode drops every CR, and the first Ctrl-Z is the end of the file. The text
        // between CRs moves down in one piece.
        const char* z = static_cast<const char*>(std::memchr(buf + from, CTRL_Z, (size_t)(n - from)));
        size_t end = z ? (size_t)(z - buf) : (size_t)n, j = 0;
        if (z) s->ended = true;
        for (size_t i = (size_t)from; i < end;) {
            const char* cr = static_cast<const char*>(std::memchr(buf + i, '\r', end - i));
            size_t span = (cr ? (size_t)(cr - buf) : end) - i;
            if (span) {
                if (j != i) std::memmove(buf + j, buf + i, span);
                j += span, i += span;
                s->any_text = true;
            }
            if (!cr) break;
            if (s->cr_lines && s->any_text) buf[j++] = '\n';  // a CR ends a line of a CR-only file
            i++;
        }
        if (j || s->ended) return (ssize_t)j;
        // Only CRs came: read on, as 0 would mean end of file.
    }
}

ssize_t ds_write(void* c, const char* buf, size_t size) {
    DosStream* s = static_cast<DosStream*>(c);
    if (size) s->at_start = false;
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
    s->at_start = r == 0;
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

// The descriptor of pc_fsopen's file, its mode parsed into *om; -1 with errno when it does
// not open. no_link: a symbolic link at the name itself is refused (errno ELOOP).
int open_file(const char* dos_name, const char* mode, int share, bool no_link, pc_files::OpenMode* om_out) {
    pc_files::OpenMode& om = *om_out;
    if (!pc_files::parse_mode(mode, share, &om)) return -1;
    bool plus = om.plus, writes = om.writes;
    int flags = O_CLOEXEC | (plus ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    if (mode[0] != 'r') flags |= O_CREAT;
    if (mode[0] == 'a') flags |= O_APPEND;
    if (no_link) flags |= O_NOFOLLOW;
    static char host[PC_PATH_MAX];
    int kind;
    if (!pc_files::dos_to_host(dos_name, host, sizeof host, mode[0] != 'r', &kind)) {
        errno = ENOENT;
        return -1;
    }
    // Only regular files are opened: a FIFO would block the open until a writer came and a
    // device may never end. Refused before the open (which a FIFO blocks and a device may
    // act on), on what the name's lookup saw or else a look now, and checked again on what
    // was opened, without waiting, in case it changed.
    struct stat st;
    if (kind == pc_files::HOST_LINK && no_link) {
        errno = ELOOP;
        return -1;
    }
    if (kind == pc_files::HOST_DIR || kind == pc_files::HOST_OTHER) {
        errno = EACCES;
        return -1;
    }
    if (kind != pc_files::HOST_FILE && (no_link ? lstat(host, &st) : stat(host, &st)) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EACCES;
        return -1;
    }
    // "w" empties the file only once the sharing check has let the open through.
    int fd = -1;
    bool ok = false;
    for (int tries = 0;; tries++) {
        fd = pc_sys.open(host, flags | O_NONBLOCK | O_NOCTTY, 0666);
        if (fd < 0) return -1;
        // O_NONBLOCK stays: it has no effect on a regular file (as in pc_file_append), and
        // clearing it would cost every open a system call.
        ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (!ok) errno = EACCES;
        // Sharing, as far as advisory locks reach: deny-write holds a shared lock (and an
        // exclusive one when it writes itself, as it then conflicts with every other
        // deny-write opener); deny-read/write and deny-read hold an exclusive lock; an open
        // for writing that denies nothing checks that no holder denies writing, and holds
        // nothing.
        bool locks = share == PC_SH_DENYWR || share == PC_SH_DENYRW || share == PC_SH_DENYRD || writes;
        if (ok && locks) {
            if (share == PC_SH_DENYWR) {
                ok = lock_with_retry(fd, writes ? LOCK_EX : LOCK_SH);
            } else if (share == PC_SH_DENYRW || share == PC_SH_DENYRD) {
                ok = lock_with_retry(fd, LOCK_EX);
            } else {
                ok = lock_with_retry(fd, LOCK_EX);
                if (ok) flock(fd, LOCK_UN);
            }
            if (!ok) errno = EACCES;
        }
        // A holder's safe replace may have renamed a new file over the name between the open
        // and the lock: the lock then guards a file the name no longer gives, so the open is
        // made again on what the name is now.
        struct stat now;
        if (!ok || !locks || (stat(host, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)) break;
        pc_sys.close(fd);
        if (tries == SHARE_REOPENS) {
            errno = EACCES;
            return -1;
        }
    }
    if (ok && mode[0] == 'w' && ftruncate(fd, 0) != 0) ok = false;
    if (!ok) {
        int e = errno;
        pc_sys.close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

FILE* open_stream(const char* dos_name, const char* mode, int share, bool no_link) {
    pc_files::OpenMode om;
    int fd = open_file(dos_name, mode, share, no_link, &om);
    if (fd < 0) return nullptr;
    DosStream* s = new DosStream{fd, !om.binary, false, false, false, false, 0, true};
    char m[3] = {mode[0], (char)(om.plus ? '+' : 0), 0};
    FILE* f = fopencookie(s, m, cookie_io_functions_t{ds_read, ds_write, ds_seek, ds_close});
    if (!f) {
        int e = errno;
        delete s;
        pc_sys.close(fd);
        errno = e;
    }
    return f;
}
}  // namespace

FILE* pc_fsopen(const char* dos_name, const char* mode, int share) { return open_stream(dos_name, mode, share, false); }

FILE* pc_fsopen_nolink(const char* dos_name, const char* mode, int share) {
    return open_stream(dos_name, mode, share, true);
}

long pc_file_first_line(const char* dos_name, int share, bool no_link, char* buf, size_t size) {
    pc_files::OpenMode om;
    int fd = open_file(dos_name, "rt", share, no_link, &om);
    if (fd < 0) return -1;
    DosStream s{fd, true, false, false, false, false, 0, true};
    size_t got = 0;
    while (got < size) {
        ssize_t n = ds_read(&s, buf + got, size - got);
        if (n <= 0) break;
        const char* lf = static_cast<const char*>(std::memchr(buf + got, '\n', (size_t)n));
        got += (size_t)n;
        if (lf) {
            got = (size_t)(lf - buf) + 1;  // what came after the line is not asked for
            break;
        }
    }
    pc_sys.close(fd);
    return (long)got;
}
