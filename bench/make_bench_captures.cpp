// make_bench_captures: writes a work space of real-size captures for the
// throughput benchmark.
//
//   make_bench_captures DIR --sources N --megabytes M [--disturb FRACTION] [--seed S]
//                       [--shift FRAMES] [--dropouts N] [--flac]
//
// DIR gets folders a, b, c ... (N of them, 3 to 26), each holding one file
// take.wav: a canonical 44-byte header (stereo, 16-bit, 44.1 kHz) and M MB
// (10^6 bytes, rounded to an even count) of audio-like samples, a filtered
// random walk per channel, so the data is neither silent nor easy to
// compress. All captures hold the same samples; with --disturb each capture
// has that fraction of its words replaced by other random values at
// positions drawn independently for every capture. The same seed gives the
// same clean samples whatever N and FRACTION are, so a clean capture serves
// as the reference for a disturbed work space of the same size. With --shift
// capture b holds the samples FRAMES frames late (stereo frames, 0 to
// 65536): it starts with that much silence and loses as much at its end, as
// a capture of a drive with another read offset would, so it disagrees with
// the others nearly everywhere. With --dropouts every capture drops or
// repeats 1 to 4,096 frames N times at random places (each capture its
// own, at least 20,000 frames apart, none in the first or last 20,000), as
// a transfer that loses its lock now and then: its header declares what it
// then holds. The disturbed words are drawn on the clean samples first.
// With --flac each capture is take.flac instead, the same samples encoded by
// libFLAC (level 5, flac's default, with the MD5 of its samples).
//
// The files are written side by side in fixed blocks; nothing holds a whole
// file. On standard output it prints what it did, one "key value" a line:
//   words W            words of data in each capture
//   disturbed X K      words disturbed in capture X (one line per capture)
//   any_disturbed U    words disturbed in at least one capture
//   multi_disturbed V  words disturbed in two or more captures
//   max_disturbed D    the most captures disturbed at one word
//   dropout X F N      with --dropouts: capture X drops (N < 0) or repeats
//                      (N > 0) N frames at clean frame F, one line each
#include <FLAC/stream_encoder.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int MIN_SOURCES = 3;
constexpr int MAX_SOURCES = 26;
constexpr int64_t BLOCK_WORDS = 1 << 19;  // 1 MiB of samples per block
constexpr int64_t MAX_DATA_BYTES = 0x7FFFFFFFLL - 36;  // the header's sizes are 32-bit

// splitmix64: small, fast and good enough for test signals.
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in (0, 1].
  double Unit() { return (static_cast<double>(Next() >> 11) + 1.0) * 0x1.0p-53; }
};

// One channel: a leaky random walk smoothed by a one-pole low-pass, which
// gives a spectrum falling off like music's rather than white noise.
struct Channel {
  double walk;
  double smooth;
};

int16_t NextSample(Channel& channel, int32_t step) {
  channel.walk = channel.walk * 0.9995 + static_cast<double>(step);
  channel.smooth += 0.2 * (channel.walk - channel.smooth);
  double value = channel.smooth;
  if (value > 32767.0) value = 32767.0;
  if (value < -32768.0) value = -32768.0;
  return static_cast<int16_t>(std::lrint(value));
}

// The clean samples, block after block, the same for a given seed.
struct Signal {
  Random random;
  Channel left{0.0, 0.0};
  Channel right{0.0, 0.0};
  void Fill(uint8_t* block, int64_t words) {
    uint64_t bits = 0;
    for (int64_t w = 0; w < words; ++w) {
      if ((w & 3) == 0) bits = random.Next();
      // A triangular-ish step from two signed bytes of the random word.
      const int32_t step = static_cast<int8_t>(bits & 0xFF) + static_cast<int8_t>((bits >> 8) & 0xFF);
      bits >>= 16;
      const int16_t sample = NextSample((w & 1) == 0 ? left : right, step);
      const uint16_t u = static_cast<uint16_t>(sample);
      block[2 * w] = static_cast<uint8_t>(u & 0xFF);
      block[2 * w + 1] = static_cast<uint8_t>(u >> 8);
    }
  }
};

// Where a capture's next disturbed word is: gaps between independent
// Bernoulli(p) positions are geometric.
struct Disturber {
  Random random;
  double logKeep;  // log(1 - p)
  int64_t next;    // word index of the next disturbed word, or -1 for none
  int64_t count;
  void Advance(int64_t from) {
    if (logKeep >= 0.0) {
      next = -1;
      return;
    }
    const double gap = std::floor(std::log(random.Unit()) / logKeep);
    next = gap > 4e18 ? -1 : from + static_cast<int64_t>(gap);
  }
};

// One change of a capture's timing: at clean frame frame, frames > 0
// repeats the frames before it, frames < 0 drops frames from it on.
struct Dropout {
  int64_t frame;
  int64_t frames;
};

constexpr int64_t DROPOUT_MARGIN = 20000;  // frames kept clear at either end and between two of a capture
constexpr int64_t DROPOUT_MAX_FRAMES = 4096;

// count changes for one capture at random places of totalFrames frames.
std::vector<Dropout> MakeDropouts(Random& random, int count, int64_t totalFrames) {
  std::vector<Dropout> dropouts;
  const int64_t room = totalFrames - 2 * DROPOUT_MARGIN;
  for (int tries = 0; room > 0 && static_cast<int>(dropouts.size()) < count && tries < 1000 * count; ++tries) {
    const int64_t at = DROPOUT_MARGIN + static_cast<int64_t>(random.Next() % static_cast<uint64_t>(room));
    bool near = false;
    for (const Dropout& d : dropouts) near = near || (at > d.frame - DROPOUT_MARGIN && at < d.frame + DROPOUT_MARGIN);
    if (near) continue;
    const int64_t size = 1 + static_cast<int64_t>(random.Next() % DROPOUT_MAX_FRAMES);
    dropouts.push_back(Dropout{at, (random.Next() & 1) != 0 ? size : -size});
  }
  std::sort(dropouts.begin(), dropouts.end(), [](const Dropout& x, const Dropout& y) { return x.frame < y.frame; });
  return dropouts;
}

// Where a capture with dropouts stands in the clean samples.
struct DropoutWalk {
  size_t next;      // its next dropout
  int64_t skip;     // bytes of a drop still to leave out, from the start of the next block
};

void PutLE32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

void PutLE16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void CanonicalHeader(uint8_t* header, uint32_t dataBytes) {
  std::memcpy(header, "RIFF", 4);
  PutLE32(header + 4, 36 + dataBytes);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLE32(header + 16, 16);
  PutLE16(header + 20, 1);  // PCM
  PutLE16(header + 22, 2);  // stereo
  PutLE32(header + 24, 44100);
  PutLE32(header + 28, 44100 * 4);
  PutLE16(header + 32, 4);
  PutLE16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  PutLE32(header + 40, dataBytes);
}

// Writes a block of a capture's samples (bytes of them, from byte blockStart
// of the clean samples) with its dropouts: frames dropped are left out (a
// drop may run on into the next blocks), frames repeated are written again
// from clean, which holds the block's clean samples after the
// DROPOUT_MAX_FRAMES frames before it. False when a write failed.
bool WriteWithDropouts(FILE* file, const uint8_t* samples, size_t bytes, int64_t blockStart, const uint8_t* clean,
                       const std::vector<Dropout>& dropouts, DropoutWalk& walk) {
  const auto put = [&](const uint8_t* from, size_t count) { return count == 0 || std::fwrite(from, 1, count, file) == count; };
  size_t at = 0;
  if (walk.skip > 0) {
    const size_t skipped = std::min(bytes, static_cast<size_t>(walk.skip));
    at = skipped;
    walk.skip -= static_cast<int64_t>(skipped);
  }
  while (walk.next < dropouts.size() && 4 * dropouts[walk.next].frame - blockStart < static_cast<int64_t>(bytes)) {
    const Dropout& d = dropouts[walk.next++];
    const auto point = static_cast<size_t>(4 * d.frame - blockStart);
    if (point < at) continue;  // within a drop that began before: not made
    if (!put(samples + at, point - at)) return false;
    at = point;
    if (d.frames > 0) {
      if (!put(clean + static_cast<int64_t>(point) - 4 * d.frames, static_cast<size_t>(4 * d.frames))) return false;
    } else {
      const size_t skipped = std::min(bytes - at, static_cast<size_t>(-4 * d.frames));
      walk.skip = -4 * d.frames - static_cast<int64_t>(skipped);
      at += skipped;
    }
  }
  return put(samples + at, bytes - at);
}

// A capture written as FLAC: the encoder and the samples it is handed.
struct FlacOut {
  FLAC__StreamEncoder* encoder = nullptr;
  std::vector<FLAC__int32> samples;
};

bool StartFlac(FlacOut& out, const std::string& path, int64_t frames) {
  out.encoder = FLAC__stream_encoder_new();
  if (out.encoder == nullptr) return false;
  FLAC__stream_encoder_set_channels(out.encoder, 2);
  FLAC__stream_encoder_set_bits_per_sample(out.encoder, 16);
  FLAC__stream_encoder_set_sample_rate(out.encoder, 44100);
  FLAC__stream_encoder_set_compression_level(out.encoder, 5);
  FLAC__stream_encoder_set_total_samples_estimate(out.encoder, static_cast<FLAC__uint64>(frames));
  return FLAC__stream_encoder_init_file(out.encoder, path.c_str(), nullptr, nullptr) ==
         FLAC__STREAM_ENCODER_INIT_STATUS_OK;
}

bool EncodeFlac(FlacOut& out, const uint8_t* bytes, size_t count) {
  const size_t words = count / 2;
  out.samples.resize(words);
  for (size_t w = 0; w < words; ++w) {
    out.samples[w] = static_cast<int16_t>(bytes[2 * w] | bytes[2 * w + 1] << 8);
  }
  return FLAC__stream_encoder_process_interleaved(out.encoder, out.samples.data(),
                                                  static_cast<uint32_t>(words / 2)) != 0;
}

bool FinishFlac(FlacOut& out) {
  const bool finished = FLAC__stream_encoder_finish(out.encoder) != 0;
  FLAC__stream_encoder_delete(out.encoder);
  return finished;
}

int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "make_bench_captures: %s\n", problem);
  std::fputs("usage: make_bench_captures DIR --sources N --megabytes M [--disturb FRACTION] [--seed S]"
             " [--shift FRAMES] [--dropouts N] [--flac]\n",
             stderr);
  return 2;
}

bool MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
  std::fprintf(stderr, "make_bench_captures: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = nullptr;
  long sources = 0;
  double megabytes = -1.0;
  double fraction = 0.0;
  uint64_t seed = 1;
  long shiftFrames = 0;
  long dropoutCount = 0;
  bool flac = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    char* end = nullptr;
    if (arg == "--flac") {
      flac = true;
      continue;
    }
    if (arg == "--sources" && hasValue) {
      sources = std::strtol(argv[++i], &end, 10);
    } else if (arg == "--megabytes" && hasValue) {
      megabytes = std::strtod(argv[++i], &end);
    } else if (arg == "--disturb" && hasValue) {
      fraction = std::strtod(argv[++i], &end);
    } else if (arg == "--seed" && hasValue) {
      seed = std::strtoull(argv[++i], &end, 10);
    } else if (arg == "--shift" && hasValue) {
      shiftFrames = std::strtol(argv[++i], &end, 10);
    } else if (arg == "--dropouts" && hasValue) {
      dropoutCount = std::strtol(argv[++i], &end, 10);
    } else if (arg == "--help" || arg == "-h") {
      Usage(nullptr);
      return 0;
    } else if (arg[0] == '-' || dir != nullptr) {
      return Usage(("unexpected argument " + arg).c_str());
    } else {
      dir = argv[i];
      continue;
    }
    if (end == nullptr || *end != 0) return Usage(("bad value for " + arg).c_str());
  }
  if (dir == nullptr) return Usage("DIR is missing");
  if (sources < MIN_SOURCES || sources > MAX_SOURCES) return Usage("--sources must be 3 to 26");
  if (!(megabytes >= 0.0)) return Usage("--megabytes must be given, 0 or more");
  if (!(fraction >= 0.0 && fraction < 1.0)) return Usage("--disturb must be at least 0 and below 1");
  if (shiftFrames < 0 || shiftFrames > 65536) return Usage("--shift must be 0 to 65536 frames");
  if (dropoutCount < 0 || dropoutCount > 1000) return Usage("--dropouts must be 0 to 1000");
  if (dropoutCount > 0 && shiftFrames > 0) return Usage("--dropouts and --shift do not go together");
  const int64_t dataBytes = 2 * std::llround(megabytes * 1e6 / 2.0);
  if (dataBytes > MAX_DATA_BYTES) return Usage("--megabytes is too large for a WAV file");
  const int64_t totalWords = dataBytes / 2;
  const int count = static_cast<int>(sources);
  if (flac && dataBytes % 4 != 0) return Usage("--flac needs whole stereo frames (--megabytes a multiple of 4 bytes)");
  if (flac && dropoutCount > 0) return Usage("--flac and --dropouts do not go together");

  if (!MakeFolder(dir)) return 1;
  std::vector<FILE*> files(static_cast<size_t>(count), nullptr);
  std::vector<FlacOut> flacs(static_cast<size_t>(flac ? count : 0));
  std::vector<std::string> paths(static_cast<size_t>(count));
  // The dropouts of every capture, drawn from a generator of their own.
  std::vector<std::vector<Dropout>> dropouts(static_cast<size_t>(count));
  Random dropoutRandom{(seed + 7) * 0xD6E8FEB86659FD93ULL};
  for (int k = 0; k < count && dropoutCount > 0; ++k) {
    dropouts[static_cast<size_t>(k)] = MakeDropouts(dropoutRandom, static_cast<int>(dropoutCount), dataBytes / 4);
  }
  uint8_t header[44];
  for (int k = 0; k < count; ++k) {
    int64_t held = dataBytes;
    for (const Dropout& d : dropouts[static_cast<size_t>(k)]) held += 4 * d.frames;
    CanonicalHeader(header, static_cast<uint32_t>(held));
    const std::string folder = std::string(dir) + "/" + static_cast<char>('a' + k);
    if (!MakeFolder(folder)) return 1;
    if (flac) {
      paths[static_cast<size_t>(k)] = folder + "/take.flac";
      if (!StartFlac(flacs[static_cast<size_t>(k)], paths[static_cast<size_t>(k)], totalWords / 2)) {
        std::fprintf(stderr, "make_bench_captures: cannot start libFLAC for %s\n", paths[static_cast<size_t>(k)].c_str());
        return 1;
      }
      continue;
    }
    paths[static_cast<size_t>(k)] = folder + "/take.wav";
    FILE* file = std::fopen(paths[static_cast<size_t>(k)].c_str(), "wb");
    if (file == nullptr) {
      std::fprintf(stderr, "make_bench_captures: cannot write %s: %s\n", paths[static_cast<size_t>(k)].c_str(),
                   std::strerror(errno));
      return 1;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);  // whole blocks go straight out
    files[static_cast<size_t>(k)] = file;
    if (std::fwrite(header, 1, sizeof header, file) != sizeof header) {
      std::fprintf(stderr, "make_bench_captures: write failed on %s\n", paths[static_cast<size_t>(k)].c_str());
      return 1;
    }
  }

  Signal signal{Random{seed * 0x2545F4914F6CDD1DULL + 1}};
  std::vector<Disturber> disturbers(static_cast<size_t>(count));
  const double logKeep = fraction > 0.0 ? std::log1p(-fraction) : 0.0;
  for (int k = 0; k < count; ++k) {
    Disturber& d = disturbers[static_cast<size_t>(k)];
    d.random = Random{(seed + 1) * 0x9E3779B97F4A7C15ULL + static_cast<uint64_t>(k) * 0xD1B54A32D192ED03ULL};
    d.logKeep = logKeep;
    d.count = 0;
    d.Advance(0);
  }

  std::vector<uint8_t> clean(static_cast<size_t>(2 * BLOCK_WORDS));
  std::vector<uint8_t> copy(static_cast<size_t>(2 * BLOCK_WORDS));
  std::vector<uint8_t> hits(static_cast<size_t>(BLOCK_WORDS));  // captures disturbed per word
  // Capture b's samples: the clean ones delayed by the shift, through the
  // words held back from the previous block (silence at first).
  const size_t delayBytes = static_cast<size_t>(4 * shiftFrames);
  std::vector<uint8_t> delayed(delayBytes + static_cast<size_t>(2 * BLOCK_WORDS), 0);
  // With dropouts: the clean samples of the block after the last
  // DROPOUT_MAX_FRAMES frames of the one before, the frames a repeat takes.
  const size_t historyBytes = static_cast<size_t>(4 * DROPOUT_MAX_FRAMES);
  std::vector<uint8_t> history(dropoutCount > 0 ? historyBytes + static_cast<size_t>(2 * BLOCK_WORDS) : 0, 0);
  std::vector<DropoutWalk> walks(static_cast<size_t>(count), DropoutWalk{0, 0});
  int64_t anyDisturbed = 0;
  int64_t multiDisturbed = 0;
  int maxDisturbed = 0;
  for (int64_t done = 0; done < totalWords; done += BLOCK_WORDS) {
    const int64_t words = totalWords - done < BLOCK_WORDS ? totalWords - done : BLOCK_WORDS;
    const size_t bytes = static_cast<size_t>(2 * words);
    signal.Fill(clean.data(), words);
    if (dropoutCount > 0) std::memcpy(history.data() + historyBytes, clean.data(), bytes);
    if (fraction > 0.0) std::memset(hits.data(), 0, static_cast<size_t>(words));
    if (delayBytes > 0) std::memcpy(delayed.data() + delayBytes, clean.data(), bytes);
    for (int k = 0; k < count; ++k) {
      Disturber& d = disturbers[static_cast<size_t>(k)];
      const uint8_t* samples = k == 1 && delayBytes > 0 ? delayed.data() : clean.data();
      const uint8_t* out = samples;
      if (d.next >= 0 && d.next < done + words) {
        std::memcpy(copy.data(), samples, bytes);
        while (d.next >= 0 && d.next < done + words) {
          const int64_t w = d.next - done;
          // XOR with a non-zero value: a random value that surely differs.
          uint16_t flip = 0;
          while (flip == 0) flip = static_cast<uint16_t>(d.random.Next() & 0xFFFF);
          copy[static_cast<size_t>(2 * w)] ^= static_cast<uint8_t>(flip & 0xFF);
          copy[static_cast<size_t>(2 * w + 1)] ^= static_cast<uint8_t>(flip >> 8);
          ++hits[static_cast<size_t>(w)];
          ++d.count;
          d.Advance(d.next + 1);
        }
        out = copy.data();
      }
      if (flac ? !EncodeFlac(flacs[static_cast<size_t>(k)], out, bytes)
               : !WriteWithDropouts(files[static_cast<size_t>(k)], out, bytes, done * 2, history.data() + historyBytes,
                                    dropouts[static_cast<size_t>(k)], walks[static_cast<size_t>(k)])) {
        std::fprintf(stderr, "make_bench_captures: write failed on %s: %s\n",
                     paths[static_cast<size_t>(k)].c_str(), std::strerror(errno));
        return 1;
      }
    }
    if (dropoutCount > 0) {
      // The last frames of this block become the history before the next.
      std::memcpy(history.data() + historyBytes, clean.data(), bytes);
      std::memmove(history.data(), history.data() + bytes, historyBytes);
    }
    if (delayBytes > 0) std::memmove(delayed.data(), delayed.data() + bytes, delayBytes);
    if (fraction > 0.0) {
      for (int64_t w = 0; w < words; ++w) {
        const int h = hits[static_cast<size_t>(w)];
        if (h == 0) continue;
        ++anyDisturbed;
        if (h >= 2) ++multiDisturbed;
        if (h > maxDisturbed) maxDisturbed = h;
      }
    }
  }
  for (int k = 0; k < count; ++k) {
    if (flac ? !FinishFlac(flacs[static_cast<size_t>(k)]) : std::fclose(files[static_cast<size_t>(k)]) != 0) {
      std::fprintf(stderr, "make_bench_captures: close failed on %s\n", paths[static_cast<size_t>(k)].c_str());
      return 1;
    }
  }

  std::printf("words %" PRId64 "\n", totalWords);
  for (int k = 0; k < count; ++k) {
    std::printf("disturbed %c %" PRId64 "\n", 'a' + k, disturbers[static_cast<size_t>(k)].count);
  }
  std::printf("any_disturbed %" PRId64 "\nmulti_disturbed %" PRId64 "\nmax_disturbed %d\n", anyDisturbed,
              multiDisturbed, maxDisturbed);
  for (int k = 0; k < count; ++k) {
    for (const Dropout& d : dropouts[static_cast<size_t>(k)]) {
      std::printf("dropout %c %" PRId64 " %" PRId64 "\n", 'a' + k, d.frame, d.frames);
    }
  }
  return 0;
}
