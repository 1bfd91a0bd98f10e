// The process-wide tables that every subsystem shares: the integer settings,
// the text slots and the language index. They exist from start to exit and are
// never allocated.
#pragma once

#include <cstdint>

constexpr int32_t SETTING_SLOT_COUNT = 20;
constexpr int32_t TEXT_SLOT_COUNT = 20;
// Every text slot, path buffer and result line holds at most 31,999 bytes and
// a terminating zero.
constexpr int32_t TEXT_CAPACITY = 32000;

// Language index: the value of SLOT_LANGUAGE. winnt.h uses the same two names
// for its primary language ids (0x11, 0x09); ours replace them, and a
// windows.h included after this header fails to compile on the redefinition
// instead of silently changing the values.
#undef LANG_JAPANESE
#undef LANG_ENGLISH
#define LANG_JAPANESE 0
#define LANG_ENGLISH 1
constexpr int32_t LANG_COUNT = 2;

// Named entries of SettingSlots; the others are stored and loaded only.
constexpr int32_t SLOT_LANGUAGE = 0;
constexpr int32_t SLOT_WINDOW_LEFT = 1;
constexpr int32_t SLOT_WINDOW_TOP = 2;
constexpr int32_t SLOT_WINDOW_RIGHT = 3;
constexpr int32_t SLOT_WINDOW_BOTTOM = 4;
constexpr int32_t SLOT_CONTINUE = 10;          // 1: the run may go on to the next file
constexpr int32_t SLOT_NO_SOURCE_COUNTS = 12;  // non-zero: per-capture counts are not kept
constexpr int32_t SLOT_SUMMARY_CHECK = 13;

// Named entries of TextSlots.
constexpr int32_t TEXT_WORKSPACE = 0;  // the path chosen with the file dialog
constexpr int32_t TEXT_RESULT = 5;     // result lines, each ending in CR LF
constexpr int32_t TEXT_STATUS = 6;     // the status line

extern int32_t SettingSlots[SETTING_SLOT_COUNT];
extern char TextSlots[TEXT_SLOT_COUNT][TEXT_CAPACITY];
