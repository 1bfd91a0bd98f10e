/*
 * Turns the checksums and reference verdicts of one merged file into text, once as lines to read
 * and once as CSV rows. Both forms are built in the caller's buffer by small helpers that append
 * at a shared cursor, used, and pass a false result upward as soon as a piece does not fit. The
 * public formatters then empty the buffer and return 0, so a caller gets the whole text or none of
 * it. Verdict arrays are indexed by stream: 0 is the merged file and k + 1 is capture k, while the
 * arrays of VerifyResult are indexed by k itself.
 */
#include "report/verify_report.h"

#include <cinttypes>
#include <cstdio>

#include "verify/repair.h"

namespace {

// Appends printf output to text[*used .. capacity); false when it did not fit.
template <typename... Args>
bool Put(char* text, int32_t capacity, int32_t* used, const char* format, Args... args) {
  // Keeps the remaining size positive for the cast below: a zero or negative capacity ends here,
  // before a negative difference could become a huge size_t.
  if (*used >= capacity) return false;
  const int n = std::snprintf(text + *used, static_cast<size_t>(capacity - *used), format, args...);
  // snprintf returns the length it wanted, without the terminator, so n equal to the room left is
  // already a cut text. With capacity 10 and used 6, three characters fit and four do not. On
  // failure used stays where it was, though a cut piece may lie behind it.
  if (n < 0 || n >= capacity - *used) return false;
  *used += n;
  return true;
}

bool PutSums(char* text, int32_t capacity, int32_t* used, const CopyChecksums& sums) {
  if (!Put(text, capacity, used, "CRC32 %08" PRIX32 "  W/O NULL %08" PRIX32, sums.crc32, sums.crc32NoZero)) {
    return false;
  }
  // Sums without AccurateRip values are a complete result, not a failure, so the line goes on
  // after the CRCs.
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
  // Bytes read in pieces form no single stretch, so the start and end worked out below would not
  // describe them; this case returns first.
  if (!stream.inOrder) {
    return Put(text, capacity, used, ", read in pieces: parts were left out of the vote (a gap, a change of its shift part way, a suspect stretch of its own log)");
  }
  if (stream.firstByte > 0 && !Put(text, capacity, used, ", from byte %" PRId64 " (read from its shift on)", stream.firstByte)) {
    return false;
  }
  // The covered stretch ends at firstByte + bytes. Of 1000 sample bytes, 700 from byte 100 on end
  // at 800, so the early end is told; 900 from byte 100 reach 1000 and only the start is. The
  // semicolon joins this to the start clause when there is one.
  if (stream.firstByte + stream.sums.bytes < stream.sampleBytes) {
    return Put(text, capacity, used, "%s the vote ended before its end", stream.firstByte > 0 ? ";" : ",");
  }
  return true;
}

// name as a CSV field.
bool PutName(char* text, int32_t capacity, int32_t* used, const char* name) {
  bool quote = false;
  // The whole name is scanned before anything is written, because the opening quote has to come
  // first.
  for (const char* c = name; *c != 0; ++c) quote = quote || *c == ',' || *c == '"' || *c == '\n' || *c == '\r';
  if (quote && !Put(text, capacity, used, "\"")) return false;
  for (const char* c = name; *c != 0; ++c) {
    // A quote inside the field is doubled, so a"b,c becomes "a""b,c". The name goes through %c one
    // character at a time, which keeps a percent sign in it from being read as a format.
    if (*c == '"' && !Put(text, capacity, used, "\"")) return false;
    if (!Put(text, capacity, used, "%c", *c)) return false;
  }
  return !quote || Put(text, capacity, used, "\"");
}

// "  merged  AccurateRip v2 confidence 12 (2 records)  log rip.log matches".
bool PutVerdictLine(char* text, int32_t capacity, int32_t* used, const char* label, const StreamVerdicts& verdicts,
                    int32_t stream) {
  // A response alone is enough for a line, even when no record matches: it then reads "AccurateRip
  // none".
  bool anything = verdicts.response;
  for (int32_t l = 0; l < verdicts.logCount; ++l) anything = anything || LogSpeaksOf(verdicts.logs[l], stream);
  if (!anything) return true;  // no line for a stream nothing speaks of
  // Padding the label to 8 lines the verdicts up under the checksum lines, and leaves two spaces
  // after "merged". That is why gap starts out empty and becomes two spaces only once a part has
  // been written.
  if (!Put(text, capacity, used, "  %-8s", label)) return false;
  const char* gap = "";
  if (verdicts.response) {
    const ArMatch& match = verdicts.ar[stream];
    if (match.records == 0) {
      if (!Put(text, capacity, used, "AccurateRip none")) return false;
    } else if (!Put(text, capacity, used, "AccurateRip %s confidence %" PRId32, ArVersionName(match), match.confidence) ||
               (match.records > 1 && !Put(text, capacity, used, " (%" PRId32 " records)", match.records)) ||
               (verdicts.arOffset[stream] != 0 &&
                !Put(text, capacity, used, " at offset %+" PRId32, verdicts.arOffset[stream]))) {
      return false;
    }
    gap = "  ";
  }
  for (int32_t l = 0; l < verdicts.logCount; ++l) {
    const LogVerdict& log = verdicts.logs[l];
    // Skips a capture's own log for the merged stream and for the other captures.
    if (!LogSpeaksOf(log, stream)) continue;
    const bool fits = log.matches[stream]
                          ? Put(text, capacity, used, "%slog %s matches", gap, log.label)
                          : Put(text, capacity, used, "%slog %s differs (log %08" PRIX32 ")", gap, log.label, log.crc);
    if (!fits) return false;
    gap = "  ";
  }
  return Put(text, capacity, used, "\n");
}

// "  repaired: 37 words in 3 stretches, now matches AccurateRip v2
// (confidence 12)", or "  not repaired: " and why, after the merged
// stream's verdict line; nothing where no repair was looked for.
bool PutRepairLine(char* text, int32_t capacity, int32_t* used, const StreamVerdicts& verdicts) {
  const RepairVerdict& repair = verdicts.repair;
  // Only REPAIR_FOUND leaves the switch below; the other statuses return their own line there, and
  // one without a case reads as no combination matching.
  if (!repair.tried) return true;
  switch (repair.status) {
    case REPAIR_FOUND: break;
    case REPAIR_NO_REFERENCE: return Put(text, capacity, used, "  not repaired: no reference for the track\n");
    case REPAIR_TOO_MANY_DIFFERENCES: return Put(text, capacity, used, "  not repaired: too many differences\n");
    case REPAIR_TOO_MANY_OPEN:
      return Put(text, capacity, used, "  not repaired: too many open positions (%" PRId64 ")\n", repair.openPositions);
    case REPAIR_AMBIGUOUS:
      return Put(text, capacity, used, "  not repaired: more than one combination matches\n");
    default: return Put(text, capacity, used, "  not repaired: no combination matches\n");
  }
  if (!Put(text, capacity, used, "  repaired: %" PRId64 " word%s in %" PRId32 " stretch%s, now matches", repair.words,
           repair.words == 1 ? "" : "s", repair.stretches, repair.stretches == 1 ? "" : "es")) {
    return false;
  }
  const char* join = " ";
  // What the merged file "now matches" is read from stream 0 of the verdicts, so these must have
  // been taken from the repaired samples before the call.
  const ArMatch& match = verdicts.ar[0];
  if (match.records > 0) {
    if (!Put(text, capacity, used, " AccurateRip %s (confidence %" PRId32 ")", ArVersionName(match), match.confidence)) {
      return false;
    }
    join = " and ";
  }
  for (int32_t l = 0; l < verdicts.logCount; ++l) {
    const LogVerdict& log = verdicts.logs[l];
    // A capture's own log is no reference for the merged file, so it is not named even if its CRC
    // is equal. The first match follows a space and later ones " and ", as in "AccurateRip v2
    // (confidence 12) and log rip.log".
    if (log.owner >= 0 || !log.hasTrack || !log.matches[0]) continue;
    if (!Put(text, capacity, used, "%slog %s", join, log.label)) return false;
    join = " and ";
  }
  return Put(text, capacity, used, "\n");
}

// The reference columns of a row: ar_version, ar_confidence, ar_offset,
// log_crc, log_match.
bool PutVerdictColumns(char* text, int32_t capacity, int32_t* used, const StreamVerdicts* verdicts, int32_t stream) {
  // Each column brings its own leading comma, so five commas are five empty columns. Every path
  // through this function has to write exactly five, or the repaired_words column after them
  // shifts.
  if (verdicts == nullptr) return Put(text, capacity, used, ",,,,,");
  const ArMatch& match = verdicts->ar[stream];
  // This tests accurateRip, where PutVerdictLine tests response: with a response but no CD audio
  // the three columns stay empty, while CD audio without a match gets confidence 0.
  const bool fits = !verdicts->accurateRip ? Put(text, capacity, used, ",,,")
                    : match.records == 0   ? Put(text, capacity, used, ",,0,")
                                           : Put(text, capacity, used, ",%s,%" PRId32 ",%" PRId32, ArVersionName(match),
                                                 match.confidence, verdicts->arOffset[stream]);
  if (!fits || !Put(text, capacity, used, ",")) return false;
  bool any = false;
  bool matched = false;
  for (int32_t l = 0; l < verdicts->logCount; ++l) {
    const LogVerdict& log = verdicts->logs[l];
    if (!LogSpeaksOf(log, stream)) continue;
    if (!Put(text, capacity, used, any ? " %08" PRIX32 : "%08" PRIX32, log.crc)) return false;
    any = true;
    // One matching log is enough for yes, even when others listed in log_crc differ.
    matched = matched || log.matches[stream];
  }
  return Put(text, capacity, used, ",%s", !any ? "" : matched ? "yes" : "no");
}

// Writes one row in the column order of VERIFY_CSV_HEADER; a column added here has to be added
// there at the same place.
bool PutRow(char* text, int32_t capacity, int32_t* used, const char* name, const char* capture,
            const StreamChecksums& stream, TrackPosition position, const char* sameAs, const StreamVerdicts* verdicts,
            int32_t streamIndex) {
  const CopyChecksums& sums = stream.sums;
  if (!PutName(text, capacity, used, name) ||
      !Put(text, capacity, used, ",%s,%08" PRIX32 ",%08" PRIX32 ",", capture, sums.crc32, sums.crc32NoZero)) {
    return false;
  }
  if (sums.hasAccurateRip &&
      !Put(text, capacity, used, "%08" PRIX32 ",%08" PRIX32, sums.accurateRipV1, sums.accurateRipV2)) {
    return false;
  }
  // This comma and the one that ended the CRC columns leave ar_v1 and ar_v2 empty while keeping
  // their places.
  if (!sums.hasAccurateRip && !Put(text, capacity, used, ",")) return false;
  // Words count only for a repair that was found; a failed search, or no verdicts at all, gives 0
  // on the merged row.
  const int64_t repaired = verdicts != nullptr && verdicts->repair.status == REPAIR_FOUND ? verdicts->repair.words : 0;
  return Put(text, capacity, used, ",%s,%" PRId64 ",%s,%s", TrackPositionName(position), sums.bytes,
             CoversWhole(stream) ? "whole" : "partial", sameAs) &&
         PutVerdictColumns(text, capacity, used, verdicts, streamIndex) &&
         (streamIndex != 0 || Put(text, capacity, used, ",%" PRId64, repaired)) &&
         (streamIndex == 0 || Put(text, capacity, used, ",")) && Put(text, capacity, used, "\n");
}

}  // namespace

// Owner k belongs to stream k + 1, so the log of capture c (owner 2) speaks of stream 3 alone. No
// owner maps to stream 0.
bool LogSpeaksOf(const LogVerdict& log, int32_t stream) {
  return log.hasTrack && (log.owner < 0 || log.owner + 1 == stream);
}

const char* ArVersionName(const ArMatch& match) {
  return match.v1 && match.v2 ? "v1+v2" : match.v1 ? "v1" : match.v2 ? "v2" : "";
}

const char* TrackPositionName(TrackPosition position) {
  switch (position) {
    case TRACK_FIRST: return "first";
    case TRACK_MIDDLE: return "middle";
    case TRACK_LAST: return "last";
    case TRACK_ONLY: return "only";
    default: return "";
  }
}

// Stricter than LogSpeaksOf: a capture's own log does not confirm even that capture, so its line
// can say "matches" while this returns false. A record matched at another read offset does count.
bool StreamConfirmed(const StreamVerdicts& verdicts, int32_t stream) {
  if (verdicts.ar[stream].records > 0) return true;
  for (int32_t l = 0; l < verdicts.logCount; ++l) {
    const LogVerdict& log = verdicts.logs[l];
    if (log.owner < 0 && log.hasTrack && log.matches[stream]) return true;
  }
  return false;
}

int32_t FormatVerifyLines(const VerifyResult& result, TrackPosition position, const StreamVerdicts* verdicts,
                          char* text, int32_t capacity) {
  int32_t used = 0;
  bool fits = position == TRACK_NOT_CD ? Put(text, capacity, &used, "  track none, not CD audio: CRCs only\n")
                                       : Put(text, capacity, &used, "  track %s\n", TrackPositionName(position));
  fits = fits && Put(text, capacity, &used, "  merged  ") && PutSums(text, capacity, &used, result.merged.sums) &&
         PutCoverage(text, capacity, &used, result.merged) && Put(text, capacity, &used, "\n");
  for (int32_t k = 0; fits && k < result.sourceCount; ++k) {
    const StreamChecksums& stream = result.sources[k];
    // A capture whose sameAs is itself has no duplicate to name. If a and c are equal, sameAs[2]
    // is 0 and only c's line says "same samples as a".
    fits = Put(text, capacity, &used, "  %c       ", 'a' + k) && PutSums(text, capacity, &used, stream.sums) &&
           (result.sameAs[k] == k || Put(text, capacity, &used, "  same samples as %c", 'a' + result.sameAs[k])) &&
           PutCoverage(text, capacity, &used, stream) && Put(text, capacity, &used, "\n");
  }
  // Without verdicts the text ends after the checksum lines. With them, the repair line follows
  // the merged verdict and comes before the captures' verdicts.
  if (verdicts != nullptr) {
    fits = fits && PutVerdictLine(text, capacity, &used, "merged", *verdicts, 0) &&
           PutRepairLine(text, capacity, &used, *verdicts);
    for (int32_t k = 0; fits && k < result.sourceCount; ++k) {
      const char label[2] = {static_cast<char>('a' + k), 0};
      fits = PutVerdictLine(text, capacity, &used, label, *verdicts, k + 1);
    }
  }
  // Drops whatever was already written, so cut lines are not shown; with a capacity of 0 there is
  // no byte to clear.
  if (!fits) {
    if (capacity > 0) text[0] = 0;
    return 0;
  }
  return used;
}

// Sixteen columns, matching what PutRow writes for the merged file and for a capture alike.
const char* const VERIFY_CSV_HEADER =
    "name,capture,crc32,crc32_no_zero,ar_v1,ar_v2,track,sample_bytes,covered,same_as,ar_version,ar_confidence,"
    "ar_offset,log_crc,log_match,repaired_words\n";

// The header is not among these rows. Null verdicts leave the five reference columns empty, yet
// the merged row still ends in 0 repaired words.
int32_t FormatVerifyRows(const char* name, const VerifyResult& result, TrackPosition position,
                         const StreamVerdicts* verdicts, char* rows, int32_t capacity) {
  int32_t used = 0;
  bool fits = PutRow(rows, capacity, &used, name, "merged", result.merged, position, "", verdicts, 0);
  for (int32_t k = 0; fits && k < result.sourceCount; ++k) {
    const char letter[2] = {static_cast<char>('a' + k), 0};
    // Built for every capture but passed on only when it names another one, so a capture without a
    // lower twin has an empty same_as.
    const char same[2] = {static_cast<char>('a' + result.sameAs[k]), 0};
    fits = PutRow(rows, capacity, &used, name, letter, result.sources[k], position, result.sameAs[k] == k ? "" : same,
                  verdicts, k + 1);
  }
  if (!fits) {
    if (capacity > 0) rows[0] = 0;
    return 0;
  }
  return used;
}
