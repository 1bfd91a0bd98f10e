// A track that no AccurateRip record holds at its own samples, looked for at
// the read offsets a drive may have read it at: within AR_MAX_OFFSET frames
// either way. Each record gives an offset-finding checksum of its track (the
// v1 sum, weights 1 to 588, over the 588 frames from frame 450 * 588); an
// offset whose window gives one is confirmed only by the track checksum of
// the track as read from there.
#pragma once

#include <cstdint>

#include "verify/accuraterip_response.h"
#include "verify/verify_checksums.h"

constexpr int32_t AR_MAX_OFFSET = 5 * 588 - 1;  // 2,939 frames
constexpr int64_t AR_OFFSET_WINDOW_START = 450 * 588;
constexpr int32_t AR_OFFSET_WINDOW_FRAMES = 588;

// Fills frames[0 .. count) with the track's frames from frame from on
// (relative to its start; below 0 and past its end come from the tracks
// beside it, or are 0 past the disc's edges). False when they cannot be read.
using TrackFrameReader = bool (*)(int64_t from, int32_t count, uint32_t* frames, void* context);

struct ArOffsetMatch {
  bool found;
  // +k: the stream holds the track as read from k frames after its start in
  // the disc (as a read-offset correction of +k reads it): the pressing's
  // track is the stream's frames from -k on.
  int32_t offset;
  ArMatch match;
};

// The offset, nearest to 0 first, at which the track (trackFrames frames at
// position on its disc) matches a record of track (0-based). Reads the
// offset window once and, per offset a record's offset checksum points at,
// the track once more.
ArOffsetMatch FindArOffset(const ArResponse& response, int32_t track, TrackPosition position, int64_t trackFrames,
                           TrackFrameReader read, void* context);
