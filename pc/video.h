// The video adapter's view for tests and the console: a record of the accesses to the CGA
// status and mode control ports (3DAh, 3D8h) and the segment the current mode shows.
#pragma once
#include <cstdint>

enum {
    VIDEO_PORT_MODE = 0x3D8,    // CGA mode control register (write)
    VIDEO_PORT_STATUS = 0x3DA,  // CRT status register (read)
    VIDEO_STATUS_RETRACE = 0x01, // display enable off: horizontal or vertical retrace
    VIDEO_STATUS_VRETRACE = 0x08, // vertical retrace
    VIDEO_LOG_MAX = 1024,       // accesses kept in the record; later ones are only counted
};

struct VideoPortAccess {
    uint16_t port;   // 3D8h or 3DAh
    uint8_t value;   // value written, or value the read returned
    bool write;
    bool interrupts; // the CPU's interrupt flag at the access
};

void video_log_clear(void);
// Accesses since the last clear, including those past VIDEO_LOG_MAX that were not kept.
int video_log_count(void);
// The i-th access kept since the last clear, or null.
const VideoPortAccess* video_log_at(int i);
// The value last written to the mode control register (the BIOS writes it on a mode set).
uint8_t video_mode_control(void);
// The segment of the text buffer the current mode displays: B000h in mode 7, else B800h.
uint16_t video_segment(void);
