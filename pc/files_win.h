// Inside the DOS files on Windows: what files_stream_win.cpp and files_hold_win.cpp share,
// opening a host file through pc_sys with a Windows share mode.
#pragma once
#include <windows.h>

namespace pc_files {
// Every open of ours lets others delete and rename (FILE_SHARE_DELETE), so that a safe
// replacement can put a new file in place while a reader or a hold has the old one open.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Opens path through pc_sys.open (flags as the run-time's, `share` the FILE_SHARE_ bits)
// and refuses anything but a regular disk file (errno EACCES), before the open by its name
// (a DOS device name opens the device in any folder) and after it by what was opened. A
// sharing conflict is tried again twice, a millisecond apart, as DOS retries one, which
// also rides out another process's momentary probe; it then fails with errno EACCES, or
// EWOULDBLOCK when would_block is set. Returns the descriptor or -1.
int win_open(const char* path, int flags, DWORD share, bool would_block = false);
// The handle behind a descriptor.
HANDLE win_handle(int fd);
}  // namespace pc_files
