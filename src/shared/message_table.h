// The bilingual texts shown outside the form's captions. Message m in language
// L is entry m + L: Japanese (Shift_JIS) first, English (ASCII) second.
#pragma once

#include <cstdint>

constexpr int32_t MESSAGE_TABLE_SIZE = 66;

constexpr int32_t MSG_LOCKED = 0;
constexpr int32_t MSG_PLEASE_WAIT = 4;
constexpr int32_t MSG_RUNNING = 6;
constexpr int32_t MSG_NO_WORKSPACE = 20;
constexpr int32_t MSG_NO_OUTPUT = 22;
constexpr int32_t MSG_NO_INPUT = 24;
constexpr int32_t MSG_WRITE_FAILED = 26;    // a merged file could not be written whole
constexpr int32_t MSG_SUMMARY_FAILED = 28;  // summary.txt could not be written
constexpr int32_t MSG_RESULT_FULL = 30;     // last line of a result text that ran out of room
constexpr int32_t MSG_READ_FAILED = 32;     // a capture that is there could not be read whole
constexpr int32_t MSG_CAPTURE_SHIFTED = 34; // a capture is capture a shifted; then the frames and its path
constexpr int32_t MSG_CAPTURE_A_SHIFTED = 36; // capture a is shifted against all the others; then the frames and its path
constexpr int32_t MSG_FILES_LEFT_OUT = 38;  // after the result lines: names beyond MAX_NAMES; then their number
constexpr int32_t MSG_FOLDERS_UNUSED = 40;  // letter folders after the captures' end; then the letters and the missing file
constexpr int32_t MSG_STOPPED = 42;         // the command line, after an interrupt; then "merged/names"
constexpr int32_t MSG_NOT_WAV = 44;         // capture a is not a WAV with a data chunk; then its path
constexpr int32_t MSG_CAPTURE_NOT_WAV = 46; // the command line: a capture other than a is not a WAV; then its path
constexpr int32_t MSG_FORMAT_DIFFERS = 48;  // the command line: a capture's channels, rate or bits are not a's; then its path
constexpr int32_t MSG_SHIFT_CHANGE_APPLIED = 50; // the command line: a capture's shift changes part way, merged so; then time, frames, path
constexpr int32_t MSG_SHIFT_CHANGE_FOUND = 52;   // the same, without --align: merged as it stands; then time, frames, path
constexpr int32_t MSG_SHIFT_CHANGES_LEFT_OUT = 54; // more changes than a capture's table holds; then the time of the first left out and its path
constexpr int32_t MSG_CAPTURES_IDENTICAL = 56; // the command line: captures with the same sample bytes; then their letters and the name
constexpr int32_t MSG_NOT_FLAC = 58;        // capture a of a FLAC set is not a FLAC file it can decode; then its path
constexpr int32_t MSG_CAPTURE_NOT_FLAC = 60; // the command line: a capture other than a of a FLAC set is not one; then its path
constexpr int32_t MSG_FLAC_MD5_MISMATCH = 62; // the command line: a FLAC capture's decoded audio is not its STREAMINFO MD5's; then its path
constexpr int32_t MSG_CAPTURE_FOLDER = 64;  // the path given is inside a capture folder; then the work space to give instead

extern const char* const MessageTable[MESSAGE_TABLE_SIZE];

// The text of message in language (LANG_JAPANESE or LANG_ENGLISH); any other
// language index reads as Japanese, the program's default.
const char* MessageText(int32_t message, int32_t language);
