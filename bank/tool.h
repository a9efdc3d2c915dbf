// qvbj-bank: the sysop's tool for the time bank's files. bank_tool runs one command line
// (without the program name's handling) on a booted PC and returns the exit code: 0 done
// (or a sound bank), 1 not done (or problems found), 2 a bad command line.
#pragma once
#include <cstdint>
#include <cstdio>

int bank_tool(int argc, char** argv);
extern FILE* bank_out;                   // stdout when not set
extern FILE* bank_err;                   // stderr when not set
extern uint32_t (*bank_unicode)(uint8_t ch);  // code page 437 to Unicode, for --json
