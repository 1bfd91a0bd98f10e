// The capture-offset check: is a capture the same recording as capture a,
// only shifted by some sample frames (a drive's read offset, a transfer that
// started late)? Such a capture disagrees almost everywhere and spoils the
// vote, though nothing is wrong with its samples.
//
// Capture a is probed in a few windows spread over its samples; each other
// capture is searched in each window on its own, and its shift is what most
// of the windows that could tell say. So a burst of damage in one window, a
// capture that ends early, or a channel of digital silence does not hide a
// shift that the rest of the file shows.
#pragma once

#include <cstdint>

#include "engine/merge.h"
#include "engine/wav_layout.h"
#include "platform/platform.h"

// Shifts tried: -SHIFT_SEARCH_FRAMES .. SHIFT_SEARCH_FRAMES sample frames.
constexpr int32_t SHIFT_SEARCH_FRAMES = 4096;
// Windows of capture a probed, centred on the odd sixteenths of its samples
// (1/16, 3/16 ... 15/16); in a short file a window that would overlap the
// one before it is left out.
constexpr int32_t SHIFT_WINDOW_COUNT = 8;
// The stretch of capture a a window holds: at most this many bytes (4,096
// frames of 16-bit stereo), whole frames.
constexpr int32_t SHIFT_WINDOW_BYTES = 16384;
// A window with fewer words of signal than this (a very short file, a
// silent passage) is not judged.
constexpr int32_t SHIFT_MIN_SIGNAL_WORDS = 256;
// Frames wider than this (more than eight 32-bit channels) are not checked.
constexpr int32_t SHIFT_MAX_FRAME_BYTES = 32;
// What a capture's stretch can hold: the window and the search on both sides.
constexpr int32_t SHIFT_SPAN_CAPACITY =
    SHIFT_WINDOW_BYTES + 2 * SHIFT_SEARCH_FRAMES * SHIFT_MAX_FRAME_BYTES;

// Agreement is the share of compared 16-bit words that are equal, in per
// mille: equality is what the vote counts. Only the words with signal in
// capture a's window are compared (SignalWords). In a window, a capture
// agreeing at zero shift in SHIFT_IN_PLACE_PERMILLE or more is in place (and
// not searched); otherwise it is shifted there when some non-zero shift
// agrees in SHIFT_FOUND_PERMILLE or more.
constexpr int32_t SHIFT_FOUND_PERMILLE = 900;
constexpr int32_t SHIFT_IN_PLACE_PERMILLE = 500;

// What one window showed of a capture against capture a.
enum WindowVerdict : int32_t {
  WINDOW_UNUSED = 0,     // a has no signal there, or the capture holds too little of it at any shift
  WINDOW_UNDECIDED = 1,  // compared, but neither in place nor shifted (damage, another recording)
  WINDOW_IN_PLACE = 2,
  WINDOW_SHIFTED = 3,
};

struct WindowShift {
  int32_t verdict;       // a WindowVerdict
  int32_t shiftFrames;   // WINDOW_SHIFTED: > 0, the capture's samples come that many frames late
  int32_t zeroPermille;  // agreement at zero shift; -1 when not compared there
  int32_t bestPermille;  // agreement at shiftFrames, when shifted
};

// A window of capture a and what a capture showed in it.
struct ShiftWindow {
  int64_t firstFrame;  // of capture a's samples
  int32_t frames;
  WindowShift shift;
};

struct ShiftResult {
  bool checked;         // some window was compared
  bool found;           // the capture is shifted by shiftFrames
  // Against the timing of the other captures: for captures b, c ... that of
  // a; when a is the shifted one, a holds the shift (and the others are in
  // place, found false).
  int32_t shiftFrames;  // > 0: its samples come that many frames late
  // Every window probed, in the order of the file, always against capture a
  // (none for capture a itself): where a shift changes part way, it shows here.
  int32_t windowCount;
  ShiftWindow windows[SHIFT_WINDOW_COUNT];
};

// One capture's bytes against capture a's window.
struct ShiftProbe {
  const uint8_t* window;  // capture a's samples from some byte position p on
  int32_t windowBytes;
  const uint16_t* words;  // byte offsets in window of the words compared, ascending (SignalWords)
  int32_t wordCount;
  const uint8_t* span;    // the capture's samples from byte p - spanLead on
  int32_t spanBytes;      // fewer where the capture ends
  int32_t spanLead;       // 0 to SHIFT_SEARCH_FRAMES * frameBytes
  int32_t frameBytes;     // bytes of one frame, 1 to SHIFT_MAX_FRAME_BYTES
};

// The words of a window (count bytes of whole frames, at most
// SHIFT_WINDOW_BYTES) that carry signal, as their byte offsets into words[],
// ascending; returns how many. The words are taken per place in the frame
// (a channel's sample, in 16-bit files): a place has signal when at least
// three quarters of its words differ from its word one frame earlier (two
// frames where frames have an odd number of bytes), so digital silence, a
// constant and a silent channel are left out, and a silent window gives 0.
int32_t SignalWords(const uint8_t* bytes, int32_t count, int32_t frameBytes, uint16_t* words);

// The agreement of the probe at shift frames: the word at window byte i
// against span byte i + spanLead + shift * frameBytes, over the probe's words
// that both hold. -1 when they share fewer than half of those words.
int32_t ShiftAgreement(const ShiftProbe& probe, int32_t shiftFrames);

// True when the probe at shift frames agrees in threshold per mille or
// more (as ShiftAgreement, but a comparison gives up as soon as too many
// words differ for that).
bool AgreesAtLeast(const ShiftProbe& probe, int32_t shiftFrames, int32_t threshold);

// One window's verdict as the constants above say. tryFirst[0 .. tryCount)
// are shifts other windows of the capture showed: the first of them that
// agrees in SHIFT_FOUND_PERMILLE or more is taken without a search.
// Otherwise every shift is searched; of equally good shifts the smaller one
// wins, and of two as small the positive. Deterministic; reads only the
// probe's bytes.
WindowShift FindShift(const ShiftProbe& probe, const int32_t* tryFirst = nullptr, int32_t tryCount = 0);

// Bytes of one frame of a capture: the format's block align where it has
// one, else 2 (the samples taken as one 16-bit channel).
int32_t FrameBytesOf(const WavLayout& layout);

// Checks sources 1 .. sourceCount-1 against source 0, whose layouts are
// given (FindSamples). Each of up to SHIFT_WINDOW_COUNT windows of source 0
// is read with the same stretch of every other source and the search room
// on both sides, and judged (FindShift). A capture is shifted when more than
// half of its windows that are in place or shifted show the same non-zero
// shift. When every other capture that was compared is shifted, by the same
// shift, and there are two or more of them, capture a is the shifted one:
// results[0] gets the negated shift and the others are in place. Reads
// SHIFT_WINDOW_COUNT windows of source 0 and as many stretches of each other
// source, each file in one pass from its start on; leaves read positions
// unspecified. Not reentrant: fixed buffers.
//
// With spanFrames > 0 the windows lie in capture a's first spanFrames
// frames only (what has been read so far), else over all its samples.
void CheckCaptureShifts(PlatformFile* const* sources, int32_t sourceCount, const WavLayout* layouts,
                        ShiftResult* results, int64_t spanFrames = 0);
