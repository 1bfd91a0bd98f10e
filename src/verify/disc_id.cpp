#include "verify/disc_id.h"

#include <cinttypes>
#include <cstdio>

namespace {

int32_t DigitSum(int64_t value) {
  int32_t sum = 0;
  for (; value > 0; value /= 10) sum += static_cast<int32_t>(value % 10);
  return sum;
}

int32_t Fitted(int n, int32_t capacity) { return n > 0 && n < capacity ? n : 0; }

}  // namespace

bool TocOfTracks(const int64_t* trackSectors, int32_t count, DiscToc* toc) {
  if (count < 1 || count > DISC_MAX_TRACKS) return false;
  int64_t at = 0;
  for (int32_t k = 0; k < count; ++k) {
    if (trackSectors[k] <= 0) return false;
    toc->tracks[k] = DiscTrack{at, true};
    at += trackSectors[k];
  }
  toc->trackCount = count;
  toc->leadOut = at;
  return true;
}

DiscIds DiscIdsOf(const DiscToc& toc) {
  DiscIds ids{0, 0, 0, 0};
  uint64_t id1 = 0;
  uint64_t id2 = 0;
  int64_t digits = 0;
  for (int32_t k = 0; k < toc.trackCount; ++k) {
    const DiscTrack& track = toc.tracks[k];
    digits += DigitSum((track.start + CD_LEAD_IN_SECTORS) / CD_SECTORS_PER_SECOND);
    if (!track.audio) continue;
    ++ids.audioTracks;
    id1 += static_cast<uint64_t>(track.start);
    id2 += static_cast<uint64_t>(track.start > 0 ? track.start : 1) * static_cast<uint64_t>(ids.audioTracks);
  }
  const int64_t leadOut = toc.leadOut;
  id1 += static_cast<uint64_t>(leadOut);
  id2 += static_cast<uint64_t>(leadOut > 0 ? leadOut : 1) * static_cast<uint64_t>(ids.audioTracks + 1);
  ids.id1 = static_cast<uint32_t>(id1);
  ids.id2 = static_cast<uint32_t>(id2);
  const int64_t seconds = leadOut / CD_SECTORS_PER_SECOND - toc.tracks[0].start / CD_SECTORS_PER_SECOND;
  ids.cddb = (static_cast<uint32_t>(digits % 255) << 24) | ((static_cast<uint32_t>(seconds) & 0xFFFF) << 8) |
             static_cast<uint32_t>(toc.trackCount & 0xFF);
  return ids;
}

int32_t FormatResponseName(const DiscIds& ids, char* text, int32_t capacity) {
  return Fitted(std::snprintf(text, static_cast<size_t>(capacity), "dBAR-%03" PRId32 "-%08" PRIx32 "-%08" PRIx32
                              "-%08" PRIx32 ".bin", ids.audioTracks, ids.id1, ids.id2, ids.cddb),
                capacity);
}

int32_t FormatResponsePath(const DiscIds& ids, char* text, int32_t capacity) {
  const char* const hex = "0123456789abcdef";
  const int n = std::snprintf(text, static_cast<size_t>(capacity), "accuraterip/%c/%c/%c/", hex[ids.id1 & 0xF],
                              hex[(ids.id1 >> 4) & 0xF], hex[(ids.id1 >> 8) & 0xF]);
  if (Fitted(n, capacity) == 0) return 0;
  const int32_t name = FormatResponseName(ids, text + n, capacity - n);
  return name > 0 ? n + name : 0;
}
