// DOS files on a Windows host: streams opened by pc_fsopen on regular files only, the DOS
// sharing modes as Windows share modes (the system enforces them between processes), and
// DOS text mode as the C run-time has it (CR LF <-> LF, Ctrl-Z ends input), a UTF-8
// byte-order mark skipped at the start.
#include "pc/files_impl.h"
#include "pc/files_win.h"
#include "pc/pc.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

namespace pc_files {
HANDLE win_open(const char* path, DWORD access, DWORD share, DWORD disposition, bool would_block) {
    if (host_kind(path) == HOST_OTHER || host_kind(path) == HOST_DIR) {
        errno = EACCES;
        return INVALID_HANDLE_VALUE;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    for (int tries = 0;; tries++) {
        HANDLE h = CreateFileA(path, access, share, &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            // Checked again on what was opened, in case the name changed meanwhile.
            BY_HANDLE_FILE_INFORMATION info;
            if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                return h;
            CloseHandle(h);
            errno = EACCES;
            return INVALID_HANDLE_VALUE;
        }
        DWORD e = GetLastError();
        if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) {
            if (tries < 2) {
                Sleep(1);
                continue;
            }
            errno = would_block ? EWOULDBLOCK : EACCES;
        } else {
            errno = e == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        }
        return INVALID_HANDLE_VALUE;
    }
}

int win_fd(HANDLE h, int flags) {
    int fd = _open_osfhandle((intptr_t)h, flags);
    if (fd < 0) CloseHandle(h);
    return fd;
}
}  // namespace pc_files

namespace {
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
}  // namespace

FILE* pc_fsopen(const char* dos_name, const char* mode, int share) {
    pc_files::OpenMode om;
    if (!pc_files::parse_mode(mode, share, &om)) return nullptr;
    static char host[PC_PATH_MAX];
    if (!pc_dos_to_host(dos_name, host, sizeof host, om.kind != 'r')) {
        errno = ENOENT;
        return nullptr;
    }
    DWORD access = om.plus ? GENERIC_READ | GENERIC_WRITE : om.kind == 'r' ? GENERIC_READ : GENERIC_WRITE;
    HANDLE h = pc_files::win_open(host, access, share_of(share), om.kind == 'r' ? OPEN_EXISTING : OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // "w" empties the file only once the share check has let the open through.
    if (om.kind == 'w' && !SetEndOfFile(h)) {
        CloseHandle(h);
        errno = EACCES;
        return nullptr;
    }
    if (om.kind == 'r' && !om.binary) {
        // An editor's byte-order mark is never the file's text.
        unsigned char head[3];
        DWORD got = 0;
        if (!ReadFile(h, head, 3, &got, nullptr) || got != 3 || head[0] != 0xEF || head[1] != 0xBB || head[2] != 0xBF)
            SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    }
    int flags = (om.binary ? _O_BINARY : _O_TEXT) | (om.kind == 'a' ? _O_APPEND : 0) |
                (om.plus ? _O_RDWR : om.kind == 'r' ? _O_RDONLY : _O_WRONLY);
    int fd = pc_files::win_fd(h, flags);
    if (fd < 0) return nullptr;
    char m[4] = {om.kind, 0, 0, 0};
    int i = 1;
    if (om.plus) m[i++] = '+';
    m[i] = om.binary ? 'b' : 't';
    FILE* f = _fdopen(fd, m);
    if (!f) {
        int e = errno;
        _close(fd);
        errno = e;
    }
    return f;
}
