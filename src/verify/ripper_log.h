// A ripper's log of its own rip of a disc: which ripper wrote it, the
// disc's table of contents where it holds one, and per track the file it
// wrote and the checksums it printed for it. Read from the layouts of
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

enum LogKind : int32_t { LOG_EAC = 0, LOG_XLD = 1, LOG_WHIPPER = 2 };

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
};

struct RipperLog {
  LogKind kind;
  // The log's "Copy CRC" leaves null samples out (EAC's "Null samples used
  // in CRC calculations: No"): compare it with the CRC without them.
  bool crcWithoutNulls;
  bool hasToc;
  DiscToc toc;
  int32_t trackCount;  // tracks with a section of their own, in the log's order
  LogTrack tracks[DISC_MAX_TRACKS];
};

enum LogParseStatus : int32_t {
  LOG_PARSED = 0,
  LOG_NOT_A_LOG,  // none of the layouts, or no track in it
};

// Reads the size bytes of a log file into log.
LogParseStatus ParseRipperLog(const uint8_t* bytes, int64_t size, RipperLog* log);

// The base name of a file name: without its folder (either separator) and
// its last extension, into name (LOG_NAME_CAPACITY bytes).
void LogBaseName(const char* fileName, char* name);
