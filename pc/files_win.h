// Inside the DOS files on Windows: what files_stream_win.cpp and files_hold_win.cpp share,
// opening a host file with a Windows share mode and taking it as a run-time descriptor.
#pragma once
#include <windows.h>

namespace pc_files {
// Every open of ours lets others delete and rename (FILE_SHARE_DELETE), so that a safe
// replacement can put a new file in place while a reader or a hold has the old one open.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Opens path with CreateFile (not inherited by children) and refuses anything but a regular
// disk file (errno EACCES). A sharing conflict is tried again twice, a millisecond apart,
// as DOS retries one, which also rides out another process's momentary probe; it then
// fails with errno EACCES (EWOULDBLOCK when would_block is set). Other failures set ENOENT.
HANDLE win_open(const char* path, DWORD access, DWORD share, DWORD disposition, bool would_block = false);
// The run-time descriptor of an open handle (which it then owns), or -1 (handle closed).
int win_fd(HANDLE h, int flags);
}  // namespace pc_files
