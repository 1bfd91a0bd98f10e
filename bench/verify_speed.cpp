// verify_speed: times the copy checksums (src/engine/verify_checksums) on the
// samples of real-size WAV files, side by side with their floor.
//
//   verify_speed [--rounds R] [--streams S] FILE.wav ...
//
// Each file's samples (found by the engine's chunk walk) are loaded once, in
// S copies. Then, interleaved over R rounds (default 7), in the merge's
// block size (256 KiB pieces):
//   zlib      zlib's crc32 alone over the samples
//   floor     the program's CRC-32 alone (CopyCrc32: folded with the
//             carry-less multiply where the processor has it), the copy
//             checksums' floor
//   stream    one checksum stream (both CRCs, AccurateRip v1 and v2, as a
//             middle track) over the samples
//   parallel  S streams at once, one thread each, each over its own copy
//             (as the captures and the merged file of one merge would be)
//   shared    S streams on one thread from one base a piece, as the verify
//             pass takes captures like their block's outcome: the base's
//             checksums made once (MakeChecksumBase), then each stream
//             takes them with its changes (FeedFromBase), 0.1 % of words
//             for all streams but the first (the merged file, none)
// It prints the medians, the stream's MB/s and its ratio to the floor, the
// parallel wall time against one stream's, and the share of zero words.
// Checks once per file that the stream's CRC is zlib's and that every
// parallel stream gave the same checksums; prints "crc32 HEX" for the
// caller to compare with another tool. Exit status 0, 1 on a failed check,
// 2 on a usage or read problem.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "verify/copy_crc.h"
#include "verify/verify_checksums.h"
#include "engine/wav_layout.h"
#include "platform/platform.h"

namespace {

constexpr int64_t PIECE_BYTES = 256 * 1024;  // the merge's block per source

using Bytes = std::vector<uint8_t>;

bool LoadSamples(const char* path, Bytes* samples) {
  PlatformFile* file = PlatformOpenRead(path);
  if (file == nullptr) return false;
  const WavLayout layout = FindSamples(file);
  samples->resize(layout.dataSize);
  bool ok = PlatformSeek(file, layout.dataStart);
  int64_t done = 0;
  while (ok && done < static_cast<int64_t>(samples->size())) {
    const int64_t left = static_cast<int64_t>(samples->size()) - done;
    const int32_t got = PlatformRead(file, samples->data() + done, static_cast<int32_t>(std::min(left, PIECE_BYTES)));
    if (got <= 0) break;
    done += got;
  }
  PlatformClose(file);
  samples->resize(static_cast<size_t>(done));
  return ok;
}

uint32_t Zlib(const Bytes& samples) {
  uLong crc = 0;
  for (size_t at = 0; at < samples.size(); at += PIECE_BYTES) {
    crc = crc32(crc, samples.data() + at, static_cast<uInt>(std::min<size_t>(PIECE_BYTES, samples.size() - at)));
  }
  return static_cast<uint32_t>(crc);
}

uint32_t Floor(const Bytes& samples) {
  uint32_t crc = 0;
  for (size_t at = 0; at < samples.size(); at += PIECE_BYTES) {
    crc = CopyCrc32(crc, samples.data() + at, static_cast<int64_t>(std::min<size_t>(PIECE_BYTES, samples.size() - at)));
  }
  return crc;
}

CopyChecksums Stream(const Bytes& samples) {
  ChecksumStream stream;
  StartChecksums(&stream, static_cast<int64_t>(samples.size() / 4), TRACK_MIDDLE);
  for (size_t at = 0; at < samples.size(); at += PIECE_BYTES) {
    FeedChecksums(&stream, samples.data() + at, static_cast<int64_t>(std::min<size_t>(PIECE_BYTES, samples.size() - at)));
  }
  return FinishChecksums(stream);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The changes of S - 1 streams, per piece, as the merge gives them: a word's
// index in the piece in bits 24 to 47, its value in bits 0 to 15; one word
// in a thousand, none made 0 or taken from 0.
struct Changes {
  std::vector<std::vector<std::vector<uint64_t>>> pieces;  // [stream][piece]
};

Changes MakeChanges(const Bytes& samples, int streams) {
  Changes changes;
  changes.pieces.resize(static_cast<size_t>(streams));
  std::mt19937_64 random(7);
  for (int s = 1; s < streams; ++s) {
    for (size_t at = 0; at < samples.size(); at += PIECE_BYTES) {
      std::vector<uint64_t> piece;
      const size_t words = std::min<size_t>(PIECE_BYTES, samples.size() - at) / 2;
      for (size_t w = random() % 1000; w < words; w += 1 + random() % 1999) {
        const uint16_t old = static_cast<uint16_t>(samples[at + 2 * w] | samples[at + 2 * w + 1] << 8);
        if (old == 0) continue;
        const uint16_t value = static_cast<uint16_t>(old ^ (1 + random() % 0xFFFE));
        if (value == 0) continue;
        piece.push_back(uint64_t{w} << 24 | value);
      }
      changes.pieces[static_cast<size_t>(s)].push_back(std::move(piece));
    }
  }
  return changes;
}

// S streams over samples, one piece at a time from a base, on this thread.
void Shared(const Bytes& samples, const Changes& changes, std::vector<CopyChecksums>* results) {
  const size_t streams = changes.pieces.size();
  std::vector<ChecksumStream> sums(streams);
  for (ChecksumStream& stream : sums) StartChecksums(&stream, static_cast<int64_t>(samples.size() / 4), TRACK_MIDDLE);
  static ChecksumBase base;
  for (size_t at = 0, piece = 0; at < samples.size(); at += PIECE_BYTES, ++piece) {
    const int32_t count = static_cast<int32_t>(std::min<size_t>(PIECE_BYTES, samples.size() - at));
    if (!CanTakeFromBase(sums[0], count)) {
      for (ChecksumStream& stream : sums) FeedChecksums(&stream, samples.data() + at, count);  // a last short piece
      continue;
    }
    MakeChecksumBase(&base, StandingOf(sums[0]), samples.data() + at, count);
    for (size_t s = 0; s < streams; ++s) {
      const std::vector<uint64_t>* list = s == 0 ? nullptr : &changes.pieces[s][piece];
      FeedFromBase(&sums[s], base, samples.data() + at, list == nullptr ? nullptr : list->data(),
                   list == nullptr ? 0 : static_cast<int32_t>(list->size()), 0);
    }
  }
  results->resize(streams);
  for (size_t s = 0; s < streams; ++s) (*results)[s] = FinishChecksums(sums[s]);
}

// Stream s's bytes: the samples with its changes.
Bytes Changed(const Bytes& samples, const Changes& changes, size_t s) {
  Bytes bytes = samples;
  if (s == 0) return bytes;
  for (size_t at = 0, piece = 0; at < samples.size(); at += PIECE_BYTES, ++piece) {
    for (const uint64_t change : changes.pieces[s][piece]) {
      const size_t w = static_cast<size_t>(change >> 24);
      bytes[at + 2 * w] = static_cast<uint8_t>(change);
      bytes[at + 2 * w + 1] = static_cast<uint8_t>(change >> 8);
    }
  }
  return bytes;
}

bool Same(const CopyChecksums& a, const CopyChecksums& b) {
  return a.crc32 == b.crc32 && a.crc32NoZero == b.crc32NoZero && a.accurateRipV1 == b.accurateRipV1 &&
         a.accurateRipV2 == b.accurateRipV2;
}

int Usage() {
  std::fprintf(stderr, "usage: verify_speed [--rounds R] [--streams S] FILE.wav ...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  int streams = 4;
  std::vector<const char*> files;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--rounds") == 0 && k + 1 < argc) {
      rounds = std::atoi(argv[++k]);
    } else if (std::strcmp(argv[k], "--streams") == 0 && k + 1 < argc) {
      streams = std::atoi(argv[++k]);
    } else if (argv[k][0] == '-') {
      return Usage();
    } else {
      files.push_back(argv[k]);
    }
  }
  if (files.empty() || rounds < 1 || streams < 1 || streams > 64) return Usage();
  for (const char* path : files) {
    std::vector<Bytes> copies(static_cast<size_t>(streams));
    if (!LoadSamples(path, &copies[0]) || copies[0].empty()) {
      std::fprintf(stderr, "verify_speed: cannot read the samples of %s\n", path);
      return 2;
    }
    for (int s = 1; s < streams; ++s) copies[static_cast<size_t>(s)] = copies[0];
    const Bytes& samples = copies[0];
    int64_t zeroWords = 0;
    for (size_t at = 0; at + 1 < samples.size(); at += 2) zeroWords += (samples[at] | samples[at + 1]) == 0;
    const double megabytes = static_cast<double>(samples.size()) / 1e6;

    const Changes changes = MakeChanges(samples, streams);
    std::vector<double> zlibTimes, floorTimes, streamTimes, parallelTimes, sharedTimes;
    std::vector<CopyChecksums> shared;
    uint32_t zlibCrc = 0;
    uint32_t floorCrc = 0;
    CopyChecksums single{};
    std::vector<CopyChecksums> results(static_cast<size_t>(streams));
    for (int r = 0; r < rounds; ++r) {
      auto start = std::chrono::steady_clock::now();
      zlibCrc = Zlib(samples);
      zlibTimes.push_back(Seconds(start));

      start = std::chrono::steady_clock::now();
      floorCrc = Floor(samples);
      floorTimes.push_back(Seconds(start));

      start = std::chrono::steady_clock::now();
      single = Stream(samples);
      streamTimes.push_back(Seconds(start));

      start = std::chrono::steady_clock::now();
      std::vector<std::thread> threads;
      for (int s = 0; s < streams; ++s) {
        threads.emplace_back([&, s] { results[static_cast<size_t>(s)] = Stream(copies[static_cast<size_t>(s)]); });
      }
      for (std::thread& thread : threads) thread.join();
      parallelTimes.push_back(Seconds(start));

      start = std::chrono::steady_clock::now();
      Shared(samples, changes, &shared);
      sharedTimes.push_back(Seconds(start));
    }
    // Each shared stream against a stream fed its changed bytes.
    for (size_t s = 0; s < shared.size(); ++s) {
      if (!Same(shared[s], Stream(Changed(samples, changes, s)))) {
        std::printf("CHECK FAILED: %s: shared stream %zu gave other checksums than its bytes\n", path, s);
        return 1;
      }
    }
    if (single.crc32 != zlibCrc || floorCrc != zlibCrc) {
      std::printf("CHECK FAILED: %s: the stream's CRC-32 %08x or the CRC's %08x is not zlib's %08x\n", path,
                  single.crc32, floorCrc, zlibCrc);
      return 1;
    }
    for (const CopyChecksums& result : results) {
      if (!Same(result, single)) {
        std::printf("CHECK FAILED: %s: a parallel stream gave other checksums\n", path);
        return 1;
      }
    }
    const double zlibTime = Median(zlibTimes), floorTime = Median(floorTimes), streamTime = Median(streamTimes);
    const double parallelTime = Median(parallelTimes);
    const double sharedTime = Median(sharedTimes);
    std::printf("%s: %.1f MB of samples, %.3f %% zero words; medians of %d interleaved rounds\n", path, megabytes,
                100.0 * static_cast<double>(zeroWords) / static_cast<double>(samples.size() / 2), rounds);
    std::printf("  zlib      zlib crc32         %.3f s  %5.0f MB/s\n", zlibTime, megabytes / zlibTime);
    std::printf("  floor     CRC-32 %s  %.3f s  %5.0f MB/s\n", CopyCrc32Folds() ? "(folded)  " : "(zlib's)  ",
                floorTime, megabytes / floorTime);
    std::printf("  stream    all four checksums %.3f s  %5.0f MB/s  ratio to floor %.2f\n", streamTime,
                megabytes / streamTime, streamTime / floorTime);
    std::printf("  parallel  %d streams, %d threads %.3f s wall, %.2f x one stream's time\n", streams, streams,
                parallelTime, parallelTime / streamTime);
    std::printf("  shared    %d streams from one base, one thread %.3f s, %.2f x one stream's time (%d streams: %.2f)\n",
                streams, sharedTime, sharedTime / streamTime, streams, static_cast<double>(streams));
    std::printf("crc32 %08x\n", single.crc32);
  }
  return 0;
}
