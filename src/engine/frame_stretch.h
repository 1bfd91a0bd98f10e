// A stretch of a capture's own sample frames, counted from its first frame:
// the unit in which a capture's damage is known before any vote (a frame
// that failed to decode, a second its ripper's log names suspect).
#pragma once

#include <cstdint>

struct FrameStretch {
  int64_t firstFrame;
  int64_t frameCount;
};
