// The capture-offset check: is a capture the same recording as capture a,
// only shifted by some sample frames (a drive's read offset, a transfer that
// started late)? Such a capture disagrees almost everywhere and spoils the
// vote, though nothing is wrong with its samples.
#pragma once

#include <cstdint>

#include "engine/merge.h"
#include "engine/wav_layout.h"
#include "platform/platform.h"

// Shifts tried: -SHIFT_SEARCH_FRAMES .. SHIFT_SEARCH_FRAMES sample frames.
constexpr int32_t SHIFT_SEARCH_FRAMES = 4096;
// The stretch of capture a compared: at most this many bytes (4,096 frames
// of 16-bit stereo), whole frames.
constexpr int32_t SHIFT_WINDOW_BYTES = 16384;
// A window shorter than this (a very short file) is not judged.
constexpr int32_t SHIFT_MIN_WINDOW_BYTES = 512;
// Frames wider than this (more than eight 16-bit channels) are not checked.
constexpr int32_t SHIFT_MAX_FRAME_BYTES = 16;
// What a capture's stretch can hold: the window and the search on both sides.
constexpr int32_t SHIFT_SPAN_CAPACITY =
    SHIFT_WINDOW_BYTES + 2 * SHIFT_SEARCH_FRAMES * SHIFT_MAX_FRAME_BYTES;

// Agreement is the share of compared 16-bit words that are equal, in per
// mille: equality is what the vote counts. A capture is shifted when it
// agrees with a at some non-zero shift in SHIFT_FOUND_PERMILLE or more of
// the words, and at zero shift in fewer than SHIFT_IN_PLACE_PERMILLE (a
// capture at or above that is in place, and not searched).
constexpr int32_t SHIFT_FOUND_PERMILLE = 900;
constexpr int32_t SHIFT_IN_PLACE_PERMILLE = 500;

struct ShiftResult {
  bool checked;          // a window with signal was compared
  bool found;            // the capture is shifted by shiftFrames
  int32_t shiftFrames;   // > 0: its samples come that many frames late
  int32_t zeroPermille;  // agreement at zero shift
  int32_t bestPermille;  // agreement at shiftFrames, when found
};

// One capture's bytes against capture a's window.
struct ShiftProbe {
  const uint8_t* window;  // capture a's samples from some byte position p on
  int32_t windowBytes;
  const uint8_t* span;    // the capture's samples from byte p - spanLead on
  int32_t spanBytes;      // fewer where the capture ends
  int32_t spanLead;       // 0 to SHIFT_SEARCH_FRAMES * frameBytes
  int32_t frameBytes;     // bytes of one frame, 1 to SHIFT_MAX_FRAME_BYTES
};

// The agreement of the probe at shift frames: window byte i against span
// byte i + spanLead + shift * frameBytes, over the words both hold. -1 when
// they share fewer than half the window's words.
int32_t ShiftAgreement(const ShiftProbe& probe, int32_t shiftFrames);

// Searches every shift of the probe as the constants above say. Of equally
// good shifts the smaller one wins, and of two as small the positive.
// Deterministic; reads only the probe's bytes.
ShiftResult FindShift(const ShiftProbe& probe);

// True when bytes hold signal rather than digital silence or a constant:
// at least three quarters of the words differ from the word a frame earlier.
bool HasSignal(const uint8_t* bytes, int32_t count, int32_t frameBytes);

// Bytes of one frame of a capture: the format's block align where it has
// one, else 2 (the samples taken as one 16-bit channel).
int32_t FrameBytesOf(const WavLayout& layout);

// Checks sources 1 .. sourceCount-1 against source 0, whose layouts are
// given (FindSamples): takes a window with signal from source 0 (tried at
// the middle of its samples, then the quarters, the eighths and the
// sixteenths), reads that stretch of every other source with the search
// room on both sides, and searches it. results[0] is never checked. Reads
// at most 15 windows of source 0 and one stretch of each other source;
// leaves read positions unspecified. Not reentrant: fixed buffers.
void CheckCaptureShifts(PlatformFile* const* sources, int32_t sourceCount, const WavLayout* layouts,
                        ShiftResult* results);
