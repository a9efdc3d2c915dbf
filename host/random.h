// The host's random source behind the machine's random numbers (int E6h AH=04h): the
// kernel's, through getrandom(2), or /dev/urandom where that call is missing or refused.
#pragma once
#include <cstddef>

// The system calls the source makes, so that a test can make them fail or feed them.
struct HostRandomSys {
    long (*getrandom)(void* buf, size_t n, unsigned flags);
    const char* urandom_path;  // the device read when getrandom cannot be used
};
extern HostRandomSys host_random_sys;

// Opens the source and draws from it once. False, with one line in err naming what failed,
// when the kernel gives no random numbers either way: the door must not start then.
bool host_random_open(char* err, size_t err_size);
// n random bytes into buf; false when the source failed (never after a good open on Linux).
bool host_random_bytes(void* buf, size_t n);
