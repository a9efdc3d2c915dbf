// The test harness's parts that a POSIX system provides: scratch folders (mkdtemp) and
// tp_fork, a program run in a child process whose results come back through shared memory.
#include "tests/testpc.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

std::string tp_scratch_dir(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvbj-" + name + "-XXXXXX";
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

namespace {
// What a child leaves for its parent, in memory shared across the fork.
struct Shared {
    int exit_code;
    uint64_t clock_us;
    char screen[25 * 81];
    char wait_screen[25 * 81];
    char attrs[2000];
    size_t line_len, console_len, note_len;
    char line[1 << 20];
    char console[1 << 16];
    char note[1 << 16];
};

void put(char* dst, size_t cap, size_t* len, const std::string& s) {
    *len = s.size() < cap ? s.size() : cap;
    std::memcpy(dst, s.data(), *len);
}
}  // namespace

TpResult tp_fork(const std::function<void()>& fn) {
    void* m = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return TpResult{};
    Shared* sh = new (m) Shared();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int code = tp_run(fn);
        sh->exit_code = code;
        sh->clock_us = tp_clock;
        std::string scr = tp_last_wait_screen();
        std::snprintf(sh->screen, sizeof sh->screen, "%s", tp_screen().c_str());
        for (int r = 1; r <= 25; r++)
            for (int c = 1; c <= 80; c++) sh->attrs[(r - 1) * 80 + c - 1] = (char)tp_attr(r, c);
        put(sh->line, sizeof sh->line, &sh->line_len, tp_line[0].out);
        put(sh->console, sizeof sh->console, &sh->console_len, tp_console_out);
        put(sh->note, sizeof sh->note, &sh->note_len, tp_note);
        std::snprintf(sh->wait_screen, sizeof sh->wait_screen, "%s", scr.c_str());
        _exit(0);
    }
    TpResult r;
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    } else {
        r.exit_code = sh->exit_code;
    }
    r.clock_us = sh->clock_us;
    r.screen = sh->screen;
    r.wait_screen = sh->wait_screen;
    r.screen_attrs.assign(sh->attrs, 2000);
    r.line_out.assign(sh->line, sh->line_len);
    r.console_out.assign(sh->console, sh->console_len);
    r.note.assign(sh->note, sh->note_len);
    munmap(m, sizeof(Shared));
    return r;
}

void tp_watchdog(unsigned seconds) { alarm(seconds); }

size_t tp_open_handles() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) n++;
        closedir(d);
    }
    return n;
}

const char* const TP_HOST_SEP = "/";
