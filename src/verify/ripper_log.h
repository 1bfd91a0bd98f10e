// A ripper's log of its own rip of a disc: which ripper wrote it, the
// disc's table of contents where it holds one, and per track the file it
// wrote, the checksums it printed for it and the positions where it read
// badly. Read from the layouts of
// Exact Audio Copy (UTF-16LE with a byte-order mark, or UTF-8; CUETools'
// logs in its layout too), X Lossless Decoder and whipper; a log in another
// language is read where its layout is the same.
#pragma once

#include <cstdint>

#include "verify/disc_id.h"

// The largest log read.
constexpr int32_t LOG_MAX_BYTES = 1 << 20;
// Room for a track's file name as the log gives it, without folder or
// extension.
constexpr int32_t LOG_NAME_CAPACITY = 512;
// Stretches a track's suspicious positions are kept in. A position that
// neither fits nor touches one of them joins the last, which then covers it
// and everything between: a badly read track is taken as bad all along
// rather than in part.
constexpr int32_t LOG_SUSPECT_CAPACITY = 64;
// CD audio's frames (one sample of each channel) per second and per sector:
// the unit of a log's positions.
constexpr int64_t LOG_FRAMES_PER_SECOND = 44100;
constexpr int64_t LOG_FRAMES_PER_SECTOR = 588;

enum LogKind : int32_t { LOG_EAC = 0, LOG_XLD = 1, LOG_WHIPPER = 2 };

// A stretch of a track's own frames that the log names suspect: exactly
// the second(s) or sector(s) it names, counted from the track's start (a
// range rip's from the range's).
struct LogStretch {
  int64_t firstFrame;
  int64_t frameCount;
  int32_t positions;  // the log's positions (lines, list entries) it joins
};

struct LogTrack {
  int32_t number;  // on the disc, from 1
  char baseName[LOG_NAME_CAPACITY];  // "" where the log names no file
  bool hasCopyCrc;
  uint32_t copyCrc;        // the CRC32 of the file as written
  bool hasCrcNoNulls;
  uint32_t crcNoNulls;     // XLD's "CRC32 hash (skip zero)"
  bool hasArV1;
  uint32_t arV1;           // the AccurateRip sums of the rip itself
  bool hasArV2;
  uint32_t arV2;
  // EAC's "Suspicious position h:mm:ss" (or "h:mm:ss - h:mm:ss"), XLD's
  // entries "(1) mm:ss:ff" (or "mm:ss:ff-mm:ss:ff") under its list of
  // suspicious or damaged sector positions: ascending, none touching
  // another (positions that do are one stretch).
  int32_t suspectCount;
  LogStretch suspects[LOG_SUSPECT_CAPACITY];
};

struct RipperLog {
  LogKind kind;
  // The log's "Copy CRC" leaves null samples out (EAC's "Null samples used
  // in CRC calculations: No"): compare it with the CRC without them.
  bool crcWithoutNulls;
  bool hasToc;
  DiscToc toc;
  // Tracks with a section of their own, in the log's order. An EAC log
  // without a track section (a range rip: its "Range status and errors")
  // has one track, numbered 1, of its range's section.
  int32_t trackCount;
  LogTrack tracks[DISC_MAX_TRACKS];
};

enum LogParseStatus : int32_t {
  LOG_PARSED = 0,
  LOG_NOT_A_LOG,  // none of the layouts, or no track in it
};

// Reads the size bytes of a log file into log.
LogParseStatus ParseRipperLog(const uint8_t* bytes, int64_t size, RipperLog* log);

// Adds stretch to table[0, count) (ascending, none touching another, at
// most capacity): where it touches one it joins it, their positions summed,
// and so do the ones it then touches; where it touches none and the table is
// full it joins the last, which then covers it and everything between.
// Returns the new count.
int32_t AddLogStretch(LogStretch* table, int32_t count, int32_t capacity, const LogStretch& stretch);

// The track of log that the file name of a run's file set stands for: the
// one of the same base name where the log names its files, else the one
// numbered fileIndex + 1 (the set's place among the run's names); null for
// none.
const LogTrack* LogTrackOfName(const RipperLog& log, const char* name, int32_t fileIndex);

// The base name of a file name: without its folder (either separator) and
// its last extension, into name (LOG_NAME_CAPACITY bytes).
void LogBaseName(const char* fileName, char* name);
