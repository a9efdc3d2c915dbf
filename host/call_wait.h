// The wait for a call on a listen: link, as the sysop sees it: what it waits for, told on the
// console's terminal (or stderr), and F9 there or Ctrl+C to stop waiting.
#pragma once
#include <csignal>

#include "host/console.h"
#include "host/link.h"

// Set when the sysop stopped the wait (F9, Ctrl+C): the link's open then fails and no call
// is taken. The one flag the wait is stopped by; it stays set once the wait has ended.
extern volatile sig_atomic_t host_call_wait_stopped;

// Begins watching the sysop's keys while COM `com`'s link (spec) waits for its call; the
// console's terminal (cs) takes single keys without echo for the wait. Ends with
// host_call_wait_end once the link's open returned, which says so when the wait was stopped.
// `program`: the program's name, which begins each line said.
void host_call_wait_begin(int com, const HostLinkSpec& spec, const HostConsoleSpec& cs, const char* program);
void host_call_wait_end(void);

// For a signal handler (async-signal-safe). A Ctrl+C during the wait stops it: true, the
// signal is dealt with. host_call_wait_restore puts the terminal's modes back before an exit.
bool host_call_wait_interrupt(int sig);
void host_call_wait_restore(void);
