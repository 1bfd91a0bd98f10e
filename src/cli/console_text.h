// What the command line needs of the console: texts in its encoding, the
// language it speaks, whether it is a terminal, and Ctrl-C.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes a message text from the message table (ANSI bytes: Shift_JIS for
// Japanese) to stream in the console's encoding: unchanged on Windows, UTF-8
// on POSIX.
void WriteMessageText(FILE* stream, const char* text);

// LANG_JAPANESE where the user's locale (POSIX) or ANSI code page (Windows)
// is Japanese, LANG_ENGLISH otherwise.
int32_t DefaultLanguage();

// True when stream is a terminal.
bool IsTerminal(FILE* stream);

// The first Ctrl-C sets *continueFlag to 0 (the run stops after the file in
// progress and still writes summary.txt); a second one ends the program.
void StopOnInterrupt(int32_t* continueFlag);
