// The one way a file is replaced whole (merged files, summary.txt, the
// report files, the settings file): the temporary names they use, and what
// is left under the final name and beside it after each way a replacement
// can end.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "platform/platform.h"
#include "platform/safe_replace.h"
#include "workspace_fixture.h"

namespace {

using workspace_fixture::ListFolder;
using workspace_fixture::MakeFolder;
using workspace_fixture::ReadFileText;
using workspace_fixture::SetReadOnly;
using workspace_fixture::TempFolder;
using workspace_fixture::WriteFileText;

std::string Pid() { return std::to_string(PlatformProcessId()); }

TEST(SafeReplace, TemporaryNamesAreTheOnesTheUsersDocument) {
  struct Case {
    const char* base;
    const char* prefix;
    const char* suffix;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/ws/", ".quorvalen-", ".tmp", "/ws/.quorvalen-" + Pid() + ".tmp"},          // the batch's
      {"/rep/", ".quorvalen-", "-csv.tmp", "/rep/.quorvalen-" + Pid() + "-csv.tmp"},  // the reports'
      {"/rep/", ".quorvalen-", "-svg.tmp", "/rep/.quorvalen-" + Pid() + "-svg.tmp"},
      {"/app/Quorvalen.ini", ".", ".tmp", "/app/Quorvalen.ini." + Pid() + ".tmp"},  // the settings'
  };
  for (const Case& c : cases) {
    char buffer[64];
    EXPECT_TRUE(MakeTempPath(buffer, sizeof buffer, c.base, c.prefix, c.suffix));
    EXPECT_EQ(std::string(buffer), c.expected);
    // One byte short of the name and its terminator: nothing half-formed.
    const int32_t tight = static_cast<int32_t>(c.expected.size());
    EXPECT_FALSE(MakeTempPath(buffer, tight, c.base, c.prefix, c.suffix)) << c.expected;
    EXPECT_STREQ(buffer, "");
  }
}

// Only names of MakeTempPath's form whose process is gone are removed: not
// this process's own, not one with more than digits where the id goes, not
// one of another suffix. 2147483644 is no process on either system (beyond
// Linux's highest pid; Windows ids are far smaller).
TEST(SafeReplace, StaleTemporaryFilesOfEndedProcessesOnly) {
  TempFolder folder;
  const std::string dead = "2147483644";
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".quorvalen-" + dead + ".tmp", true},
      {".quorvalen-" + Pid() + ".tmp", false},
      {".quorvalen-x" + dead + ".tmp", false},
      {".quorvalen-" + dead + "-csv.tmp", false},
      {".quorvalen-.tmp", false},
      {"quorvalen-" + dead + ".tmp", false},
  };
  for (const Case& c : cases) ASSERT_TRUE(WriteFileText(folder.Join(c.name), "x")) << c.name;
  EXPECT_EQ(RemoveStaleTempFiles(folder.PathWithSeparator().c_str(), ".quorvalen-", ".tmp"), 1);
  for (const Case& c : cases) {
    EXPECT_EQ(ReadFileText(folder.Join(c.name)).has_value(), !c.removed) << c.name;
  }
  EXPECT_FALSE(PlatformProcessRunning(2147483644u));
  EXPECT_TRUE(PlatformProcessRunning(PlatformProcessId()));
}

enum Ending { COMMIT, ABANDON, READ_ONLY_BEFORE_COMMIT };

struct ReplaceCase {
  const char* name;
  const char* before;  // the final file's content; null: there is none, "/": a folder
  bool readOnly;       // the final file is read-only from the start
  Ending ending;
  bool committed;
  const char* after;  // what the final name holds then (null: nothing)
};

class Replacements : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replacements, LeaveTheOldFileOrTheNewOneAndNoTemporaryFile) {
  const ReplaceCase& c = GetParam();
  TempFolder folder;
  const std::string finalPath = folder.Join("take.wav");
  const std::string tempPath = folder.Join(".quorvalen-test.tmp");
  if (c.before != nullptr && std::string(c.before) == "/") {
    ASSERT_TRUE(MakeFolder(finalPath));
  } else if (c.before != nullptr) {
    ASSERT_TRUE(WriteFileText(finalPath, c.before));
    if (c.readOnly) {
      ASSERT_TRUE(SetReadOnly(finalPath, true));
    }
  }
  SafeReplace replace;
  PlatformFile* file = BeginReplace(replace, tempPath.c_str(), finalPath.c_str());
  const bool refused = c.readOnly || (c.before != nullptr && std::string(c.before) == "/");
  EXPECT_EQ(file == nullptr, refused);
  EXPECT_EQ(workspace_fixture::Exists(tempPath), !refused) << "a refused name creates nothing";
  if (file != nullptr) {
    const std::string text = "new";
    ASSERT_TRUE(PlatformWrite(file, reinterpret_cast<const uint8_t*>(text.data()), 3));
  }
  if (c.ending == READ_ONLY_BEFORE_COMMIT) {
    ASSERT_TRUE(SetReadOnly(finalPath, true));
  }
  if (c.ending == ABANDON) {
    AbandonReplace(replace);
  } else {
    EXPECT_EQ(CommitReplace(replace), c.committed);
  }
  EXPECT_EQ(ReadFileText(finalPath), c.after == nullptr ? std::nullopt : std::optional<std::string>(c.after));
  std::vector<std::string> left = ListFolder(folder.Path());
  EXPECT_EQ(left, c.before == nullptr && c.after == nullptr ? std::vector<std::string>{}
                                                            : std::vector<std::string>{"take.wav"});
  if (c.readOnly || c.ending == READ_ONLY_BEFORE_COMMIT) SetReadOnly(finalPath, false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Replacements,
    ::testing::Values(ReplaceCase{"over_an_old_file", "old", false, COMMIT, true, "new"},
                      ReplaceCase{"under_a_new_name", nullptr, false, COMMIT, true, "new"},
                      ReplaceCase{"abandoned", "old", false, ABANDON, false, "old"},
                      ReplaceCase{"abandoned_under_a_new_name", nullptr, false, ABANDON, false, nullptr},
                      ReplaceCase{"refused_read_only", "old", true, COMMIT, false, "old"},
                      ReplaceCase{"refused_folder", "/", false, COMMIT, false, nullptr},
                      // The move itself would get round the mark on POSIX.
                      ReplaceCase{"made_read_only_meanwhile", "old", false, READ_ONLY_BEFORE_COMMIT, false,
                                  "old"}),
    CaseName());

}  // namespace
