// The reads of a merge as a disk would be asked to make them (the recording
// platform layer): with the shift maps found as the command line finds them,
// and followed with --align, every byte read of a capture lies in a run it
// asked the system to read ahead before, and each capture's runs follow one
// another from its start, none asked twice. So a disk reads every capture
// once, in order, in runs: the maps read nothing the merge does not read
// anyway.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "unit/case_name.h"
#include "engine/batch.h"
#include "fault/fault_platform.h"
#include "shared/message_table.h"
#include "shared/slots.h"
#include "unit/capture_signal.h"
#include "unit/workspace_fixture.h"

namespace {

using capture_signal::Bytes;
using capture_signal::TimingChange;
using workspace_fixture::TempFolder;

constexpr int32_t RATE = 44100;

struct OrderCase {
  const char* name;
  int32_t sources;
  int64_t seconds;
  std::vector<int64_t> shifts;                     // per capture, from the start (Shifted's sense)
  std::vector<std::vector<TimingChange>> changes;  // per capture, part way
  bool align;
};

struct Seen {
  int32_t changes = 0;
};

void OnChanges(const char*, const ShiftMap& map, int32_t, bool, void* context) {
  static_cast<Seen*>(context)->changes += map.changeCount;
}

class ReadOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ReadOrder, EachCaptureIsReadOnceInOrderInRunsAskedForFirst) {
  const OrderCase& c = GetParam();
  TempFolder folder;
  const Bytes clean = capture_signal::Signal(17, c.seconds * RATE, 2);
  std::vector<std::string> paths;
  int32_t madeChanges = 0;
  for (int32_t k = 0; k < c.sources; ++k) {
    const size_t i = static_cast<size_t>(k);
    Bytes samples = i < c.changes.size() ? capture_signal::WithTimingChanges(clean, c.changes[i], 4) : clean;
    madeChanges += i < c.changes.size() ? static_cast<int32_t>(c.changes[i].size()) : 0;
    if (i < c.shifts.size() && c.shifts[i] != 0) samples = capture_signal::Shifted(samples, c.shifts[i], 4, 9 + i);
    paths.push_back(folder.Join(std::string(1, static_cast<char>('a' + k)), "take.wav"));
    ASSERT_TRUE(workspace_fixture::WriteFileBytes(paths.back(), workspace_fixture::WaveFile(samples, 2, RATE)));
  }
  Seen seen;
  BatchOptions options{.checkShifts = true, .applyShifts = c.align, .shiftedContext = &seen, .shiftChanges = OnChanges};
  options.memoryMegabytes = MERGE_MIN_MEMORY_MB;  // short runs: several a capture
  static char result[TEXT_CAPACITY];
  int32_t keepGoing = 1;
  FaultDisarm();
  const BatchStatus status = RunBatch(folder.PathWithSeparator().c_str(), LANG_ENGLISH, 0, &keepGoing, result,
                                      BatchCallbacks{[](const char*, void*) {}, nullptr, nullptr, nullptr}, &options);
  ASSERT_EQ(status, BATCH_DONE) << result;
  EXPECT_EQ(seen.changes, madeChanges) << "the maps missed changes";

  // Per capture: the runs asked for so far, which must follow on.
  std::map<std::string, int64_t> askedTo;
  std::map<std::string, int32_t> runs;
  for (const std::string& path : paths) askedTo[path] = 0;
  int64_t outside = 0;
  std::string first;
  for (const ReadAccess& access : ReadAccesses()) {
    const auto asked = askedTo.find(access.path);
    if (asked == askedTo.end()) continue;  // not a capture
    if (access.ahead) {
      EXPECT_EQ(access.offset, asked->second) << access.path << ": a run that does not follow on the one before";
      if (access.offset + access.length > asked->second) asked->second = access.offset + access.length;
      ++runs[access.path];
    } else if (access.offset + access.length > asked->second) {
      if (outside++ == 0) {
        first = access.path + " at " + std::to_string(access.offset) + ", asked to " + std::to_string(asked->second);
      }
    }
  }
  EXPECT_EQ(outside, 0) << "reads outside the runs asked for, the first " << first;
  const int64_t fileBytes = 44 + static_cast<int64_t>(clean.size());
  for (const std::string& path : paths) {
    EXPECT_GE(runs[path], 2) << path;
    EXPECT_GE(askedTo[path], fileBytes - 4 * 4096 * 4) << path << ": not read to its end";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOrder,
    ::testing::Values(
        OrderCase{"three_in_step", 3, 70, {}, {}, false},
        OrderCase{"drops_and_repeats_found", 3, 70, {}, {{}, {{400000, -300}, {1200000, 2000}, {2500000, -4096}}}, false},
        OrderCase{"drops_and_repeats_followed", 3, 70, {}, {{}, {{400000, -300}, {1200000, 2000}}, {{2000000, 77}}},
                  true},
        // No two in step: the offset check decides in the stretch read first.
        OrderCase{"all_shifted_apart", 3, 70, {0, 1176, -1764}, {}, true},
        OrderCase{"twenty_six", 26, 12, {0, 0, 0, 588}, {{}, {}, {{200000, -1000}}}, true}),
    CaseName());

}  // namespace
