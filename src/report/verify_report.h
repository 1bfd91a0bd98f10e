// What --verify shows of one merged file: the lines after its result line
// and its rows of verify.csv, from the checksums of VerifyResult.
#pragma once

#include <cstdint>

#include "verify/accuraterip_response.h"
#include "verify/verify_pass.h"

// The rippers' logs a run compares with, at most.
constexpr int32_t VERIFY_MAX_LOGS = 8;
// A file's streams: the merged file (0), then each capture (k + 1).
constexpr int32_t VERIFY_STREAMS = MAX_SOURCES + 1;

// What one log says of a file's track: its copy CRC (the CRC without null
// samples where its CRCs leave them out) and its own AccurateRip sums, and
// whether each stream's equal all of them.
struct LogVerdict {
  const char* label;  // the log's file name, as the lines show it
  // -1: a reference for every stream; k: capture k's own log, compared with
  // that capture alone and no reference for the merged file.
  int32_t owner;
  bool hasTrack;      // the log has the track (and its copy CRC)
  uint32_t crc;
  bool matches[VERIFY_STREAMS];
};

// What the references the user gave say of each stream of a file: with an
// AccurateRip response, which of its records the stream's sums match at its
// own samples; with logs, each log's verdict.
// What --repair did with the merged file.
struct RepairVerdict {
  bool tried;             // it looked for a repair: no reference confirmed the vote's samples
  int32_t status;         // RepairStatus
  int64_t words;          // words changed (REPAIR_FOUND)
  int32_t stretches;      // stretches they lie in
  int64_t openPositions;  // REPAIR_TOO_MANY_OPEN: the words open
};

struct StreamVerdicts {
  bool response;     // a response was given
  bool accurateRip;  // ... and the file is CD audio
  ArMatch ar[VERIFY_STREAMS];
  int32_t arOffset[VERIFY_STREAMS];  // the read offset of the match (0: its own samples)
  int32_t logCount;
  LogVerdict logs[VERIFY_MAX_LOGS];
  RepairVerdict repair;  // of the merged stream
};

// Whether a log has something to say of stream: it has the track, and is a
// reference for every stream or the stream's own capture's log.
bool LogSpeaksOf(const LogVerdict& log, int32_t stream);

// The AccurateRip versions a match is of: "v1", "v2", "v1+v2", "" for none.
const char* ArVersionName(const ArMatch& match);

// True when a reference confirms stream (a record matches, or the CRC of a
// log that is no capture's own).
bool StreamConfirmed(const StreamVerdicts& verdicts, int32_t stream);

// Room for the lines of one file set (26 captures and the merged file).
constexpr int32_t VERIFY_TEXT_CAPACITY = 8192;
// Room for the rows of one file set, name included.
constexpr int32_t VERIFY_ROWS_CAPACITY = 16384;

// "first", "middle", "last", "only", or "" for TRACK_NOT_CD.
const char* TrackPositionName(TrackPosition position);

// The lines printed after the result line, each with its LF:
//   "  track middle" (or "  track none, not CD audio: CRCs only")
//   "  merged  CRC32 1A2B3C4D  W/O NULL 5E6F7A8B  AR v1 01234567  AR v2 89ABCDEF"
//   "  a       CRC32 ..." and so on per capture, each with, where it applies,
//   "  same samples as b" and "  partial: N of M sample bytes", with where
//   they start and why the rest is not in them. Hex digits upper case, 8 of them; AR
//   only for CD audio. Returns the length (0 when text is too small).
// With verdicts, a line per stream after them:
//   "  merged  AccurateRip v2 confidence 12 (2 records)  log rip.log matches",
//   "  c       AccurateRip v2 confidence 12 at offset +30",
//   "  b       AccurateRip none  log rip.log differs (log 3B6F1A2C)"
// (the AccurateRip part with a response, a log's part where it has the track).
int32_t FormatVerifyLines(const VerifyResult& result, TrackPosition position, const StreamVerdicts* verdicts,
                          char* text, int32_t capacity);

// The CSV's header line, with its line end.
extern const char* const VERIFY_CSV_HEADER;

// The rows of one file: merged, then each capture in letter order:
//   name,capture,crc32,crc32_no_zero,ar_v1,ar_v2,track,sample_bytes,covered,same_as,
//   ar_version,ar_confidence,ar_offset,log_crc,log_match,repaired_words
// name quoted where it holds a comma, quote or line end; ar_v1, ar_v2 and
// track empty when not CD audio; sample_bytes the bytes the checksums
// cover; covered "whole" or "partial"; same_as the letter of the lowest
// capture with the same samples, or empty; ar_version v1, v2, v1+v2 or
// empty (no match), ar_confidence the matching records' summed confidence
// (0 for none; empty without a response or CD audio), ar_offset 0 for a
// match at the stream's own samples, empty without one; log_crc the copy
// CRCs of the logs that have the track, space-separated in the order given,
// log_match yes when the stream matches one of them, no when none, empty
// without them; repaired_words the words --repair changed in the merged
// file (0 for none), empty on a capture's row. Returns the length (0 when rows is too small).
int32_t FormatVerifyRows(const char* name, const VerifyResult& result, TrackPosition position,
                         const StreamVerdicts* verdicts, char* rows, int32_t capacity);
