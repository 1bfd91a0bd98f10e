// A capture's own log's positions as the stretches it casts no vote at: a
// second more on either side, clipped at the track's start, joined where
// they then touch, over the capture's logs together; and the track of the
// name a log maps to.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "report/suspect_option.h"
#include "verify/ripper_log.h"

namespace {

constexpr int64_t SECOND = LOG_FRAMES_PER_SECOND;

struct Widened {
  int64_t firstFrame;
  int64_t frameCount;
  int32_t positions;
  bool operator==(const Widened&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Widened& w) {
  return out << "{" << w.firstFrame << ", " << w.frameCount << ", " << w.positions << "}";
}

LogTrack TrackOf(const std::vector<LogStretch>& named) {
  LogTrack track{};
  for (const LogStretch& s : named) track.suspects[track.suspectCount++] = s;
  return track;
}

struct WidenCase {
  const char* what;
  std::vector<std::vector<LogStretch>> logs;  // the capture's logs' stretches of the track
  std::vector<Widened> expected;
};

TEST(SuspectStretches, AreTheNamedFramesAndASecondOnEitherSide) {
  const WidenCase cases[] = {
      {"a second", {{{140 * SECOND, SECOND, 1}}}, {{139 * SECOND, 3 * SECOND, 1}}},
      {"a range of three seconds", {{{140 * SECOND, 3 * SECOND, 1}}}, {{139 * SECOND, 5 * SECOND, 1}}},
      {"a sector", {{{1000 * 588, 588, 1}}}, {{1000 * 588 - SECOND, 588 + 2 * SECOND, 1}}},
      {"clipped at the track's start", {{{SECOND / 2, SECOND, 1}}}, {{0, SECOND / 2 + 2 * SECOND, 1}}},
      {"at frame 0", {{{0, SECOND, 1}}}, {{0, 2 * SECOND, 1}}},
      {"two seconds apart: they touch once widened", {{{10 * SECOND, SECOND, 1}, {13 * SECOND, SECOND, 2}}},
       {{9 * SECOND, 6 * SECOND, 3}}},
      {"three seconds apart: they do not", {{{10 * SECOND, SECOND, 1}, {14 * SECOND, SECOND, 1}}},
       {{9 * SECOND, 3 * SECOND, 1}, {13 * SECOND, 3 * SECOND, 1}}},
      {"two logs of the capture, in order together",
       {{{50 * SECOND, SECOND, 1}}, {{10 * SECOND, SECOND, 1}, {51 * SECOND, SECOND, 1}}},
       {{9 * SECOND, 3 * SECOND, 1}, {49 * SECOND, 4 * SECOND, 2}}},
      {"none", {{}}, {}},
  };
  for (const WidenCase& c : cases) {
    SCOPED_TRACE(c.what);
    LogStretch table[SUSPECT_STRETCH_CAPACITY];
    int32_t count = 0;
    for (const std::vector<LogStretch>& log : c.logs) {
      count = AddSuspectStretches(TrackOf(log), table, count, SUSPECT_STRETCH_CAPACITY);
    }
    std::vector<Widened> got;
    for (int32_t i = 0; i < count; ++i) got.push_back({table[i].firstFrame, table[i].frameCount, table[i].positions});
    EXPECT_EQ(got, c.expected);
  }
}

// A log that names its files maps each track to the name of the same base
// name; one that names none, by the name's place.
TEST(SuspectStretches, ComeFromTheTrackTheNameMapsTo) {
  RipperLog log{};
  log.trackCount = 2;
  log.tracks[0].number = 1;
  log.tracks[1].number = 2;
  EXPECT_EQ(LogTrackOfName(log, "02 x.wav", 1), &log.tracks[1]);
  EXPECT_EQ(LogTrackOfName(log, "02 x.wav", 2), nullptr);
  std::snprintf(log.tracks[0].baseName, LOG_NAME_CAPACITY, "02 x");
  EXPECT_EQ(LogTrackOfName(log, "02 x.flac", 1), &log.tracks[0]);
  EXPECT_EQ(LogTrackOfName(log, "03.wav", 2), nullptr);
}

}  // namespace
