#include "verify/ar_offset.h"

#include <cstdlib>
#include <initializer_list>

namespace {

constexpr int32_t WINDOW_SPAN = AR_OFFSET_WINDOW_FRAMES + 2 * AR_MAX_OFFSET;
uint32_t Window[WINDOW_SPAN];
// The confirming pass reads the track in pieces of this many frames.
constexpr int32_t PIECE_FRAMES = 1 << 16;
uint32_t Piece[PIECE_FRAMES];
ChecksumStream Stream;

// The offset-finding sum of the window at every offset: sums[o + AR_MAX_OFFSET];
// and whether the window there holds a frame that is not silence (a silent
// window's sum, 0, points at no offset in particular: a short track's window
// past its end, a silent intro).
uint32_t Sums[2 * AR_MAX_OFFSET + 1];
bool Heard[2 * AR_MAX_OFFSET + 1];

void OffsetSums() {
  uint32_t sum = 0;
  uint32_t plain = 0;
  int32_t sounding = 0;  // frames of the window that are not 0
  for (int32_t i = 0; i < AR_OFFSET_WINDOW_FRAMES; ++i) {
    sum += static_cast<uint32_t>(i + 1) * Window[i];
    plain += Window[i];
    sounding += Window[i] != 0 ? 1 : 0;
  }
  Sums[0] = sum;
  Heard[0] = sounding > 0;
  for (int32_t o = 1; o <= 2 * AR_MAX_OFFSET; ++o) {
    // Every weight drops by one as the window moves on, the first frame leaves
    // at weight 0 and the new one comes at weight 588.
    const uint32_t entering = Window[o + AR_OFFSET_WINDOW_FRAMES - 1];
    sum = sum - plain + static_cast<uint32_t>(AR_OFFSET_WINDOW_FRAMES) * entering;
    plain = plain - Window[o - 1] + entering;
    sounding += (entering != 0 ? 1 : 0) - (Window[o - 1] != 0 ? 1 : 0);
    Sums[o] = sum;
    Heard[o] = sounding > 0;
  }
}

bool PointsAtOffset(const ArResponse& response, int32_t track, uint32_t sum) {
  for (int32_t r = 0; r < response.recordCount; ++r) {
    const ArTrackEntry& entry = response.records[r].tracks[track];
    if (entry.confidence > 0 && entry.offsetChecksum == sum) return true;
  }
  return false;
}

// The track's sums as read from frame offset on.
bool SumsAt(int32_t offset, TrackPosition position, int64_t trackFrames, TrackFrameReader read, void* context,
            CopyChecksums* sums) {
  StartChecksums(&Stream, trackFrames, position);
  for (int64_t at = 0; at < trackFrames; at += PIECE_FRAMES) {
    const int32_t count = trackFrames - at < PIECE_FRAMES ? static_cast<int32_t>(trackFrames - at) : PIECE_FRAMES;
    if (!read(offset + at, count, Piece, context)) return false;
    FeedChecksums(&Stream, reinterpret_cast<const uint8_t*>(Piece), 4 * static_cast<int64_t>(count));
  }
  *sums = FinishChecksums(Stream);
  return true;
}

}  // namespace

ArOffsetMatch FindArOffset(const ArResponse& response, int32_t track, TrackPosition position, int64_t trackFrames,
                           TrackFrameReader read, void* context) {
  ArOffsetMatch result{false, 0, ArMatch{false, false, 0, 0}};
  if (track < 0 || track >= response.trackCount || position == TRACK_NOT_CD) return result;
  if (!read(AR_OFFSET_WINDOW_START - AR_MAX_OFFSET, WINDOW_SPAN, Window, context)) return result;
  OffsetSums();
  // Nearest to 0 first: 0 itself is the track's own samples, looked at already.
  for (int32_t distance = 1; distance <= AR_MAX_OFFSET; ++distance) {
    for (const int32_t offset : {distance, -distance}) {
      const int32_t at = offset + AR_MAX_OFFSET;
      if (!Heard[at] || !PointsAtOffset(response, track, Sums[at])) continue;
      CopyChecksums sums;
      if (!SumsAt(offset, position, trackFrames, read, context, &sums)) return result;
      const ArMatch match = MatchArTrack(response, track, sums.accurateRipV1, sums.accurateRipV2);
      if (match.records == 0) continue;
      // The pressing's track starts at stream frame offset: the stream was
      // read from -offset frames after the track's start.
      return ArOffsetMatch{true, -offset, match};
    }
  }
  return result;
}
