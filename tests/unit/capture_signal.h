// Captures made of audio-like samples for the offset check, the report and
// the batch tests: a signal and the same signal shifted by some frames
// (workspace_fixture's WaveFile puts a WAVE header around them).
#pragma once

#include <cstdint>
#include <vector>

namespace capture_signal {

using Bytes = std::vector<uint8_t>;

// frames of channels samples of sampleBytes bytes (1: 8-bit unsigned, 2:
// 16-bit, 3: 24-bit), little-endian and interleaved: per channel a random
// walk with hiss, so that neighbouring samples differ as in real
// recordings. The same seed gives the same bytes.
Bytes Signal(uint64_t seed, int64_t frames, int32_t channels, int32_t sampleBytes = 2);

// The samples shifted by shiftFrames frames of frameBytes: with a positive
// shift they come that many frames late (behind frames of another signal),
// with a negative one their first -shiftFrames frames are missing.
Bytes Shifted(const Bytes& samples, int64_t shiftFrames, int32_t frameBytes, uint64_t seed);

// Channel channel of samples (frames of frameBytes, channels of sampleBytes)
// set to digital silence.
void Silence(Bytes& samples, int32_t channel, int32_t frameBytes, int32_t sampleBytes);

// Frames [first, first + count) of samples (frames of frameBytes) damaged:
// every byte changed.
void Damage(Bytes& samples, int64_t first, int64_t count, int32_t frameBytes);

// Bytes first .. first + count of samples set to value, for silent stretches.
void Fill(Bytes& samples, int64_t first, int64_t count, uint8_t value);

// How a capture of a test is made from the clean samples (frames of
// frameBytes): shifted (Shifted), then frames damaged (Damage, in the
// capture's own frames), then cut to a share of the clean samples' length.
struct CaptureMake {
  int64_t shiftFrames = 0;
  int64_t burstFrame = 0;
  int64_t burstFrames = 0;
  int32_t keepPercent = 100;
};

Bytes MakeCapture(const Bytes& clean, const CaptureMake& make, int32_t frameBytes, uint64_t seed);

// A change of a transfer's timing part way, at clean frame frame: frames > 0
// repeats the frames before it that many times over (the transfer holds
// them twice), frames < 0 drops that many frames from it on.
struct TimingChange {
  int64_t frame;
  int64_t frames;
};

// The clean samples (frames of frameBytes) as a transfer with changes
// (ascending by frame, each past the frames the one before drops) holds them.
Bytes WithTimingChanges(const Bytes& clean, const std::vector<TimingChange>& changes, int32_t frameBytes);

// count changes at random places (seeded) in frames [margin, frames -
// margin), each of 1 to maxFrames frames, dropped or repeated at random, at
// least spacing frames apart and apart frames from each of others (another
// capture's); ascending. Fewer where the room runs out.
std::vector<TimingChange> RandomTimingChanges(uint64_t seed, int32_t count, int64_t frames, int64_t margin,
                                              int64_t spacing, int64_t maxFrames,
                                              const std::vector<TimingChange>& others = {}, int64_t apart = 0);

}  // namespace capture_signal
