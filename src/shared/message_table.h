// The bilingual texts shown outside the form's captions. Message m in language
// L is entry m + L: Japanese (Shift_JIS) first, English (ASCII) second.
#pragma once

#include <cstdint>

constexpr int32_t MESSAGE_TABLE_SIZE = 152;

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
constexpr int32_t MSG_PROGRESS = 66;  // the command line's progress line: a printf format of file, files, percent, MB/s
constexpr int32_t MSG_USAGE = 68;  // the command line: the word before the usage line
constexpr int32_t MSG_UNKNOWN_OPTION = 70;  // the command line: an option it does not know; then the option
constexpr int32_t MSG_REFERENCES_ONE_WORKSPACE = 72;  // the command line: --accuraterip or --log with several work spaces
constexpr int32_t MSG_PATH_MISSING = 74;  // the command line: no PATH
constexpr int32_t MSG_LANG_VALUE = 76;  // the command line: --lang without en or ja
constexpr int32_t MSG_REPORT_VALUE = 78;  // the command line: --report without a folder
constexpr int32_t MSG_MEMORY_VALUE = 80;  // the command line: --memory without a number in range
constexpr int32_t MSG_DISC_NEEDS_VERIFY = 82;  // the command line: --disc without --verify
constexpr int32_t MSG_REPORT_FOLDER_FAILED = 84;  // the command line: a --report folder it cannot make; then the folder
constexpr int32_t MSG_NO_SUCH_PATH = 86;  // the command line: a PATH that names nothing; then the PATH
constexpr int32_t MSG_DISK_FULL = 88;  // a merged file could not be written as the disk is full; then the MB the file set needs and the path
constexpr int32_t MSG_HELP_INTRO = 90;  // --help: what the program does (lines with LF)
constexpr int32_t MSG_HELP_END = 92;  // --help: the streams and the exit statuses (lines with LF)
constexpr int32_t MSG_HELP_LANG = 94;  // --help: --lang ('\n' starts a line under the one before)
constexpr int32_t MSG_HELP_NO_SOURCE_COUNTS = 96;  // --help: --no-source-counts
constexpr int32_t MSG_HELP_QUIET = 98;  // --help: --quiet
constexpr int32_t MSG_HELP_REPORT = 100;  // --help: --report
constexpr int32_t MSG_HELP_ALIGN = 102;  // --help: --align
constexpr int32_t MSG_HELP_MEMORY = 104;  // --help: --memory
constexpr int32_t MSG_HELP_VERIFY = 106;  // --help: --verify
constexpr int32_t MSG_HELP_DISC = 108;  // --help: --disc
constexpr int32_t MSG_HELP_ALL = 110;  // --help: --all
constexpr int32_t MSG_HELP_HELP = 112;  // --help: --help
constexpr int32_t MSG_HELP_VERSION = 114;  // --help: --version
constexpr int32_t MSG_HELP_ACCURATERIP = 116;  // --help: --accuraterip
constexpr int32_t MSG_NOT_AR_RESPONSE = 118;  // the command line: a --accuraterip file that is not a whole response; then the file
constexpr int32_t MSG_AR_TRACKS_DIFFER = 120;  // the command line: the response's track count is not the names'; then both counts and the file
constexpr int32_t MSG_AR_OTHER_DISC = 122;  // the command line: the response's disc ids are not the disc's; then the file
constexpr int32_t MSG_NOT_CONFIRMED = 124;  // the command line: no reference confirms a merged file; then its name
constexpr int32_t MSG_HELP_LOG = 126;  // --help: --log
constexpr int32_t MSG_NOT_A_LOG = 128;  // the command line: a --log file that is no ripper's log; then the file
constexpr int32_t MSG_TOO_MANY_LOGS = 130;  // the command line: more --log files than it compares with; then the first left over
constexpr int32_t MSG_HELP_REPAIR = 132;  // --help: --repair
constexpr int32_t MSG_REPAIR_NEEDS_REFERENCE = 134;  // the command line: --repair without a response or a log to match
constexpr int32_t MSG_WORKSPACE_BUSY = 136;  // another process holds the work space's lock: a printf format of its id (Japanese places it here); then the work space and MSG_WORKSPACE_BUSY_TAIL
constexpr int32_t MSG_WORKSPACE_BUSY_TAIL = 138;  // after the work space of MSG_WORKSPACE_BUSY: a printf format of the holder's id (English places it here), ASCII
constexpr int32_t MSG_LOCK_REFUSED = 140;  // the lock file's name bears a link, a folder or another thing; then its path
constexpr int32_t MSG_FROM_UNREADABLE = 142;  // the command line: a --from file it cannot read; then the file
constexpr int32_t MSG_TOO_MANY_WORKSPACES = 144;  // the command line: more work spaces than a run holds; then the first left over
constexpr int32_t MSG_REPORT_NAMES_CLASH = 146;  // the command line: two work spaces of one name with --report; then the name
constexpr int32_t MSG_HELP_FROM = 148;  // --help: --from
constexpr int32_t MSG_HELP_JSON = 150;  // --help: --json

extern const char* const MessageTable[MESSAGE_TABLE_SIZE];

// The text of message in language (LANG_JAPANESE or LANG_ENGLISH); any other
// language index reads as Japanese, the program's default.
const char* MessageText(int32_t message, int32_t language);
