/*
 * Builds repeatable audio-like sample bytes and derives altered captures from them. Signal makes
 * the clean samples; MakeCapture passes them through Shifted, then Damage, then a cut to length,
 * while WithTimingChanges copies them with stretches repeated or dropped. Randomness comes from a
 * state seeded by the caller and advanced by Next, so equal arguments give equal bytes. Fill,
 * Silence and Damage change the buffer they are given; the others return a new one.
 */
#include "capture_signal.h"

#include <algorithm>

#include "workspace_fixture.h"

namespace capture_signal {

namespace {

// splitmix64: the same sequence on every compiler.
uint64_t Next(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

Bytes Signal(uint64_t seed, int64_t frames, int32_t channels, int32_t sampleBytes) {
  uint64_t state = seed;
  std::vector<int32_t> walk(static_cast<size_t>(channels), 0);
  Bytes out;
  out.reserve(static_cast<size_t>(frames * channels * sampleBytes));
  for (int64_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < channels; ++c) {
      // One draw feeds the walk's step, the hiss and the extra low bits, so the same seed and
      // channel count give the same walk at every sample size.
      const uint64_t bits = Next(state);
      int32_t& w = walk[static_cast<size_t>(c)];
      // The step is -300 to 300, and w / 64 pulls back towards zero: at 19200 the pull is 300 and
      // cancels the largest step up. The limit of 30000 leaves room for the hiss of 20 within 16
      // bits.
      w = std::clamp(w + static_cast<int32_t>(bits % 601) - 300 - w / 64, -30000, 30000);
      const int32_t sample = w + static_cast<int32_t>((bits >> 20) % 41) - 20;
      if (sampleBytes == 1) {
        // An 8-bit sample: the walk's top byte, with hiss of its own.
        const int32_t coarse = std::clamp(128 + sample / 256 + static_cast<int32_t>((bits >> 40) % 9) - 4, 0, 255);
        out.push_back(static_cast<uint8_t>(coarse));
      } else if (sampleBytes == 3) {
        const auto fine = static_cast<uint32_t>(sample * 256 + static_cast<int32_t>((bits >> 40) & 0xFF));
        workspace_fixture::PutLe(out, fine & 0xFFFFFF, 3);
      } else {
        workspace_fixture::PutLe(out, static_cast<uint16_t>(static_cast<int16_t>(sample)), 2);
      }
    }
  }
  return out;
}

Bytes Shifted(const Bytes& samples, int64_t shiftFrames, int32_t frameBytes, uint64_t seed) {
  if (shiftFrames >= 0) {
    const auto extra = static_cast<size_t>(shiftFrames * frameBytes);
    // The lead-in is 16-bit mono whatever the format of samples, rounded up to whole samples: 3
    // bytes need 2 samples, and the resize drops the fourth byte.
    Bytes out = Signal(seed, static_cast<int64_t>(extra + 1) / 2, 1);
    out.resize(extra);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
  }
  const auto skip = static_cast<size_t>(-shiftFrames * frameBytes);
  if (skip >= samples.size()) return Bytes();
  return Bytes(samples.begin() + static_cast<long>(skip), samples.end());
}

void Fill(Bytes& samples, int64_t first, int64_t count, uint8_t value) {
  const auto begin = static_cast<size_t>(std::min<int64_t>(first, static_cast<int64_t>(samples.size())));
  const auto end = static_cast<size_t>(std::min<int64_t>(first + count, static_cast<int64_t>(samples.size())));
  std::fill(samples.begin() + static_cast<long>(begin), samples.begin() + static_cast<long>(end), value);
}

void Silence(Bytes& samples, int32_t channel, int32_t frameBytes, int32_t sampleBytes) {
  // Starts at the channel's offset in the first frame and steps by whole frames: channel 1 of
  // 16-bit stereo covers bytes 2-3, 6-7 and so on. A sample cut off at the end stays as it is.
  for (size_t at = static_cast<size_t>(channel * sampleBytes); at + static_cast<size_t>(sampleBytes) <= samples.size();
       at += static_cast<size_t>(frameBytes)) {
    // 8-bit samples are unsigned: their silence is 128.
    std::fill_n(samples.begin() + static_cast<long>(at), sampleBytes, sampleBytes == 1 ? 128 : 0);
  }
}

void Damage(Bytes& samples, int64_t first, int64_t count, int32_t frameBytes) {
  const auto begin = static_cast<size_t>(std::min<int64_t>(first * frameBytes, static_cast<int64_t>(samples.size())));
  const auto end =
      static_cast<size_t>(std::min<int64_t>((first + count) * frameBytes, static_cast<int64_t>(samples.size())));
  // XOR with a nonzero value changes every byte, and a second pass over the same range restores
  // it.
  for (size_t at = begin; at < end; ++at) samples[at] ^= 0x5A;
}

Bytes MakeCapture(const Bytes& clean, const CaptureMake& make, int32_t frameBytes, uint64_t seed) {
  Bytes samples = Shifted(clean, make.shiftFrames, frameBytes, seed);
  Damage(samples, make.burstFrame, make.burstFrames, frameBytes);
  if (make.keepPercent < 100) {
    const int64_t cleanFrames = static_cast<int64_t>(clean.size()) / frameBytes;
    // Rounds down to whole frames before turning them into bytes: 50 percent of 1001 frames keeps
    // 500. The min stops resize from padding a capture that the shift already made shorter.
    samples.resize(std::min(samples.size(), static_cast<size_t>(cleanFrames * make.keepPercent / 100 * frameBytes)));
  }
  return samples;
}

Bytes WithTimingChanges(const Bytes& clean, const std::vector<TimingChange>& changes, int32_t frameBytes) {
  Bytes out;
  out.reserve(clean.size());
  const int64_t frames = static_cast<int64_t>(clean.size()) / frameBytes;
  int64_t from = 0;  // the next clean frame to copy
  auto copy = [&](int64_t first, int64_t end) {
    out.insert(out.end(), clean.begin() + static_cast<long>(first * frameBytes),
               clean.begin() + static_cast<long>(end * frameBytes));
  };
  for (const TimingChange& change : changes) {
    copy(from, change.frame);
    if (change.frames > 0) {
      copy(change.frame - change.frames, change.frame);
      from = change.frame;
    } else {
      // Subtracting the negative count moves forward: -10 at frame 100 resumes at 110. Capped at
      // frames, so a drop running past the end leaves the last copy empty.
      from = std::min(frames, change.frame - change.frames);
    }
  }
  copy(from, frames);
  return out;
}

std::vector<TimingChange> RandomTimingChanges(uint64_t seed, int32_t count, int64_t frames, int64_t margin,
                                              int64_t spacing, int64_t maxFrames,
                                              const std::vector<TimingChange>& others, int64_t apart) {
  uint64_t state = seed;
  std::vector<TimingChange> changes;
  // Places drawn one by one, each at least spacing from every other.
  for (int32_t tries = 0; static_cast<int32_t>(changes.size()) < count && tries < 100 * count; ++tries) {
    // Needs frames greater than 2 * margin, or the modulo has no valid range.
    const int64_t at = margin + static_cast<int64_t>(Next(state) % static_cast<uint64_t>(frames - 2 * margin));
    bool near = false;
    for (const TimingChange& c : changes) near = near || (at > c.frame - spacing && at < c.frame + spacing);
    for (const TimingChange& c : others) near = near || (at > c.frame - apart && at < c.frame + apart);
    if (near) continue;
    const int64_t size = 1 + static_cast<int64_t>(Next(state) % static_cast<uint64_t>(maxFrames));
    changes.push_back(TimingChange{at, (Next(state) & 1) != 0 ? size : -size});
  }
  // Places were drawn in random order, but WithTimingChanges copies forward and needs them
  // ascending.
  std::sort(changes.begin(), changes.end(), [](const TimingChange& x, const TimingChange& y) { return x.frame < y.frame; });
  return changes;
}

}  // namespace capture_signal
