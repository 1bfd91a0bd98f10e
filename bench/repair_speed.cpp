// repair_speed: times the repair search (src/verify/repair) on a real-size
// track, side by side with its floor.
//
//   repair_speed [--rounds R] [--minutes M]
//
// Makes a CD track of M minutes (default 5) of a filtered random walk and
// three captures of it: b and c hold the same wrong values at N stretches of
// 8 frames (two drives that read a scratch alike), a the true ones, so the
// vote is wrong at every stretch and each is one binary choice. Per case,
// interleaved over R rounds (default 5):
//   floor   the checksums of the track (one stream: both CRCs and
//           AccurateRip v1 and v2), what --verify pays for it anyway
//   search  the words kept as the vote meets them and the search through
//           them, with the true track's checksums as the reference
// Cases: N = 10 by AccurateRip v2 (every combination tried), 30 and 40 by
// one pressing's v1 and v2 (met in the middle), 42 by a log's CRC with v2
// (the CRC solved over GF(2)), 48 by v1 and v2 (more than 64 bits can tell
// apart: refused at once). Prints the medians, and checks that each case
// found the true track (or refused, for 48). Target: a search <= 1 s.
// Exit status 0, 1 on a failed check, 2 on a usage problem.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <zlib.h>

#include "verify/repair.h"
#include "verify/verify_checksums.h"

namespace {

using Clock = std::chrono::steady_clock;
using Words = std::vector<uint16_t>;

Words Track(int64_t frames) {
  Words words(static_cast<size_t>(2 * frames));
  std::mt19937 rng(5);
  int32_t left = 0;
  int32_t right = 0;
  for (int64_t f = 0; f < frames; ++f) {
    left = (left * 15 + static_cast<int32_t>(rng() % 4001) - 2000) / 16;
    right = (right * 15 + static_cast<int32_t>(rng() % 4001) - 2000) / 16;
    words[static_cast<size_t>(2 * f)] = static_cast<uint16_t>(left * 8);
    words[static_cast<size_t>(2 * f + 1)] = static_cast<uint16_t>(right * 8);
  }
  return words;
}

CopyChecksums SumsOf(const Words& words) {
  static ChecksumStream stream;
  StartChecksums(&stream, static_cast<int64_t>(words.size()) / 2, TRACK_MIDDLE);
  FeedChecksums(&stream, reinterpret_cast<const uint8_t*>(words.data()), static_cast<int64_t>(2 * words.size()));
  return FinishChecksums(stream);
}

const Words* TheMerged;

bool ReadWord(int64_t word, uint16_t* value, void*) {
  *value = (*TheMerged)[static_cast<size_t>(word)];
  return true;
}

enum Reference { BY_V2, BY_V1_V2, BY_CRC_V2 };

struct Case {
  int32_t stretches;
  Reference reference;
  bool found;  // expected
};

// Keeps the disagreements of the three captures as the vote meets them
// (b and c agree, a differs at the stretches) and searches.
int32_t Search(const Words& truth, const Words& merged, const std::vector<int64_t>& starts, const RepairTrack& track) {
  StartRepairKeep(3);
  for (const int64_t start : starts) {
    for (int64_t w = start; w < start + 16; ++w) {
      const int32_t values[3] = {truth[static_cast<size_t>(w)], merged[static_cast<size_t>(w)],
                                 merged[static_cast<size_t>(w)]};
      KeepDisagreement(w, values, 7u, values[1], nullptr);
    }
  }
  static RepairResult result;
  SearchRepair(track, &result);
  return result.status;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t rounds = 5;
  double minutes = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
      minutes = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: repair_speed [--rounds R] [--minutes M]\n");
      return 2;
    }
  }
  const int64_t frames = static_cast<int64_t>(minutes * 60 * 44100) / 588 * 588;
  const Words truth = Track(frames);
  const CopyChecksums sums = SumsOf(truth);
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(truth.data()), static_cast<uInt>(2 * truth.size())));
  const Case cases[] = {{10, BY_V2, true}, {30, BY_V1_V2, true}, {40, BY_V1_V2, true},
                        {42, BY_CRC_V2, true}, {48, BY_V1_V2, false}};
  std::printf("track of %.1f minutes (%" PRId64 " frames), %d rounds\n", minutes, frames, rounds);
  std::printf("%-26s %10s %10s %8s  %s\n", "case", "floor s", "search s", "ratio", "outcome");
  int status = 0;
  for (const Case& c : cases) {
    Words merged = truth;
    std::vector<int64_t> starts;
    std::mt19937 rng(static_cast<uint32_t>(c.stretches));
    for (int32_t i = 0; i < c.stretches; ++i) {
      const int64_t start = 2 * (frames / (c.stretches + 1) * (i + 1));
      starts.push_back(start);
      for (int64_t w = start; w < start + 16; ++w) merged[static_cast<size_t>(w)] = static_cast<uint16_t>(rng());
    }
    static RepairTrack track;
    track = RepairTrack{};
    track.sampleBytes = static_cast<int64_t>(2 * merged.size());
    track.position = TRACK_MIDDLE;
    track.sums = SumsOf(merged);
    track.sourceCount = 3;
    track.setCount = 1;
    RepairSet& set = track.sets[0];
    if (c.reference == BY_V2 || c.reference == BY_CRC_V2) {
      set.checks[set.checkCount++] = RepairCheck{CHECK_AR_V2, sums.accurateRipV2};
    }
    if (c.reference == BY_V1_V2) {
      set.checks[set.checkCount++] = RepairCheck{CHECK_AR_V1, sums.accurateRipV1};
      set.checks[set.checkCount++] = RepairCheck{CHECK_AR_V2, sums.accurateRipV2};
    }
    if (c.reference == BY_CRC_V2) set.checks[set.checkCount++] = RepairCheck{CHECK_CRC32, crc};
    track.readWord = ReadWord;
    TheMerged = &merged;
    std::vector<double> floor;
    std::vector<double> search;
    int32_t outcome = -1;
    for (int32_t r = 0; r < rounds; ++r) {
      auto t0 = Clock::now();
      volatile uint32_t sink = SumsOf(merged).crc32;
      (void)sink;
      auto t1 = Clock::now();
      outcome = Search(truth, merged, starts, track);
      auto t2 = Clock::now();
      floor.push_back(std::chrono::duration<double>(t1 - t0).count());
      search.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    std::sort(floor.begin(), floor.end());
    std::sort(search.begin(), search.end());
    const double f = floor[floor.size() / 2];
    const double s = search[search.size() / 2];
    const bool ok = c.found ? outcome == REPAIR_FOUND : outcome == REPAIR_TOO_MANY_OPEN;
    if (c.found && ok) {
      for (int64_t i = 0; i < RepairChangeCount(); ++i) {
        merged[static_cast<size_t>(RepairChanges()[i] >> 16)] = static_cast<uint16_t>(RepairChanges()[i]);
      }
    }
    const bool right = !c.found || merged == truth;
    char name[64];
    std::snprintf(name, sizeof name, "%d stretches, %s", c.stretches,
                  c.reference == BY_V2 ? "AR v2" : c.reference == BY_V1_V2 ? "AR v1+v2" : "CRC+AR v2");
    std::printf("%-26s %10.4f %10.4f %8.2f  %s%s\n", name, f, s, s / f,
                outcome == REPAIR_FOUND ? "repaired" : outcome == REPAIR_TOO_MANY_OPEN ? "too many open" : "other",
                ok && right ? "" : "  (FAILED)");
    if (!ok || !right) status = 1;
  }
  std::printf("target: a search <= 1 s\n");
  return status;
}
