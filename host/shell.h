// What the sysop's shell (Alt+D) is handed: its environment and its descriptors.
#pragma once
#include <vector>

// The environment for the shell: `env` less the settings that give a COM port an inherited
// descriptor (DOORPC_COMn=fd:N), NULL-terminated; the strings are env's own.
std::vector<char*> host_shell_environment(char** env);
// One above the highest descriptor the process may hold (read before fork).
int host_fd_limit(void);
// In the shell's child before exec (async-signal-safe): closes every descriptor above 2.
void host_close_above_stderr(int fd_limit);
