#include "verify/accuraterip_response.h"

namespace {

uint32_t Le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
         (static_cast<uint32_t>(at[3]) << 24);
}

void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

ArParseStatus ParseArResponse(const uint8_t* bytes, int64_t size, ArResponse* response) {
  response->trackCount = 0;
  response->recordCount = 0;
  if (size <= 0) return AR_NOT_A_CHAIN;
  int64_t at = 0;
  while (at < size) {
    const int32_t tracks = bytes[at];
    if (tracks < 1 || tracks > DISC_MAX_TRACKS || size - at < 13 + 9 * static_cast<int64_t>(tracks)) {
      return AR_NOT_A_CHAIN;
    }
    if (response->recordCount > 0 && tracks != response->trackCount) return AR_TRACKS_DIFFER;
    if (response->recordCount == AR_MAX_RECORDS) return AR_TOO_MANY_RECORDS;
    ArRecord& record = response->records[response->recordCount++];
    response->trackCount = tracks;
    record.id1 = Le32(bytes + at + 1);
    record.id2 = Le32(bytes + at + 5);
    record.cddb = Le32(bytes + at + 9);
    at += 13;
    for (int32_t k = 0; k < tracks; ++k, at += 9) {
      record.tracks[k] = ArTrackEntry{bytes[at], Le32(bytes + at + 1), Le32(bytes + at + 5)};
    }
  }
  return AR_PARSED;
}

int64_t FormatArResponse(const ArResponse& response, uint8_t* bytes, int64_t capacity) {
  const int32_t tracks = response.trackCount;
  if (tracks < 1 || tracks > DISC_MAX_TRACKS || response.recordCount < 1 || response.recordCount > AR_MAX_RECORDS) {
    return 0;
  }
  const int64_t recordBytes = 13 + 9 * static_cast<int64_t>(tracks);
  if (capacity < recordBytes * response.recordCount) return 0;
  uint8_t* at = bytes;
  for (int32_t r = 0; r < response.recordCount; ++r) {
    const ArRecord& record = response.records[r];
    at[0] = static_cast<uint8_t>(tracks);
    PutLe32(at + 1, record.id1);
    PutLe32(at + 5, record.id2);
    PutLe32(at + 9, record.cddb);
    at += 13;
    for (int32_t k = 0; k < tracks; ++k, at += 9) {
      const ArTrackEntry& entry = record.tracks[k];
      at[0] = entry.confidence;
      PutLe32(at + 1, entry.checksum);
      PutLe32(at + 5, entry.offsetChecksum);
    }
  }
  return at - bytes;
}

bool ArIdsDiffer(const ArResponse& response, const DiscIds& ids) {
  for (int32_t r = 0; r < response.recordCount; ++r) {
    const ArRecord& record = response.records[r];
    if (record.id1 != ids.id1 || record.id2 != ids.id2 || record.cddb != ids.cddb) return true;
  }
  return false;
}

ArMatch MatchArTrack(const ArResponse& response, int32_t track, uint32_t v1, uint32_t v2) {
  ArMatch match{false, false, 0, 0};
  if (track < 0 || track >= response.trackCount) return match;
  for (int32_t r = 0; r < response.recordCount; ++r) {
    const ArTrackEntry& entry = response.records[r].tracks[track];
    if (entry.confidence == 0) continue;
    const bool isV1 = entry.checksum == v1;
    const bool isV2 = entry.checksum == v2;
    if (!isV1 && !isV2) continue;
    match.v1 = match.v1 || isV1;
    match.v2 = match.v2 || isV2;
    match.confidence += entry.confidence;
    ++match.records;
  }
  return match;
}
