// Inside the Windows host: what its files share. A device's poll_fd names a slot in the
// table of handles the one wait watches (a socket's event, the console's input), since a
// Windows wait takes handles, not descriptors.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

// A slot for h in the wait's table (h stays the caller's), or -1 when the table is full.
int winhost_wait_slot(HANDLE h);
void winhost_wait_drop(int slot);
HANDLE winhost_wait_handle(int slot);  // null for a slot not in use

// Set when the console's control handler has something for the main line (a close, Ctrl+C,
// the end of the session): it wakes the wait.
HANDLE winhost_wake_event(void);

// The system's random numbers (random.cpp): the open draws once and says why it cannot.
bool winhost_random_open(char* err, size_t err_size);
bool winhost_random_bytes(void* buf, size_t n);

// Winsock, started once for the links (false with the reason when it cannot start).
bool winhost_winsock(char* err, size_t err_size);
// A serial port's DCB with the rate and format a program programmed (parity 0 none, 1 even,
// 2 odd, as the UART gives it); false, the DCB untouched, for a rate of 0 or a format out
// of range.
bool winhost_com_format(DCB* dcb, uint32_t baud, int data_bits, int parity, int stop_bits);
// A Winsock error as text: "WSAE... (N)".
const char* winhost_wsa_text(int code);
