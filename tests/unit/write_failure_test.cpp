// A disk that refuses to take more: writes beyond a file-size limit fail
// (RLIMIT_FSIZE, POSIX only), as on a full disk. The run must say so, keep
// the previous files and leave no temporary file behind.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>

#include "engine/batch.h"
#include "shared/message_table.h"
#include "shared/slots.h"
#include "workspace_fixture.h"

namespace {

using namespace workspace_fixture;


void Ignore(const char*, void*) {}

std::string RunOn(const std::string& workspace, int32_t language, BatchStatus* status) {
  static char result[TEXT_CAPACITY];
  int32_t keepGoing = 1;
  const BatchCallbacks callbacks{Ignore, nullptr, nullptr, nullptr};
  *status = RunBatch(workspace.c_str(), language, 0, &keepGoing, result, callbacks);
  return result;
}

class WriteFailure : public ::testing::TestWithParam<int32_t> {};

TEST_P(WriteFailure, MergedFileThatCannotBeWrittenIsReportedAndTheOldOneKept) {
  const int32_t language = GetParam();
  TempFolder ws;
  std::vector<uint16_t> words(5000);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i * 31);
  for (const char* folder : {"a", "b", "c"}) WriteFileBytes(ws.Join(folder, "long.wav"), WavBytes(words));
  const Bytes previous = {'o', 'l', 'd'};
  WriteFileBytes(ws.Join("long.wav"), previous);
  WriteFileText(ws.Join("summary.txt"), "old summary\r\n");

  BatchStatus status;
  std::string result;
  {
    FileSizeLimit limit(4096);  // the merged file needs 10,044 bytes
    result = RunOn(ws.PathWithSeparator(), language, &status);
  }
  EXPECT_EQ(status, BATCH_FAILED);
  EXPECT_EQ(result, std::string(MessageText(MSG_WRITE_FAILED, language)) + ws.Join("long.wav") + "\r\n");
  EXPECT_EQ(ReadFileBytes(ws.Join("long.wav")), previous);
  // summary.txt is this run's: the error line (it fits under the limit).
  EXPECT_EQ(ReadFileText(ws.Join("summary.txt")).value_or("(none)"), result);
  EXPECT_EQ(TemporaryFilesIn(ws.Path()), std::vector<std::string>{});

  // With room again, the same work space merges.
  result = RunOn(ws.PathWithSeparator(), language, &status);
  EXPECT_EQ(status, BATCH_DONE);
  EXPECT_EQ(ReadFileBytes(ws.Join("long.wav")), WavBytes(words));
  EXPECT_EQ(TemporaryFilesIn(ws.Path()), std::vector<std::string>{});
}

TEST_P(WriteFailure, SummaryThatCannotBeWrittenIsReportedAfterTheResultLines) {
  const int32_t language = GetParam();
  TempFolder ws;
  // Sixty tiny files: each merged file is small, their summary is not.
  for (int i = 0; i < 60; ++i) {
    const std::string name = "take" + std::to_string(100 + i) + ".wav";
    for (const char* folder : {"a", "b", "c"}) WriteFileBytes(ws.Join(folder, name), WavBytes({1, 2}));
  }
  WriteFileText(ws.Join("summary.txt"), "old summary\r\n");
  BatchStatus status;
  std::string result;
  {
    FileSizeLimit limit(1024);
    result = RunOn(ws.PathWithSeparator(), language, &status);
  }
  EXPECT_EQ(status, BATCH_FAILED);
  const std::string failure =
      std::string(MessageText(MSG_SUMMARY_FAILED, language)) + ws.Join("summary.txt") + "\r\n";
  ASSERT_GT(result.size(), failure.size());
  EXPECT_EQ(result.substr(result.size() - failure.size()), failure);
  EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 61);  // 60 result lines and the failure
  EXPECT_EQ(ReadFileText(ws.Join("summary.txt")), std::string("old summary\r\n"));
  EXPECT_EQ(TemporaryFilesIn(ws.Path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Languages, WriteFailure, ::testing::Values(LANG_JAPANESE, LANG_ENGLISH),
                         [](const auto& p) { return p.param == LANG_ENGLISH ? "English" : "Japanese"; });

}  // namespace

#endif
