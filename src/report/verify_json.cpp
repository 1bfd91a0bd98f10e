/*
 * Writes one "verify" member into a JSON object the caller has already begun. WriteVerifyJson
 * passes the merged samples and then each capture through Stream, which adds Verdicts when there
 * are any, and puts the outcome of a repair last. Streams are indexed as in StreamVerdicts: 0 is
 * the merged file, k + 1 is capture k. Each object or array begun here must be closed by its own
 * JsonEnd, also on the branches that write fewer members.
 */
#include "report/verify_json.h"

#include <cinttypes>
#include <cstdio>

#include "verify/repair.h"

namespace {

// Written as a string of eight digits, zeros in front: 0x1A2B gives "00001A2B".
void Hex(JsonWriter& json, const char* key, uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08" PRIX32, value);
  JsonString(json, key, text);
}

void Verdicts(JsonWriter& json, const StreamVerdicts& verdicts, int32_t stream) {
  if (verdicts.accurateRip) {
    const ArMatch& match = verdicts.ar[stream];
    // Null says the response was asked and holds no match; without a response, or off CD audio,
    // the member is left out altogether.
    if (match.records == 0) {
      JsonNull(json, "accuraterip");
    } else {
      JsonBeginObject(json, "accuraterip");
      JsonString(json, "version", ArVersionName(match));
      JsonNumber(json, "confidence", match.confidence);
      JsonNumber(json, "records", match.records);
      JsonNumber(json, "offset", verdicts.arOffset[stream]);
      JsonEnd(json);
    }
  }
  JsonBeginArray(json, "logs");
  for (int32_t l = 0; l < verdicts.logCount; ++l) {
    const LogVerdict& log = verdicts.logs[l];
    if (!LogSpeaksOf(log, stream)) continue;
    JsonBeginObject(json, nullptr);
    JsonString(json, "log", log.label);
    Hex(json, "crc", log.crc);
    JsonBool(json, "matches", log.matches[stream]);
    JsonEnd(json);
  }
  JsonEnd(json);
}

void Stream(JsonWriter& json, const char* key, const StreamChecksums& stream, int32_t sameAs,
            const StreamVerdicts* verdicts, int32_t index) {
  const CopyChecksums& sums = stream.sums;
  JsonBeginObject(json, key);
  Hex(json, "crc32", sums.crc32);
  Hex(json, "crc32_no_zero", sums.crc32NoZero);
  if (sums.hasAccurateRip) {
    Hex(json, "ar_v1", sums.accurateRipV1);
    Hex(json, "ar_v2", sums.accurateRipV2);
  } else {
    JsonNull(json, "ar_v1");
    JsonNull(json, "ar_v2");
  }
  JsonNumber(json, "sample_bytes", sums.bytes);
  JsonString(json, "covered", CoversWhole(stream) ? "whole" : "partial");
  // For sameAs -1 this holds the character before 'a', which is not written: the next line passes
  // null instead.
  const char letter[2] = {static_cast<char>('a' + sameAs), 0};
  JsonString(json, "same_as", sameAs >= 0 ? letter : nullptr);
  if (verdicts != nullptr) Verdicts(json, *verdicts, index);
  JsonEnd(json);
}

const char* RepairStatusName(int32_t status) {
  switch (status) {
    case REPAIR_FOUND: return "repaired";
    case REPAIR_NO_REFERENCE: return "no_reference";
    case REPAIR_TOO_MANY_DIFFERENCES: return "too_many_differences";
    case REPAIR_TOO_MANY_OPEN: return "too_many_open";
    case REPAIR_AMBIGUOUS: return "ambiguous";
    // Also the status of a repair that was undone because the whole file's sums did not confirm
    // it.
    default: return "no_match";
  }
}

}  // namespace

void WriteVerifyJson(JsonWriter& json, const VerifyResult& result, TrackPosition position,
                     const StreamVerdicts* verdicts) {
  JsonBeginObject(json, "verify");
  JsonString(json, "track", position == TRACK_NOT_CD ? nullptr : TrackPositionName(position));
  JsonBeginObject(json, "streams");
  Stream(json, "merged", result.merged, -1, verdicts, 0);
  for (int32_t k = 0; k < result.sourceCount; ++k) {
    const char letter[2] = {static_cast<char>('a' + k), 0};
    // A capture that is the first of its group names itself in sameAs, which becomes -1 here: with
    // sameAs {0, 1, 0}, a and b get null and c gets "a".
    Stream(json, letter, result.sources[k], result.sameAs[k] == k ? -1 : result.sameAs[k], verdicts, k + 1);
  }
  JsonEnd(json);
  if (verdicts != nullptr && verdicts->repair.tried) {
    const RepairVerdict& repair = verdicts->repair;
    JsonBeginObject(json, "repair");
    JsonString(json, "status", RepairStatusName(repair.status));
    if (repair.status == REPAIR_FOUND) {
      JsonNumber(json, "words", repair.words);
      JsonNumber(json, "stretches", repair.stretches);
    }
    if (repair.status == REPAIR_TOO_MANY_OPEN) JsonNumber(json, "open_positions", repair.openPositions);
    JsonEnd(json);
  }
  JsonEnd(json);
}
