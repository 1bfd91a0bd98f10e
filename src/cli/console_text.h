// What the command line needs of the console: texts in its encoding, the
// language it speaks, whether it is a terminal, and Ctrl-C.
#pragma once

#include <cstdint>
#include <cstdio>

// The program's arguments in UTF-8, as paths are inside the program: on
// Windows from the wide command line (every name, whatever the code page
// can spell), into fixed buffers, *argc set; on POSIX argv as it is.
char** CommandLineArguments(int* argc, char** argv);

// Writes UTF-8 text to stream: as bytes, or, on Windows where stream is a
// console, through the console's wide output.
void WriteText(FILE* stream, const char* text);

// Writes a message text from the message table (Shift_JIS for Japanese) to
// stream as UTF-8, as WriteText does.
void WriteMessageText(FILE* stream, const char* text);

// A message text from the message table as UTF-8 into utf8 (capacity bytes,
// terminated): false when it cannot be converted or does not fit.
bool MessageTextUtf8(const char* text, char* utf8, int32_t capacity);

// LANG_JAPANESE where the user's locale (POSIX) or ANSI code page (Windows)
// is Japanese, LANG_ENGLISH otherwise.
int32_t DefaultLanguage();

// True when stream is a terminal.
bool IsTerminal(FILE* stream);

// The first Ctrl-C (SIGINT) sets *continueFlag to 0: the run stops after the
// file in progress and still writes summary.txt. A second one, SIGTERM or
// SIGHUP (on Windows a second Ctrl-C, Ctrl-Break or the console closing)
// removes the files named by tempPaths (fixed buffers that stay in place,
// "" for none) and ends the program with 128 + the signal's number (130 on
// Windows).
void StopOnInterrupt(int32_t* continueFlag, const char* const* tempPaths, int32_t count);

// True once the first Ctrl-C came.
bool InterruptRequested();

// Called on the main thread between blocks of work: on Windows, ends the
// program there when the control handler asked for it (the files it must
// remove are open on this thread). Nothing on POSIX.
void CheckQuitRequest();
