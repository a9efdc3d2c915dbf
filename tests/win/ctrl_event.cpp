// Delivers a console control event to one process, for the tests: the way the system does
// it, a thread started in that process at the control routine (kernelbase's CtrlRoutine),
// which calls the process's handlers. A console window's close (CTRL_CLOSE_EVENT) has no
// other sender, and Wine's console in a terminal has no window to close.
//   ctrl-event PID close|break|logoff|shutdown
// Exits 0 once the thread has ended (the handlers have returned), 2 when it cannot deliver.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    struct Event {
        const char* name;
        DWORD type;
    } events[] = {{"close", CTRL_CLOSE_EVENT}, {"break", CTRL_BREAK_EVENT}, {"logoff", CTRL_LOGOFF_EVENT},
                  {"shutdown", CTRL_SHUTDOWN_EVENT}};
    const Event* ev = nullptr;
    for (const Event& e : events)
        if (argc == 3 && std::strcmp(argv[2], e.name) == 0) ev = &e;
    if (!ev) {
        std::fprintf(stderr, "usage: ctrl-event PID close|break|logoff|shutdown\n");
        return 2;
    }
    DWORD pid = (DWORD)std::strtoul(argv[1], nullptr, 10);
    // The system's libraries sit at the same address in every process of a session.
    HMODULE base = GetModuleHandleA("kernelbase.dll");
    FARPROC routine = base ? GetProcAddress(base, "CtrlRoutine") : nullptr;
    if (!routine) {
        std::fprintf(stderr, "ctrl-event: no CtrlRoutine in kernelbase.dll\n");
        return 2;
    }
    HANDLE p = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                               PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE,
                           FALSE, pid);
    if (!p) {
        std::fprintf(stderr, "ctrl-event: cannot open process %lu (%lu)\n", pid, GetLastError());
        return 2;
    }
    HANDLE t = CreateRemoteThread(p, nullptr, 0, (LPTHREAD_START_ROUTINE)(void*)routine,
                                  (void*)(ULONG_PTR)ev->type, 0, nullptr);
    if (!t) {
        std::fprintf(stderr, "ctrl-event: cannot start the control thread (%lu)\n", GetLastError());
        return 2;
    }
    HANDLE both[2] = {t, p};  // the thread ends, or the process with it
    WaitForMultipleObjects(2, both, FALSE, 30000);
    CloseHandle(t);
    CloseHandle(p);
    return 0;
}
