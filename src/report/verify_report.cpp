#include "report/verify_report.h"

#include <cinttypes>
#include <cstdio>

namespace {

// Appends printf output to text[*used .. capacity); false when it did not fit.
template <typename... Args>
bool Put(char* text, int32_t capacity, int32_t* used, const char* format, Args... args) {
  if (*used >= capacity) return false;
  const int n = std::snprintf(text + *used, static_cast<size_t>(capacity - *used), format, args...);
  if (n < 0 || n >= capacity - *used) return false;
  *used += n;
  return true;
}

bool PutSums(char* text, int32_t capacity, int32_t* used, const CopyChecksums& sums) {
  if (!Put(text, capacity, used, "CRC32 %08" PRIX32 "  W/O NULL %08" PRIX32, sums.crc32, sums.crc32NoZero)) {
    return false;
  }
  if (!sums.hasAccurateRip) return true;
  return Put(text, capacity, used, "  AR v1 %08" PRIX32 "  AR v2 %08" PRIX32, sums.accurateRipV1,
             sums.accurateRipV2);
}

// Which part of the stream the checksums cover, and why the rest is not in
// them: the vote reads a capture from its shift on, left parts of it out
// (a gap it lacks, a change of its shift part way), or ended before it.
bool PutCoverage(char* text, int32_t capacity, int32_t* used, const StreamChecksums& stream) {
  if (CoversWhole(stream)) return true;
  if (!Put(text, capacity, used, "  partial: %" PRId64 " of %" PRId64 " sample bytes", stream.sums.bytes,
           stream.sampleBytes)) {
    return false;
  }
  if (!stream.inOrder) {
    return Put(text, capacity, used, ", read in pieces: parts were left out of the vote (a gap, or its shift changes part way)");
  }
  if (stream.firstByte > 0 && !Put(text, capacity, used, ", from byte %" PRId64 " (read from its shift on)", stream.firstByte)) {
    return false;
  }
  if (stream.firstByte + stream.sums.bytes < stream.sampleBytes) {
    return Put(text, capacity, used, "%s the vote ended before its end", stream.firstByte > 0 ? ";" : ",");
  }
  return true;
}

// name as a CSV field.
bool PutName(char* text, int32_t capacity, int32_t* used, const char* name) {
  bool quote = false;
  for (const char* c = name; *c != 0; ++c) quote = quote || *c == ',' || *c == '"' || *c == '\n' || *c == '\r';
  if (quote && !Put(text, capacity, used, "\"")) return false;
  for (const char* c = name; *c != 0; ++c) {
    if (*c == '"' && !Put(text, capacity, used, "\"")) return false;
    if (!Put(text, capacity, used, "%c", *c)) return false;
  }
  return !quote || Put(text, capacity, used, "\"");
}

const char* VersionName(const ArMatch& match) { return match.v1 && match.v2 ? "v1+v2" : match.v1 ? "v1" : match.v2 ? "v2" : ""; }

// "  merged  AccurateRip v2 confidence 12 (2 records)", or "... none".
bool PutArLine(char* text, int32_t capacity, int32_t* used, const char* label, const ArMatch& match) {
  if (!Confirmed(match)) return Put(text, capacity, used, "  %-8sAccurateRip none\n", label);
  if (!Put(text, capacity, used, "  %-8sAccurateRip %s confidence %" PRId32, label, VersionName(match),
           match.confidence)) {
    return false;
  }
  if (match.records > 1 && !Put(text, capacity, used, " (%" PRId32 " records)", match.records)) return false;
  return Put(text, capacity, used, "\n");
}

// The reference columns of a row: ar_version, ar_confidence, ar_offset.
bool PutVerdictColumns(char* text, int32_t capacity, int32_t* used, const StreamVerdicts* verdicts,
                       const ArMatch& match) {
  if (verdicts == nullptr || !verdicts->accurateRip) return Put(text, capacity, used, ",,,");
  if (!Confirmed(match)) return Put(text, capacity, used, ",,0,");
  return Put(text, capacity, used, ",%s,%" PRId32 ",0", VersionName(match), match.confidence);
}

bool PutRow(char* text, int32_t capacity, int32_t* used, const char* name, const char* capture,
            const StreamChecksums& stream, TrackPosition position, const char* sameAs, const StreamVerdicts* verdicts,
            const ArMatch& match) {
  const CopyChecksums& sums = stream.sums;
  if (!PutName(text, capacity, used, name) ||
      !Put(text, capacity, used, ",%s,%08" PRIX32 ",%08" PRIX32 ",", capture, sums.crc32, sums.crc32NoZero)) {
    return false;
  }
  if (sums.hasAccurateRip &&
      !Put(text, capacity, used, "%08" PRIX32 ",%08" PRIX32, sums.accurateRipV1, sums.accurateRipV2)) {
    return false;
  }
  if (!sums.hasAccurateRip && !Put(text, capacity, used, ",")) return false;
  return Put(text, capacity, used, ",%s,%" PRId64 ",%s,%s", TrackPositionName(position), sums.bytes,
             CoversWhole(stream) ? "whole" : "partial", sameAs) &&
         PutVerdictColumns(text, capacity, used, verdicts, match) && Put(text, capacity, used, "\n");
}

}  // namespace

const char* TrackPositionName(TrackPosition position) {
  switch (position) {
    case TRACK_FIRST: return "first";
    case TRACK_MIDDLE: return "middle";
    case TRACK_LAST: return "last";
    case TRACK_ONLY: return "only";
    default: return "";
  }
}

bool Confirmed(const ArMatch& match) { return match.records > 0; }

int32_t FormatVerifyLines(const VerifyResult& result, TrackPosition position, const StreamVerdicts* verdicts,
                          char* text, int32_t capacity) {
  int32_t used = 0;
  bool fits = position == TRACK_NOT_CD ? Put(text, capacity, &used, "  track none, not CD audio: CRCs only\n")
                                       : Put(text, capacity, &used, "  track %s\n", TrackPositionName(position));
  fits = fits && Put(text, capacity, &used, "  merged  ") && PutSums(text, capacity, &used, result.merged.sums) &&
         PutCoverage(text, capacity, &used, result.merged) && Put(text, capacity, &used, "\n");
  for (int32_t k = 0; fits && k < result.sourceCount; ++k) {
    const StreamChecksums& stream = result.sources[k];
    fits = Put(text, capacity, &used, "  %c       ", 'a' + k) && PutSums(text, capacity, &used, stream.sums) &&
           (result.sameAs[k] == k || Put(text, capacity, &used, "  same samples as %c", 'a' + result.sameAs[k])) &&
           PutCoverage(text, capacity, &used, stream) && Put(text, capacity, &used, "\n");
  }
  if (verdicts != nullptr) {
    fits = fits && PutArLine(text, capacity, &used, "merged", verdicts->merged);
    for (int32_t k = 0; fits && k < result.sourceCount; ++k) {
      const char label[2] = {static_cast<char>('a' + k), 0};
      fits = PutArLine(text, capacity, &used, label, verdicts->sources[k]);
    }
  }
  if (!fits) {
    if (capacity > 0) text[0] = 0;
    return 0;
  }
  return used;
}

const char* const VERIFY_CSV_HEADER =
    "name,capture,crc32,crc32_no_zero,ar_v1,ar_v2,track,sample_bytes,covered,same_as,ar_version,ar_confidence,"
    "ar_offset\n";

int32_t FormatVerifyRows(const char* name, const VerifyResult& result, TrackPosition position,
                         const StreamVerdicts* verdicts, char* rows, int32_t capacity) {
  const ArMatch none{false, false, 0, 0};
  int32_t used = 0;
  bool fits = PutRow(rows, capacity, &used, name, "merged", result.merged, position, "", verdicts,
                     verdicts != nullptr ? verdicts->merged : none);
  for (int32_t k = 0; fits && k < result.sourceCount; ++k) {
    const char letter[2] = {static_cast<char>('a' + k), 0};
    const char same[2] = {static_cast<char>('a' + result.sameAs[k]), 0};
    fits = PutRow(rows, capacity, &used, name, letter, result.sources[k], position, result.sameAs[k] == k ? "" : same,
                  verdicts, verdicts != nullptr ? verdicts->sources[k] : none);
  }
  if (!fits) {
    if (capacity > 0) rows[0] = 0;
    return 0;
  }
  return used;
}
