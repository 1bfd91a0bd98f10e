// The batch at its limits and on the odd files users put in work spaces: a
// hundred names of 26 captures with the longest names the system allows,
// data sizes of 2 GiB and more declared by short files, captures that are
// folders, empty or shorter than a header, and a work space that cannot be
// written. Each must end with the expected lines, and nothing may be written
// beyond the result text's 32,000 bytes (run under AddressSanitizer too).
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/batch.h"
#include "platform/platform.h"
#include "shared/message_table.h"
#include "shared/slots.h"
#include "workspace_fixture.h"

namespace {

using namespace workspace_fixture;

constexpr size_t GUARD_BYTES = 512;
constexpr char GUARD = '\x5a';

struct Outcome {
  BatchStatus status;
  std::string result;       // the result text
  std::vector<std::string> lines;  // every line as it was made
};

void IgnoreText(const char*, void*) {}

void CollectLine(const char* message, const char* detail, void* context) {
  static_cast<Outcome*>(context)->lines.push_back(std::string(message) + detail);
}

// Runs the batch on folder with TEXT_RESULT guarded on both sides.
Outcome RunGuarded(const TempFolder& folder) {
  Outcome outcome{};
  std::vector<char> buffer(GUARD_BYTES + TEXT_CAPACITY + GUARD_BYTES, GUARD);
  char* result = buffer.data() + GUARD_BYTES;
  result[0] = 0;
  int32_t continueFlag = 1;
  const std::string workspace = folder.Join("summary.txt");
  outcome.status = RunBatch(workspace.c_str(), LANG_ENGLISH, 0, &continueFlag, result,
                            BatchCallbacks{IgnoreText, CollectLine, nullptr, &outcome});
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + GUARD_BYTES,
                          [](char c) { return c == GUARD; }) &&
              std::all_of(buffer.end() - GUARD_BYTES, buffer.end(), [](char c) { return c == GUARD; }))
      << "bytes written outside the result text";
  const void* end = std::memchr(result, 0, TEXT_CAPACITY);
  EXPECT_NE(end, nullptr) << "the result text is not terminated";
  if (end != nullptr) outcome.result = result;
  return outcome;
}

std::vector<uint16_t> Words(size_t count, uint16_t seed) {
  std::vector<uint16_t> words(count);
  for (size_t i = 0; i < count; ++i) words[i] = static_cast<uint16_t>(seed + i * 17);
  return words;
}

// A canonical 44-byte header declaring dataSize bytes, then the given words.
Bytes CanonicalCapture(uint32_t dataSize, const std::vector<uint16_t>& words) {
  Bytes bytes = WavBytes({});
  for (int shift = 0, at = 40; shift < 32; shift += 8, ++at) {
    bytes[static_cast<size_t>(at)] = static_cast<uint8_t>(dataSize >> shift);
  }
  for (uint16_t word : words) {
    bytes.push_back(static_cast<uint8_t>(word & 0xFF));
    bytes.push_back(static_cast<uint8_t>(word >> 8));
  }
  return bytes;
}

std::string CaptureCounts(int32_t sourceCount, const std::vector<int64_t>& counts) {
  std::string text;
  for (int32_t k = 0; k < sourceCount; ++k) {
    text += ", " + std::string(1, static_cast<char>('a' + k)) + "=" + std::to_string(counts[static_cast<size_t>(k)]);
  }
  return text;
}

// The longest file name the test can make here: 255 bytes on POSIX; under
// Windows the ANSI calls take paths of fewer than 260 bytes.
size_t LongestName(const TempFolder& folder) {
#ifdef _WIN32
  return 259 - folder.Join("a", "").size() - 1;
#else
  (void)folder;
  return 255;
#endif
}

TEST(BatchStress, AHundredNamesOfTwentySixCapturesWithTheLongestNames) {
  TempFolder folder;
  const size_t nameLength = LongestName(folder);
  ASSERT_GT(nameLength, 150u);
  std::vector<std::string> names;
  for (int n = 0; n < 100; ++n) {
    std::string name = std::to_string(1000 + n) + "_";
    name.resize(nameLength - 4, static_cast<char>('a' + n % 26));
    names.push_back(name + ".wav");
  }
  const std::vector<uint16_t> clean = Words(300, 7);
  for (size_t n = 0; n < names.size(); ++n) {
    for (int k = 0; k < 26; ++k) {
      std::vector<uint16_t> words = clean;
      // Capture k is wrong at word k of every file: it alone disagrees once.
      words[static_cast<size_t>(k)] ^= 0x0100;
      const std::string letter(1, static_cast<char>('a' + k));
      ASSERT_TRUE(WriteFileBytes(folder.Join(letter, names[n]), WavBytes(words))) << names[n];
    }
  }

  const Outcome outcome = RunGuarded(folder);
  EXPECT_EQ(outcome.status, BATCH_DONE);
  const std::string counts = CaptureCounts(26, std::vector<int64_t>(26, 1));
  ASSERT_EQ(outcome.lines.size(), 100u);
  std::string summary;
  for (const std::string& line : outcome.lines) {
    EXPECT_NE(std::find(names.begin(), names.end(), line.substr(0, line.find(": "))), names.end());
    EXPECT_EQ(line.substr(line.find(": ")), ": NG=0, Poor=0" + counts);
    summary += line + "\r\n";
  }
  // Every line reaches summary.txt; the result text keeps whole lines and
  // says that the rest is left out.
  EXPECT_EQ(ReadFileText(folder.Join("summary.txt")).value_or(""), summary);
  ASSERT_GT(summary.size(), static_cast<size_t>(TEXT_CAPACITY));
  const std::string marker = std::string(MessageText(MSG_RESULT_FULL, LANG_ENGLISH)) + "\r\n";
  ASSERT_GE(outcome.result.size(), marker.size());
  EXPECT_EQ(outcome.result.substr(outcome.result.size() - marker.size()), marker);
  const std::string kept = outcome.result.substr(0, outcome.result.size() - marker.size());
  EXPECT_EQ(summary.compare(0, kept.size(), kept), 0);
  for (size_t n = 0; n < names.size(); ++n) {
    EXPECT_EQ(ReadFileBytes(folder.Join(names[n])).value_or(Bytes{}), WavBytes(clean));
  }
}

// Files of 2 GiB and more declare sizes with the top bit set. Short files
// with such headers (a pipe-written WAV's) merge what they hold, count only
// that, and the merged header says what the file holds.
TEST(BatchStress, DataSizesOfTwoGibibytesAndMoreInShortFiles) {
  struct Case {
    const char* name;
    uint32_t size;
  };
  const Case cases[] = {
      {"largest_signed.wav", 0x7FFFFFFFu},
      {"two_gib.wav", 0x80000000u},
      {"three_gb.wav", 3000000000u},
      {"four_gib.wav", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::vector<uint16_t> words = Words(50, 3);
    for (const char* letter : {"a", "b", "c"}) {
      ASSERT_TRUE(WriteFileBytes(folder.Join(letter, c.name), CanonicalCapture(c.size, words)));
    }
    const Outcome outcome = RunGuarded(folder);
    EXPECT_EQ(outcome.status, BATCH_DONE);
    EXPECT_EQ(outcome.result, std::string(c.name) + ": NG=0, Poor=0, a=0, b=0, c=0\r\n");
    EXPECT_EQ(ReadFileBytes(folder.Join(c.name)).value_or(Bytes{}), WavBytes(words));
  }
}

// Captures that are folders, empty, or shorter than a header, at each place.
// A name that is not a file (a folder, a pipe no one writes) is a capture
// that holds nothing: as a, not a WAV; later, outvoted everywhere. It is
// never opened, so a pipe is never waited on.
TEST(BatchStress, CapturesThatAreNotFilesEmptyOrShorterThanAHeader) {
  const std::vector<uint16_t> words = Words(100, 11);
  const Bytes full = WavBytes(words);
  const Bytes empty;
  const Bytes shortOne = {'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A'};
  struct Case {
    const char* what;
    const Bytes* files[4];  // a to d; null: no file; &folderMark: a folder; &pipeMark: a FIFO
    std::string expected;   // "%" stands for the work-space folder
  };
  static const Bytes folderMark;
  static const Bytes pipeMark;
  const std::string none;
  const Case cases[] = {
      {"folder in a", {&folderMark, &full, &full, nullptr},
       std::string(MessageText(MSG_NOT_WAV, LANG_ENGLISH)) + "%a" + PLATFORM_SEPARATOR + "x.wav\r\n"},
      {"folder in b", {&full, &folderMark, &full, nullptr}, "x.wav: NG=0, Poor=100, a=0, b=100, c=0\r\n"},
      {"folder in d", {&full, &full, &full, &folderMark}, "x.wav: NG=0, Poor=0, a=0, b=0, c=0, d=100\r\n"},
      {"pipe in a", {&pipeMark, &full, &full, nullptr},
       std::string(MessageText(MSG_NOT_WAV, LANG_ENGLISH)) + "%a" + PLATFORM_SEPARATOR + "x.wav\r\n"},
      {"pipe in c", {&full, &full, &pipeMark, nullptr}, "x.wav: NG=0, Poor=100, a=0, b=0, c=100\r\n"},
      {"empty b", {&full, &empty, &full, nullptr}, "x.wav: NG=0, Poor=100, a=0, b=100, c=0\r\n"},
      {"b shorter than a header", {&full, &shortOne, &full, nullptr},
       "x.wav: NG=0, Poor=100, a=0, b=100, c=0\r\n"},
      // An a that is not a WAV has no header to give: nothing is merged.
      {"empty a", {&empty, &full, &full, nullptr},
       std::string(MessageText(MSG_NOT_WAV, LANG_ENGLISH)) + "%a" + PLATFORM_SEPARATOR + "x.wav\r\n"},
      {"a shorter than a header", {&shortOne, &full, &full, nullptr},
       std::string(MessageText(MSG_NOT_WAV, LANG_ENGLISH)) + "%a" + PLATFORM_SEPARATOR + "x.wav\r\n"},
      {"all empty", {&empty, &empty, &empty, nullptr},
       std::string(MessageText(MSG_NOT_WAV, LANG_ENGLISH)) + "%a" + PLATFORM_SEPARATOR + "x.wav\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    // No pipes in a Windows folder (the command-line tests make them for
    // the Windows program under Wine).
    if (std::find(std::begin(c.files), std::end(c.files), &pipeMark) != std::end(c.files)) continue;
#endif
    TempFolder folder;
    for (int k = 0; k < 4; ++k) {
      const std::string path = folder.Join(std::string(1, static_cast<char>('a' + k)), "x.wav");
      if (c.files[k] == &folderMark) {
        ASSERT_TRUE(MakeFolder(path));
      } else if (c.files[k] == &pipeMark) {
#ifndef _WIN32
        ASSERT_TRUE(MakeFolder(folder.Join(std::string(1, static_cast<char>('a' + k)))));
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
#endif
      } else if (c.files[k] != nullptr) {
        ASSERT_TRUE(WriteFileBytes(path, *c.files[k]));
      }
    }
    std::string expected = c.expected;
    const size_t at = expected.find('%');
    if (at != std::string::npos) expected.replace(at, 1, folder.PathWithSeparator());
    const Outcome outcome = RunGuarded(folder);
    EXPECT_EQ(outcome.result, expected);
    EXPECT_EQ(TemporaryFilesIn(folder.Path()), std::vector<std::string>{});
  }
}

// A capture that another program holds open for writing cannot be read; it
// must not silently drop out of the vote.
TEST(BatchStress, CaptureHeldOpenByAnotherProgram) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX has no share modes: another writer does not stop reading";
#else
  TempFolder folder;
  for (const char* letter : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(WriteFileBytes(folder.Join(letter, "x.wav"), WavBytes(Words(100, 5))));
  }
  const std::string held = folder.Join("d", "x.wav");
  HANDLE writer = CreateFileA(held.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const Outcome outcome = RunGuarded(folder);
  CloseHandle(writer);
  EXPECT_EQ(outcome.status, BATCH_FAILED);
  EXPECT_EQ(outcome.result, std::string(MessageText(MSG_READ_FAILED, LANG_ENGLISH)) + held + "\r\n");
  EXPECT_FALSE(Exists(folder.Join("x.wav")));
#endif
}

#ifndef _WIN32
void SetReadOnlyFolder(const std::string& path, bool readOnly) {
  chmod(path.c_str(), readOnly ? 0555 : 0755);
}
#endif

// A work space nothing can be written in: the first merged file cannot be
// made, nor summary.txt, the run says so and leaves the folder as it was.
TEST(BatchStress, WorkSpaceOnAReadOnlyFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "a read-only mark on a Windows folder does not stop new files in it";
#else
  TempFolder folder;
  for (const char* letter : {"a", "b", "c"}) {
    ASSERT_TRUE(WriteFileBytes(folder.Join(letter, "x.wav"), WavBytes(Words(100, 5))));
  }
  ASSERT_TRUE(WriteFileText(folder.Join("summary.txt"), "earlier\r\n"));
  SetReadOnlyFolder(folder.Path(), true);
  // Neither the merged file nor summary.txt can be written, and the run
  // says both (the earlier summary.txt stays).
  const std::string expected =
      std::string(MessageText(MSG_NO_OUTPUT, LANG_ENGLISH)) + folder.Join("x.wav") + "\r\n" +
      MessageText(MSG_SUMMARY_FAILED, LANG_ENGLISH) + folder.Join("summary.txt") + "\r\n";
  if (geteuid() != 0) {
    const Outcome outcome = RunGuarded(folder);
    EXPECT_EQ(outcome.status, BATCH_FAILED);
    EXPECT_EQ(outcome.result, expected);
  } else {
    // Root writes into any folder: the run goes to a child process that has
    // given up root for an ordinary user.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
      const Outcome outcome = RunGuarded(folder);
      _exit(dropped && outcome.status == BATCH_FAILED && outcome.result == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the run as an ordinary user did not end with: " << expected;
  }
  SetReadOnlyFolder(folder.Path(), false);
  EXPECT_EQ(ReadFileText(folder.Join("summary.txt")).value_or(""), "earlier\r\n");
  EXPECT_FALSE(Exists(folder.Join("x.wav")));
  EXPECT_EQ(ListFolder(folder.Path()).size(), 4u) << "a, b, c and summary.txt only";
#endif
}

}  // namespace
