// The sysop's shell gets the console's terminal on 0-2 and nothing else of the door's: no
// descriptor above standard error, inherited or opened (the caller's line, the console's own
// copies of its terminal), and no setting that names a descriptor it does not have.
#include "host/shell.h"

#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

// A door started from the shell would otherwise take whatever the shell has open under that
// number for the caller's line.
std::vector<char*> host_shell_environment(char** env) {
    std::vector<char*> out;
    for (char** e = env; e && *e; e++) {
        const char* v = *e;
        bool com = std::strncmp(v, "DOORPC_COM", 10) == 0 && v[10] >= '1' && v[10] <= '4' && v[11] == '=';
        if (com && strncasecmp(v + 12, "fd:", 3) == 0) continue;
        out.push_back(*e);
    }
    out.push_back(nullptr);
    return out;
}

int host_fd_limit(void) {
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > (1u << 20))
        return 1 << 20;
    return (int)rl.rlim_cur;
}

// A job left running in the shell would otherwise keep the call up after the door ended.
void host_close_above_stderr(int fd_limit) {
    if (close_range(3, ~0u, 0) == 0) return;
    for (int fd = 3; fd < fd_limit; fd++) close(fd);  // a kernel without close_range
}
