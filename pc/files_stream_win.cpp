// DOS files on a Windows host: streams opened by pc_fsopen on regular files only, the DOS
// sharing modes as Windows share modes (the system enforces them between processes), and
// DOS text mode: the C run-time's (CR LF <-> LF, Ctrl-Z ends input), a UTF-8 byte-order
// mark skipped at the start, and a file whose text holds no LF read with each CR after its
// first text as a line end.
#include "pc/files_impl.h"
#include "pc/files_win.h"
#include "pc/pc.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace pc_files {
int win_open(const char* path, int flags, DWORD share, bool would_block) {
    int kind = host_kind(path);
    if (kind == HOST_OTHER || kind == HOST_DIR) {
        errno = EACCES;
        return -1;
    }
    for (int tries = 0;; tries++) {
        int fd = pc_sys.open(path, flags, (int)share);
        if (fd >= 0) {
            // Checked again on what was opened, in case the name changed meanwhile.
            BY_HANDLE_FILE_INFORMATION info;
            HANDLE h = win_handle(fd);
            if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                return fd;
            pc_sys.close(fd);
            errno = EACCES;
            return -1;
        }
        if (errno != EWOULDBLOCK) return -1;
        if (tries < 2) {
            Sleep(1);
            continue;
        }
        if (!would_block) errno = EACCES;
        return -1;
    }
}

HANDLE win_handle(int fd) { return (HANDLE)_get_osfhandle(fd); }
}  // namespace pc_files

namespace {
enum {
    CTRL_Z = 26,
    LF_SCAN_MAX = 1 << 20,  // how far a text file is searched for an LF
};

// The share mode of a DOS sharing mode. Compatibility mode shares everything, as it does
// among the programs of one machine; what a writer may not do the system then refuses to
// the writer's open.
DWORD share_of(int share) {
    switch (share) {
    case PC_SH_DENYRW: return FILE_SHARE_DELETE;
    case PC_SH_DENYWR: return FILE_SHARE_READ | FILE_SHARE_DELETE;
    case PC_SH_DENYRD: return FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    default: return pc_files::SHARE_ALL;
    }
}

// At the start of a text file opened for reading: skips a byte-order mark (an editor's,
// never the file's text) and tells whether the text (up to a Ctrl-Z, within the first
// LF_SCAN_MAX bytes) holds a CR but no LF, read into *text then.
bool cr_lines(int fd, std::string* text) {
    HANDLE h = pc_files::win_handle(fd);
    unsigned char head[3];
    DWORD got = 0;
    bool bom = ReadFile(h, head, 3, &got, nullptr) && got == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
    SetFilePointer(h, bom ? 3 : 0, nullptr, FILE_BEGIN);
    static char buf[16384];
    bool any_cr = false;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr) || n == 0) break;
        const char* end = static_cast<const char*>(std::memchr(buf, CTRL_Z, (size_t)n));
        size_t len = end ? (size_t)(end - buf) : (size_t)n;
        if (std::memchr(buf, '\n', len)) {
            any_cr = false;
            break;
        }
        any_cr = any_cr || std::memchr(buf, '\r', len);
        text->append(buf, len);
        if (end || text->size() >= LF_SCAN_MAX) break;
    }
    SetFilePointer(h, bom ? 3 : 0, nullptr, FILE_BEGIN);
    return any_cr && text->size() < LF_SCAN_MAX;
}

// A stream over the lines of a CR-only text: a temporary file of the text with LF line
// ends, gone when the stream closes. What the door reads is that copy, taken at the open.
FILE* cr_stream(const std::string& text) {
    std::string out;
    bool any_text = false;
    for (char c : text) {
        if (c != '\r') any_text = true;
        else if (!any_text) continue;
        else c = '\n';
        out += c;
    }
    char dir[MAX_PATH + 1], name[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n > MAX_PATH || !GetTempFileNameA(dir, "qvb", 0, name)) return nullptr;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileA(name);
        return nullptr;
    }
    DWORD done = 0;
    if (!WriteFile(h, out.data(), (DWORD)out.size(), &done, nullptr) || done != out.size()) {
        CloseHandle(h);
        return nullptr;
    }
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    int fd = _open_osfhandle((intptr_t)h, _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* f = _fdopen(fd, "rb");
    if (!f) _close(fd);
    return f;
}

// pc_fsopen, and with no_link a symbolic link (a reparse point) at the name itself refused
// (errno ELOOP).
FILE* open_stream(const char* dos_name, const char* mode, int share, bool no_link) {
    pc_files::OpenMode om;
    if (!pc_files::parse_mode(mode, share, &om)) return nullptr;
    static char host[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, host, sizeof host, om.kind != 'r')) {
        errno = ENOENT;
        return nullptr;
    }
    DWORD attributes = no_link ? GetFileAttributesA(host) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errno = ELOOP;
        return nullptr;
    }
    int flags = (om.binary ? _O_BINARY : _O_TEXT) | (om.plus ? _O_RDWR : om.kind == 'r' ? _O_RDONLY : _O_WRONLY);
    if (om.kind != 'r') flags |= _O_CREAT;
    // "w" empties the file only once the share check has let the open through.
    int fd = pc_files::win_open(host, flags, share_of(share));
    if (fd < 0) return nullptr;
    if (om.kind == 'w' && _chsize(fd, 0) != 0) {
        pc_sys.close(fd);
        errno = EACCES;
        return nullptr;
    }
    if (om.kind == 'r' && !om.binary) {
        std::string text;
        if (cr_lines(fd, &text)) {
            FILE* f = cr_stream(text);
            int e = errno;
            pc_sys.close(fd);
            if (!f) errno = e ? e : EACCES;
            return f;
        }
    }
    if (om.kind == 'a') _lseeki64(fd, 0, SEEK_END);
    char m[4] = {om.kind, 0, 0, 0};
    int i = 1;
    if (om.plus) m[i++] = '+';
    m[i] = om.binary ? 'b' : 't';
    FILE* f = _fdopen(fd, m);
    if (!f) {
        int e = errno;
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
    FILE* f = open_stream(dos_name, "rt", share, no_link);
    if (!f) return -1;
    size_t got = 0;
    int c;
    while (got < size && (c = std::getc(f)) != EOF) {
        buf[got++] = (char)c;
        if (c == '\n') break;
    }
    std::fclose(f);
    return (long)got;
}
