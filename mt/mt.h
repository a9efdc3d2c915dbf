// Multitasker support: which multitasker the door runs under, and giving up the time slice.
#pragma once
#include <cstdint>

enum MtKind { MT_NONE = 0, MT_DESQVIEW = 1, MT_WINDOWS = 2, MT_OS2_V20 = 3, MT_OS2_V21 = 4 };

extern int16_t mt_kind;
int16_t mt_detect(void);
void mt_release(void);
