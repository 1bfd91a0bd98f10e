// Whole batch runs over work spaces that each test builds in a temporary
// folder: the result text, the ShowResultText calls, the merged files and
// summary.txt, in both languages where the text matters.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>  // before shared/slots.h
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/batch.h"
#include "platform/platform.h"
#include "shared/message_table.h"
#include "shared/slots.h"
#include "workspace_fixture.h"

namespace {

using workspace_fixture::Bytes;
using workspace_fixture::IsFolder;
using workspace_fixture::JoinPath;
using workspace_fixture::ListFolder;
using workspace_fixture::ReadFileBytes;
using workspace_fixture::ReadFileText;
using workspace_fixture::ReadUtf8PathBytes;
using workspace_fixture::SetReadOnly;
using workspace_fixture::TempFolder;
using workspace_fixture::WavBytes;
using workspace_fixture::WriteFileBytes;
using workspace_fixture::WriteUtf8PathBytes;
using workspace_fixture::WriteFileText;
using Words = std::vector<uint16_t>;

const std::string CRLF = "\r\n";

// The message texts written out independently of the table: Shift_JIS bytes
// for Japanese, ASCII for English.
struct LiteralMessage {
  int32_t message;
  int32_t language;
  const char* text;
};
const LiteralMessage LITERAL_MESSAGES[] = {
    // 作業フォルダが開けません。
    {MSG_NO_WORKSPACE, LANG_JAPANESE,
     "\x8d\xec\x8b\xc6\x83\x74\x83\x48\x83\x8b\x83\x5f\x82\xaa\x8a\x4a\x82\xaf\x82\xdc\x82\xb9\x82"
     "\xf1\x81\x42"},
    {MSG_NO_WORKSPACE, LANG_ENGLISH, "Can't open the work space."},
    // 出力ファイルが作れません。
    {MSG_NO_OUTPUT, LANG_JAPANESE,
     "\x8f\x6f\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8d\xec\x82\xea\x82\xdc\x82\xb9\x82"
     "\xf1\x81\x42"},
    {MSG_NO_OUTPUT, LANG_ENGLISH, "Can't create the output file."},
    // 入力ファイルが見つかりません。
    {MSG_NO_INPUT, LANG_JAPANESE,
     "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82"
     "\xdc\x82\xb9\x82\xf1\x81\x42"},
    {MSG_NO_INPUT, LANG_ENGLISH, "Can't find any input file"},
    // サマリファイルが書けません。
    {MSG_SUMMARY_FAILED, LANG_JAPANESE,
     "\x83\x54\x83\x7d\x83\x8a\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8f\x91\x82\xaf\x82\xdc\x82"
     "\xb9\x82\xf1\x81\x42"},
    {MSG_SUMMARY_FAILED, LANG_ENGLISH, "Can't write the summary file."},
};

// MessageText of message, checked against the literal text where there is one.
std::string Msg(int32_t message, int32_t language) {
  const std::string text = MessageText(message, language);
  EXPECT_FALSE(text.empty()) << "message " << message << " language " << language;
  for (const LiteralMessage& literal : LITERAL_MESSAGES) {
    if (literal.message == message && literal.language == language) {
      EXPECT_EQ(text, literal.text) << "message " << message << " language " << language;
    }
  }
  return text;
}

// One reported line: message text, path, CR LF.
std::string ErrorLine(int32_t message, int32_t language, const std::string& path) {
  return Msg(message, language) + path + CRLF;
}

// A result line as the run formats it; counts per source in letter order.
std::string Line(const std::string& name, int ng, int poor, const std::vector<int>& counts) {
  std::string line = name + ": NG=" + std::to_string(ng) + ", Poor=" + std::to_string(poor);
  for (size_t k = 0; k < counts.size(); ++k) {
    line += ", ";
    line += static_cast<char>('a' + k);
    line += "=" + std::to_string(counts[k]);
  }
  return line + CRLF;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find(CRLF, start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));  // an unterminated tail shows up as a bad line
      break;
    }
    lines.push_back(text.substr(start, end - start + 2));
    start = end + 2;
  }
  return lines;
}

size_t CountLines(const std::string& text) { return SplitLines(text).size(); }

bool EndsWithWav(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return tail == ".wav";
}

// NTFS's order written out again: the names with ASCII letters upper-cased,
// as unsigned bytes; equal ones by their own bytes.
bool NtfsBefore(const std::string& x, const std::string& y) {
  const auto upper = [](const std::string& name) {
    std::string up = name;
    for (char& c : up) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return std::vector<uint8_t>(up.begin(), up.end());
  };
  const std::vector<uint8_t> ux = upper(x), uy = upper(y);
  if (ux != uy) return ux < uy;
  return std::vector<uint8_t>(x.begin(), x.end()) < std::vector<uint8_t>(y.begin(), y.end());
}

// What a run did, as its caller and its callbacks saw it.
struct Outcome {
  BatchStatus status = BATCH_FAILED;
  std::string result;                                        // TEXT_RESULT afterwards
  std::vector<std::string> shown;                            // every ShowResultText text
  std::vector<std::pair<std::string, std::string>> appended;  // lineAppended (message, detail)
};

struct RunOptions {
  int32_t noSourceCounts = 0;
  int32_t continueAtStart = 1;
  // Clear the continue flag when ShowResultText is handed a text of this many
  // lines; negative: never.
  int stopAtLines = -1;
  // What TEXT_RESULT holds before the run, as a previous run leaves it.
  std::string previousResult = "previous run\r\n";
  // POSIX only: while the run lasts, no file may grow beyond this many bytes
  // (RLIMIT_FSIZE), so that writes fail as on a full disk; negative: no limit.
  long fileSizeLimit = -1;
  // The run's options (null: none, as the window runs).
  const BatchOptions* batchOptions = nullptr;
};

struct Recorder {
  Outcome* outcome;
  int32_t* continueFlag;
  int stopAtLines;
};

void OnShow(const char* text, void* context) {
  auto* recorder = static_cast<Recorder*>(context);
  recorder->outcome->shown.emplace_back(text);
  if (recorder->stopAtLines >= 0 &&
      CountLines(text) == static_cast<size_t>(recorder->stopAtLines)) {
    *recorder->continueFlag = 0;
  }
}

void OnLine(const char* message, const char* detail, void* context) {
  static_cast<Recorder*>(context)->outcome->appended.emplace_back(message, detail);
}

constexpr size_t GUARD_BYTES = 256;
constexpr char GUARD_BYTE = '\x5a';

Outcome RunOnce(const std::string& workspaceText, int32_t language, const RunOptions& options = {}) {
  Outcome outcome;
  int32_t continueFlag = options.continueAtStart;
  Recorder recorder{&outcome, &continueFlag, options.stopAtLines};
  // TEXT_RESULT with guard bytes behind it, which the run must never touch.
  std::vector<char> buffer(TEXT_CAPACITY + GUARD_BYTES, GUARD_BYTE);
  std::memcpy(buffer.data(), options.previousResult.c_str(), options.previousResult.size() + 1);
  // TEXT_WORKSPACE is a text slot: hand it over from one.
  std::vector<char> workspace(std::max<size_t>(TEXT_CAPACITY, workspaceText.size() + 1), 0);
  std::memcpy(workspace.data(), workspaceText.data(), workspaceText.size());
  BatchCallbacks callbacks{OnShow, OnLine, nullptr, &recorder};
  {
#ifndef _WIN32
    std::optional<workspace_fixture::FileSizeLimit> limit;
    if (options.fileSizeLimit >= 0) limit.emplace(static_cast<rlim_t>(options.fileSizeLimit));
#endif
    outcome.status = RunBatch(workspace.data(), language, options.noSourceCounts, &continueFlag,
                              buffer.data(), callbacks, options.batchOptions);
  }
  const void* end = std::memchr(buffer.data(), 0, TEXT_CAPACITY);
  EXPECT_NE(end, nullptr) << "TEXT_RESULT is not terminated within its 32,000 bytes";
  if (end != nullptr) outcome.result = buffer.data();
  EXPECT_TRUE(std::all_of(buffer.begin() + TEXT_CAPACITY, buffer.end(),
                          [](char c) { return c == GUARD_BYTE; }))
      << "bytes written beyond TEXT_RESULT";
  return outcome;
}

std::string LanguageName(int32_t language) { return language == LANG_JAPANESE ? "Japanese" : "English"; }

// A temporary work space for one test; at the end no temporary file of the
// run may be left anywhere in it.
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(ws_.Path().empty()) << "no temporary folder"; }
  void TearDown() override { EXPECT_EQ(workspace_fixture::TemporaryFilesIn(ws_.Path()), std::vector<std::string>{}); }

  // The work-space folder as the run names it, with its separator.
  std::string Dir() const { return ws_.PathWithSeparator(); }
  std::string In(const std::string& name) const { return ws_.Join(name); }
  std::string In(char letter, const std::string& name) const {
    return ws_.Join(std::string(1, letter), name);
  }
  // A path inside the work space, as the file dialog would give it.
  std::string PickedPath() const { return ws_.Join("picked.wav"); }

  void Capture(char letter, const std::string& name, const Words& words) {
    ASSERT_TRUE(WriteFileBytes(In(letter, name), WavBytes(words))) << In(letter, name);
  }
  // The same words for name in each of letters.
  void Captures(const std::string& letters, const std::string& name, const Words& words) {
    for (const char letter : letters) Capture(letter, name, words);
  }

  // The .wav names of sub-folder a in the order a run takes them: NTFS's,
  // whatever order the system lists them in.
  std::vector<std::string> ListedWavNames() const {
    std::vector<std::string> names;
    for (const std::string& name : ListFolder(ws_.Join("a"))) {
      if (EndsWithWav(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), NtfsBefore);
    return names;
  }

  void ExpectMerged(const std::string& name, const Words& words) const {
    const std::optional<Bytes> merged = ReadFileBytes(In(name));
    ASSERT_TRUE(merged.has_value()) << "no merged file " << In(name);
    EXPECT_EQ(*merged, WavBytes(words)) << In(name);
  }

  std::optional<std::string> Summary() const { return ReadFileText(In("summary.txt")); }

  TempFolder ws_;
};

// The five-word example: a = 1,3,4,7,1; b = 2,3,5,8,2; c = 2,3,6,9,3.
// Word 0: b = c (Poor, a +1); word 1: all agree; words 2 to 4: NG (all +1),
// filled from the choice two words back: b, a, b.
const Words EXAMPLE_A = {1, 3, 4, 7, 1};
const Words EXAMPLE_B = {2, 3, 5, 8, 2};
const Words EXAMPLE_C = {2, 3, 6, 9, 3};
const Words EXAMPLE_MERGED = {2, 3, 5, 7, 2};
const char* const EXAMPLE_LINE = "t1.wav: NG=3, Poor=1, a=4, b=3, c=3\r\n";

class BatchLanguageTest : public BatchTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  int32_t Lang() const { return GetParam(); }
  void MakeExample(const std::string& name = "t1.wav") {
    Capture('a', name, EXAMPLE_A);
    Capture('b', name, EXAMPLE_B);
    Capture('c', name, EXAMPLE_C);
  }
};

std::string LanguageParamName(const ::testing::TestParamInfo<int32_t>& info) {
  return LanguageName(info.param);
}

template <class Case>
std::string LabelName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.label;
}

template <class Case>
std::string CaseAndLanguageName(const ::testing::TestParamInfo<std::tuple<Case, int32_t>>& info) {
  return std::string(std::get<0>(info.param).label) + "_" + LanguageName(std::get<1>(info.param));
}

// --- Main path -------------------------------------------------------------

TEST_P(BatchLanguageTest, MergesEveryListedNameAndWritesSummary) {
  MakeExample("t1.wav");
  Captures("abc", "T2.WAV", {100, 200, 300});       // upper-case suffix still listed
  ASSERT_TRUE(WriteFileText(In('a', "notes.txt"), "x"));  // not a .wav: ignored
  ASSERT_TRUE(WriteFileText(In('a', "t3.wav.bak"), "x"));
  const std::map<std::string, std::string> lines = {
      {"t1.wav", EXAMPLE_LINE}, {"T2.WAV", "T2.WAV: NG=0, Poor=0, a=0, b=0, c=0\r\n"}};
  const std::vector<std::string> order = ListedWavNames();
  ASSERT_EQ(order.size(), 2u);

  const Outcome run = RunOnce(PickedPath(), Lang());

  std::string expected;
  std::vector<std::string> expectedShown = {""};
  for (const std::string& name : order) {
    expected += lines.at(name);
    expectedShown.push_back(expected);
  }
  EXPECT_EQ(run.status, BATCH_DONE);
  EXPECT_EQ(run.result, expected);
  EXPECT_EQ(run.shown, expectedShown);  // emptied first, then after each line
  ASSERT_EQ(run.appended.size(), 2u);
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(run.appended[i].first, "");
    EXPECT_EQ(run.appended[i].second + CRLF, lines.at(order[i]));
  }
  EXPECT_EQ(Summary(), expected);
  ExpectMerged("t1.wav", EXAMPLE_MERGED);
  ExpectMerged("T2.WAV", {100, 200, 300});
  EXPECT_FALSE(workspace_fixture::Exists(In("notes.txt")));
  EXPECT_FALSE(workspace_fixture::Exists(In("t3.wav.bak")));
}

TEST_P(BatchLanguageTest, WorkspaceTextEndingInSeparatorIsTakenWhole) {
  MakeExample();
  const Outcome run = RunOnce(Dir(), Lang());
  EXPECT_EQ(run.result, EXAMPLE_LINE);
  EXPECT_EQ(Summary(), EXAMPLE_LINE);
  ExpectMerged("t1.wav", EXAMPLE_MERGED);
}

TEST_P(BatchLanguageTest, SecondRunReplacesMergedFilesAndSummary) {
  MakeExample();
  const Outcome first = RunOnce(PickedPath(), Lang());
  ASSERT_EQ(first.result, EXAMPLE_LINE);

  // New captures of the same name: all three agree now except c at word 1.
  Captures("ab", "t1.wav", {7, 8, 9});
  Capture('c', "t1.wav", {7, 0, 9});
  RunOptions options;
  options.previousResult = first.result;
  const Outcome second = RunOnce(PickedPath(), Lang(), options);

  const std::string line = "t1.wav: NG=0, Poor=1, a=0, b=0, c=1\r\n";
  ASSERT_FALSE(second.shown.empty());
  EXPECT_EQ(second.shown.front(), "");  // the previous text is gone before anything else
  EXPECT_EQ(second.result, line);
  EXPECT_EQ(Summary(), line);
  ExpectMerged("t1.wav", {7, 8, 9});
}

TEST_P(BatchLanguageTest, NoSourceCountsZeroesEveryCaptureOnly) {
  MakeExample("t1.wav");
  Captures("ab", "q.wav", {5, 6});
  Captures("cd", "q.wav", {9, 6});  // a = b against c = d: Poor, c and d disagree
  const std::vector<std::string> order = ListedWavNames();
  const std::map<std::string, std::pair<std::string, std::string>> lines = {
      {"t1.wav", {EXAMPLE_LINE, "t1.wav: NG=3, Poor=1, a=0, b=0, c=0\r\n"}},
      {"q.wav", {"q.wav: NG=0, Poor=1, a=0, b=0, c=1, d=1\r\n", "q.wav: NG=0, Poor=1, a=0, b=0, c=0, d=0\r\n"}}};

  const Outcome counted = RunOnce(PickedPath(), Lang());
  const Bytes countedT1 = ReadFileBytes(In("t1.wav")).value_or(Bytes{});
  const Bytes countedQ = ReadFileBytes(In("q.wav")).value_or(Bytes{});
  RunOptions options;
  options.noSourceCounts = 1;
  const Outcome uncounted = RunOnce(PickedPath(), Lang(), options);

  std::string expectCounted, expectUncounted;
  for (const std::string& name : order) {
    expectCounted += lines.at(name).first;
    expectUncounted += lines.at(name).second;
  }
  EXPECT_EQ(counted.result, expectCounted);
  EXPECT_EQ(uncounted.result, expectUncounted);
  EXPECT_EQ(Summary(), expectUncounted);
  EXPECT_EQ(ReadFileBytes(In("t1.wav")), countedT1);
  EXPECT_EQ(ReadFileBytes(In("q.wav")), countedQ);
  ExpectMerged("t1.wav", EXAMPLE_MERGED);
  ExpectMerged("q.wav", {5, 6});
}

// The names beyond the first 100 (in NTFS order, however they were created)
// are left out, and a line with their number follows the result lines, in
// the result text and summary.txt alike; each is then named, in order, to
// the command line. With every name asked for, each hundred is listed after
// the last: every name is merged in order, summary.txt holds every line, as
// it does when the run is stopped in a later hundred.
struct LeftOutCase {
  const char* label;
  int32_t names;
  bool all;
  int32_t leftOut;
  int stopAtLines;  // see RunOptions
};
const LeftOutCase LEFT_OUT_CASES[] = {
    {"Hundred", 100, false, 0, -1},
    {"HundredAndOne", 101, false, 1, -1},
    {"HundredAndTwenty", 120, false, 20, -1},
    {"AllOfHundredAndOne", 101, true, 0, -1},
    {"AllOfTwoHundredAndFifty", 250, true, 0, -1},
    {"AllStoppedInTheThirdHundred", 250, true, 0, 230},
};

class BatchLeftOutTest : public BatchTest,
                         public ::testing::WithParamInterface<std::tuple<LeftOutCase, int32_t>> {};

void CollectName(const char* name, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(name); }

TEST_P(BatchLeftOutTest, FirstHundredInOrderThenTheNamesLeftOut) {
  const auto& [c, lang] = GetParam();
  for (int32_t i = 0; i < c.names; ++i) {
    char name[32];
    const int32_t n = (i * 37) % c.names;  // not created in name order; odd ones upper case
    std::snprintf(name, sizeof name, n % 2 == 0 ? "n%03d.wav" : "N%03d.WAV", n);
    Captures("abc", name, {static_cast<uint16_t>(i), 1});
  }
  ASSERT_TRUE(WriteFileText(In('a', "notes.txt"), "x"));
  const std::vector<std::string> order = ListedWavNames();
  ASSERT_EQ(order.size(), static_cast<size_t>(c.names));
  std::vector<std::string> named;
  BatchOptions batchOptions{.shiftedContext = &named, .allNames = c.all, .nameLeftOut = CollectName};
  RunOptions options;
  options.batchOptions = &batchOptions;
  options.stopAtLines = c.stopAtLines;

  const Outcome run = RunOnce(PickedPath(), lang, options);

  const size_t merged = c.stopAtLines > 0 ? static_cast<size_t>(c.stopAtLines) : order.size() - c.leftOut;
  std::string expected;
  for (size_t i = 0; i < merged; ++i) expected += Line(order[i], 0, 0, {0, 0, 0});
  if (c.leftOut > 0) expected += ErrorLine(MSG_FILES_LEFT_OUT, lang, std::to_string(c.leftOut));
  EXPECT_EQ(run.status, c.stopAtLines > 0 ? BATCH_STOPPED : c.leftOut > 0 ? BATCH_LEFT_OUT : BATCH_DONE);
  EXPECT_EQ(run.result, expected);
  EXPECT_EQ(Summary(), expected);
  EXPECT_EQ(named, std::vector<std::string>(order.begin() + static_cast<std::ptrdiff_t>(order.size() - c.leftOut),
                                            order.end()));
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(workspace_fixture::Exists(In(order[i])), i < merged) << order[i];
  }
}
INSTANTIATE_TEST_SUITE_P(, BatchLeftOutTest,
                         ::testing::Combine(::testing::ValuesIn(LEFT_OUT_CASES),
                                            ::testing::Values(LANG_JAPANESE, LANG_ENGLISH)),
                         CaseAndLanguageName<LeftOutCase>);

// Names the ANSI code page cannot spell, in a run as the window starts one
// (no options, the work space as the window's text): each is merged under
// its real name; the result text and summary.txt spell it as the code page
// best can (under 932 é as e and the dash as ?, under 1252 every kanji as
// ?). On POSIX a name is its bytes throughout.
TEST_F(BatchTest, NamesOutsideTheCodePageAreMergedUnderTheirRealNames) {
  const std::string latin = "Beyonc\xC3\xA9 \xE2\x80\x93 Caf\xC3\xA9.wav";  // Beyoncé – Café.wav, UTF-8
  const std::string japanese = "\xE4\xBA\x8C\xE7\x95\xAA\xE7\x9B\xAE.wav";  // 二番目.wav
  const Bytes words = WavBytes({7, 8, 9});
  for (const char letter : {'a', 'b', 'c'}) {
    ASSERT_TRUE(workspace_fixture::MakeFolder(In(std::string(1, letter))));
    for (const std::string& name : {latin, japanese}) ASSERT_TRUE(WriteUtf8PathBytes(In(letter, name), words));
  }
#ifdef _WIN32
  std::string latinShown;
  std::string japaneseShown;
  if (GetACP() == 932) {
    latinShown = "Beyonce ? Cafe.wav";
    japaneseShown = "\x93\xF1\x94\xD4\x96\xDA.wav";
  } else if (GetACP() == 1252) {
    latinShown = "Beyonc\xE9 \x96 Caf\xE9.wav";
    japaneseShown = "???.wav";
  } else {
    GTEST_SKIP() << "code page " << GetACP() << ": the cases are for 932 and 1252";
  }
#else
  const std::string latinShown = latin;
  const std::string japaneseShown = japanese;
#endif

  const Outcome run = RunOnce(PickedPath(), LANG_ENGLISH);

  const std::string expected = Line(latinShown, 0, 0, {0, 0, 0}) + Line(japaneseShown, 0, 0, {0, 0, 0});
  EXPECT_EQ(run.status, BATCH_DONE);
  EXPECT_EQ(run.result, expected);
  EXPECT_EQ(Summary(), expected);
  for (const std::string& name : {latin, japanese}) EXPECT_EQ(ReadUtf8PathBytes(In(name)), words) << name;
}

// The order itself, on names made to tell the rule from its neighbours:
// case-blind for letters only, '_' after the letters (0x5F > 'Z'), ties by
// the bytes, and a shorter name before a longer one it begins.
struct OrderCase {
  const char* label;
  std::vector<std::string> created;
  std::vector<std::string> taken;
};
const OrderCase ORDER_CASES[] = {
    {"LettersAsUpperCase", {"z4.wav", "_c3.wav", "B2.wav", "a1.wav"}, {"a1.wav", "B2.wav", "z4.wav", "_c3.wav"}},
    {"DigitsAndPunctuation", {"b.wav", "10.wav", "9.wav", "-x.wav", "~y.wav"},
     {"-x.wav", "10.wav", "9.wav", "b.wav", "~y.wav"}},
    {"PrefixFirst", {"ab.wav", "a.wav", "A.WAV.wav"}, {"a.wav", "A.WAV.wav", "ab.wav"}},
    {"HighBytesAfterAscii", {"\xc3\xa9.wav", "z.wav", "e.wav"}, {"e.wav", "z.wav", "\xc3\xa9.wav"}},
};

class BatchOrderTest : public BatchTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(BatchOrderTest, NamesComeInNtfsOrder) {
  const OrderCase& c = GetParam();
  for (const std::string& name : c.created) Captures("abc", name, {1, 2});
  const Outcome run = RunOnce(PickedPath(), LANG_ENGLISH);
  std::string expected;
  for (const std::string& name : c.taken) expected += Line(name, 0, 0, {0, 0, 0});
  EXPECT_EQ(run.result, expected);
  for (size_t i = 0; i < c.taken.size(); ++i) {
    for (size_t j = 0; j < c.taken.size(); ++j) {
      const int32_t sign = CompareNames(c.taken[i].c_str(), c.taken[j].c_str());
      EXPECT_EQ(sign < 0, i < j) << c.taken[i] << " against " << c.taken[j];
      EXPECT_EQ(sign == 0, i == j) << c.taken[i] << " against " << c.taken[j];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, BatchOrderTest, ::testing::ValuesIn(ORDER_CASES), LabelName<OrderCase>);

// Case-blind equal names are told apart by their bytes (two such files can
// be on POSIX file systems).
TEST(CompareNamesTest, TiesGoByTheBytes) {
  EXPECT_LT(CompareNames("AB.wav", "ab.wav"), 0);
  EXPECT_LT(CompareNames("aB.wav", "ab.wav"), 0);
  EXPECT_GT(CompareNames("ab.wav", "Ab.wav"), 0);
  EXPECT_EQ(CompareNames("ab.wav", "ab.wav"), 0);
}

// --- Which sub-folders make a file set -------------------------------------

struct SourceSetCase {
  const char* label;
  std::vector<std::pair<char, Words>> captures;  // of "s.wav", by sub-folder letter
  std::string line;
  Words merged;
};

// All of a to z hold the name; z differs at word 0 and a at word 1.
std::vector<std::pair<char, Words>> AllLetters(bool withFolderAfterZ) {
  std::vector<std::pair<char, Words>> captures;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    captures.push_back({letter, {static_cast<uint16_t>(letter == 'z' ? 8 : 9),
                                 static_cast<uint16_t>(letter == 'a' ? 4 : 3)}});
  }
  // The letter after z: never tried. If it were, it would outvote nothing
  // but would add a counter and change z's.
  if (withFolderAfterZ) captures.push_back({'{', {8, 4}});
  return captures;
}

std::string AllLettersLine() {
  std::vector<int> counts(26, 0);
  counts[0] = 1;
  counts[25] = 1;
  return Line("s.wav", 0, 0, counts);
}

const SourceSetCase SOURCE_SET_CASES[] = {
    // Without d, e is after a gap: a, b, c are all different (NG, fallback a).
    // Were e (equal to a) used, word 0 would be Poor with a winning instead.
    {"GapInLetters", {{'a', {1, 7}}, {'b', {2, 7}}, {'c', {3, 7}}, {'e', {1, 7}}},
     "s.wav: NG=1, Poor=0, a=1, b=1, c=1\r\n", {1, 7}},
    {"FourSourcesTie", {{'a', {1}}, {'b', {1}}, {'c', {2}}, {'d', {2}}},
     "s.wav: NG=0, Poor=1, a=0, b=0, c=1, d=1\r\n", {1}},
    {"TwentySixSources", AllLetters(false), AllLettersLine(), {9, 3}},
    {"NothingAfterZ", AllLetters(true), AllLettersLine(), {9, 3}},
};

class BatchSourceSetTest : public BatchTest, public ::testing::WithParamInterface<SourceSetCase> {};

TEST_P(BatchSourceSetTest, LineListsTheUnbrokenRunFromA) {
  const SourceSetCase& c = GetParam();
  for (const auto& [letter, words] : c.captures) Capture(letter, "s.wav", words);
  const Outcome run = RunOnce(PickedPath(), LANG_ENGLISH);
  EXPECT_EQ(run.status, BATCH_DONE);
  EXPECT_EQ(run.result, c.line);
  EXPECT_EQ(Summary(), c.line);
  ExpectMerged("s.wav", c.merged);
}

INSTANTIATE_TEST_SUITE_P(, BatchSourceSetTest, ::testing::ValuesIn(SOURCE_SET_CASES),
                         LabelName<SourceSetCase>);

// --- The work-space text ---------------------------------------------------

TEST_P(BatchLanguageTest, EmptyWorkspaceTextGivesOneLineOnly) {
  const Outcome run = RunOnce("", Lang());
  const std::string literal = Lang() == LANG_ENGLISH
                                  ? "Can't open the work space.\r\n"
                                  : "\x8d\xec\x8b\xc6\x83\x74\x83\x48\x83\x8b\x83\x5f\x82\xaa\x8a\x4a"
                                    "\x82\xaf\x82\xdc\x82\xb9\x82\xf1\x81\x42\r\n";
  EXPECT_EQ(run.status, BATCH_FAILED);
  EXPECT_EQ(run.result, literal);
  EXPECT_EQ(run.result, ErrorLine(MSG_NO_WORKSPACE, Lang(), ""));
  EXPECT_EQ(run.shown, std::vector<std::string>{""});
}

struct BadTextCase {
  const char* label;
  std::string text;
};

std::string Sep() { return std::string(1, PLATFORM_SEPARATOR); }

std::vector<BadTextCase> BadTextCases() {
  return {
      {"SeparatorAtPosition1", "x" + Sep() + "y"},
      {"SeparatorAtPosition0Only", Sep() + "x.wav"},
      {"NoSeparator", "x.wav"},
      {"SeparatorsAtPositions0And1", Sep() + Sep() + "x"},
  };
}

class BatchBadTextTest : public BatchTest,
                         public ::testing::WithParamInterface<std::tuple<BadTextCase, int32_t>> {};

TEST_P(BatchBadTextTest, ReportsNoWorkspaceWithTheWholeText) {
  const auto& [c, language] = GetParam();
  const Outcome run = RunOnce(c.text, language);
  EXPECT_EQ(run.status, BATCH_FAILED);
  EXPECT_EQ(run.result, ErrorLine(MSG_NO_WORKSPACE, language, c.text));
  EXPECT_EQ(run.shown, std::vector<std::string>{""});
  ASSERT_EQ(run.appended.size(), 1u);
  EXPECT_EQ(run.appended[0].first, Msg(MSG_NO_WORKSPACE, language));
  EXPECT_EQ(run.appended[0].second, c.text);
}

INSTANTIATE_TEST_SUITE_P(, BatchBadTextTest,
                         ::testing::Combine(::testing::ValuesIn(BadTextCases()),
                                            ::testing::Values(LANG_JAPANESE, LANG_ENGLISH)),
                         CaseAndLanguageName<BadTextCase>);

TEST_P(BatchLanguageTest, SeparatorAtPosition2IsAWorkspace) {
  // "q9" + separator: the folder is found (position 2), it just holds nothing.
  const std::string text = "q9" + Sep() + "x.wav";
  ASSERT_FALSE(IsFolder("q9")) << "the relative folder q9 exists where the tests run";
  const Outcome run = RunOnce(text, Lang());
  EXPECT_EQ(run.result, ErrorLine(MSG_NO_INPUT, Lang(), "q9" + Sep()));
}

TEST_P(BatchLanguageTest, LastSeparatorPicksTheFolder) {
  // A file picked inside a capture folder (a or c), or the folder itself:
  // the work space is that folder, which holds no folder a. The error says
  // which folder to give instead, and nothing is written into the capture
  // folder.
  MakeExample();
  for (const std::string& picked : {In('a', "t1.wav"), In('c', "t1.wav"), ws_.Join("a") + Sep()}) {
    SCOPED_TRACE(picked);
    const Outcome run = RunOnce(picked, Lang());
    EXPECT_EQ(run.status, BATCH_FAILED);
    EXPECT_EQ(run.result, ErrorLine(MSG_CAPTURE_FOLDER, Lang(), Dir()));
    EXPECT_FALSE(workspace_fixture::Exists(In('a', "summary.txt")));
    EXPECT_FALSE(workspace_fixture::Exists(In('c', "summary.txt")));
  }
  // A folder of a longer name beside a is no capture folder.
  ASSERT_TRUE(workspace_fixture::MakeFolder(ws_.Join("qq")));
  const Outcome other = RunOnce(ws_.Join("qq") + Sep(), Lang());
  EXPECT_EQ(other.result, ErrorLine(MSG_NO_INPUT, Lang(), ws_.Join("qq") + Sep()));
  EXPECT_FALSE(workspace_fixture::Exists(JoinPath(ws_.Join("qq"), "summary.txt")));
}

// Pads a path inside the work space to exactly length bytes.
std::string PaddedPath(const std::string& dir, size_t length) {
  return dir + std::string(length - dir.size(), 'x');
}

TEST_P(BatchLanguageTest, WorkspaceTextOf4998BytesIsUsed) {
  MakeExample();
  const std::string text = PaddedPath(Dir(), WORKSPACE_CAPACITY - 1);
  ASSERT_EQ(text.size(), 4998u);
  const Outcome run = RunOnce(text, Lang());
  EXPECT_EQ(run.result, EXAMPLE_LINE);
  ExpectMerged("t1.wav", EXAMPLE_MERGED);
}

TEST_P(BatchLanguageTest, WorkspaceTextOf4999BytesOrMoreIsCut) {
  MakeExample();
  for (const size_t length : {size_t{4999}, size_t{5000}, size_t{20000}}) {
    const std::string text = PaddedPath(Dir(), length);
    const Outcome run = RunOnce(text, Lang());
    EXPECT_EQ(run.status, BATCH_FAILED) << length;
    EXPECT_EQ(run.result, ErrorLine(MSG_NO_WORKSPACE, Lang(), text.substr(0, 4998))) << length;
    EXPECT_EQ(run.shown.size(), 1u) << length;
  }
  EXPECT_FALSE(workspace_fixture::Exists(In("t1.wav")));
}

TEST_P(BatchLanguageTest, LongWorkspaceTextIsNotCutInsideADoubleByteCharacter) {
  if (!PlatformIsLeadByte(0x82)) GTEST_SKIP() << "the active code page has no double-byte characters";
  // "あ" (0x82 0xA0) at positions 4997 and 4998: keeping 4,998 bytes would
  // split it, so the text is cut before it.
  const std::string text = std::string(4997, 'x') + "\x82\xa0" + "yy";
  const Outcome run = RunOnce(text, Lang());
  EXPECT_EQ(run.result, ErrorLine(MSG_NO_WORKSPACE, Lang(), std::string(4997, 'x')));
}

// Folders named in Japanese, as the file dialog hands them over in code page
// 932: a separator right after a character whose second byte is 0x80 is a
// separator, and a second byte 0x5C is not one.
TEST_P(BatchLanguageTest, WorkspaceFolderWithDoubleByteName) {
  if (!PlatformIsLeadByte(0x83)) GTEST_SKIP() << "the active code page is not 932";
  const char* const FOLDERS[] = {
      "\x83\x51\x81\x5B\x83\x80",              // ゲーム: ends in 83 80
      "\x83\x51\x81\x5B\x83\x80\x95\x5C",      // ゲーム表: ends in 95 5C
  };
  for (const char* folder : FOLDERS) {
    // Paths spelled out: a helper that looks at the last byte would take the
    // trail byte 5C for a separator.
    const std::string dir = Dir() + folder;
    ASSERT_TRUE(workspace_fixture::MakeFolder(dir));
    for (const char* letter : {"a", "b", "c"}) {
      ASSERT_TRUE(workspace_fixture::MakeFolder(dir + Sep() + letter));
      ASSERT_TRUE(WriteFileBytes(dir + Sep() + letter + Sep() + "t1.wav", WavBytes({5, 6})));
    }
    const Outcome run = RunOnce(dir + Sep() + "picked.wav", Lang());
    EXPECT_EQ(run.status, BATCH_DONE) << run.result;
    EXPECT_EQ(run.result, Line("t1.wav", 0, 0, {0, 0, 0}));
    EXPECT_EQ(ReadFileBytes(dir + Sep() + "t1.wav"), WavBytes({5, 6}));
    // The folder's own path, without a separator: its trail byte 5C is not one.
    const Outcome folderOnly = RunOnce(dir, Lang());
    EXPECT_EQ(folderOnly.result, ErrorLine(MSG_NO_INPUT, Lang(), Dir()));
  }
}

// --- Nothing to merge ------------------------------------------------------

struct NoInputCase {
  const char* label;
  bool (*build)(const std::string& dir);  // fills the temporary folder
  const char* workspaceFolder;  // under the temporary folder; "" for itself
  const char* failedPath;       // reported path below the work space; nullptr: the work space
};

bool WriteCaptures(const std::string& dir, const char* letters, const char* name) {
  for (const char* letter = letters; *letter != 0; ++letter) {
    if (!WriteFileBytes(JoinPath(JoinPath(dir, std::string(1, *letter)), name), WavBytes({1}))) {
      return false;
    }
  }
  return true;
}

class BatchNoInputTest : public BatchTest,
                         public ::testing::WithParamInterface<std::tuple<NoInputCase, int32_t>> {};

const NoInputCase NO_INPUT_CASES[] = {
    {"MissingWorkspaceFolder", [](const std::string&) { return true; }, "missing", nullptr},
    {"MissingSubfolderA", [](const std::string& dir) { return WriteCaptures(dir, "bcd", "t1.wav"); },
     "", nullptr},
    {"NoWavInSubfolderA",
     [](const std::string& dir) {
       const std::string a = JoinPath(dir, "a");
       return WriteFileText(JoinPath(a, "notes.txt"), "x") &&
              WriteFileText(JoinPath(a, "t1.wav.txt"), "x") &&
              workspace_fixture::MakeFolder(JoinPath(a, "sub")) && WriteCaptures(dir, "bc", "t1.wav");
     },
     "", nullptr},
};

std::string BelowWorkspace(const std::string& dir, const std::string& relative) {
  std::string path = dir;
  for (const char c : relative) path += (c == '/') ? PLATFORM_SEPARATOR : c;
  return path;
}

TEST_P(BatchNoInputTest, ReportsNoInputAndStops) {
  const auto& [c, language] = GetParam();
  const std::string dir =
      std::string(c.workspaceFolder).empty() ? Dir() : ws_.Join(c.workspaceFolder) + Sep();
  ASSERT_TRUE(c.build(Dir()));
  const Outcome run = RunOnce(dir + "x.wav", language);
  const std::string path = c.failedPath == nullptr ? dir : BelowWorkspace(dir, c.failedPath);
  EXPECT_EQ(run.status, BATCH_FAILED);
  EXPECT_EQ(run.result, ErrorLine(MSG_NO_INPUT, language, path));
  EXPECT_EQ(run.shown, std::vector<std::string>{""});
  // Where there is a folder a, summary.txt says so too (an earlier run's
  // must not stand); elsewhere nothing is written.
  const std::optional<std::string> summary = ReadFileText(JoinPath(dir, "summary.txt"));
  if (workspace_fixture::IsFolder(JoinPath(dir, "a"))) {
    EXPECT_EQ(summary.value_or("(none)"), run.result);
  } else {
    EXPECT_FALSE(summary.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(, BatchNoInputTest,
                         ::testing::Combine(::testing::ValuesIn(NO_INPUT_CASES),
                                            ::testing::Values(LANG_JAPANESE, LANG_ENGLISH)),
                         CaseAndLanguageName<NoInputCase>);

// --- Too few captures of a name --------------------------------------------

struct FewCapturesCase {
  const char* label;
  const char* holders;  // sub-folders holding the name
  char failedLetter;    // where the reported open failed
};

const FewCapturesCase FEW_CAPTURES_CASES[] = {
    {"OnlyA", "a", 'b'},
    {"OnlyAB", "ab", 'c'},
    {"GapAtC", "abde", 'c'},
};

class BatchFewCapturesTest
    : public BatchTest,
      public ::testing::WithParamInterface<std::tuple<FewCapturesCase, int32_t>> {};

TEST_P(BatchFewCapturesTest, ReportsTheFailedOpenAndKeepsEarlierFiles) {
  const auto& [c, language] = GetParam();
  Captures(c.holders, "t.wav", {1, 2});
  // What an earlier run left: the merged file comes through this failed run
  // unchanged; summary.txt says what this run did, not the earlier one.
  const Bytes oldMerged = WavBytes({40, 41, 42});
  ASSERT_TRUE(WriteFileBytes(In("t.wav"), oldMerged));
  ASSERT_TRUE(WriteFileText(In("summary.txt"), "old summary\r\n"));

  const Outcome run = RunOnce(PickedPath(), language);

  EXPECT_EQ(run.status, BATCH_FAILED);
  EXPECT_EQ(run.result, ErrorLine(MSG_NO_INPUT, language, In(c.failedLetter, "t.wav")));
  EXPECT_EQ(run.shown, std::vector<std::string>{""});
  EXPECT_EQ(ReadFileBytes(In("t.wav")), oldMerged);
  EXPECT_EQ(Summary().value_or("(none)"), run.result);
}

INSTANTIATE_TEST_SUITE_P(, BatchFewCapturesTest,
                         ::testing::Combine(::testing::ValuesIn(FEW_CAPTURES_CASES),
                                            ::testing::Values(LANG_JAPANESE, LANG_ENGLISH)),
                         CaseAndLanguageName<FewCapturesCase>);

TEST_P(BatchLanguageTest, NameMissingInCAfterTwoMergedFiles) {
  const std::map<std::string, Words> words = {{"x1.wav", {1, 2}}, {"x2.wav", {3, 4}}, {"x3.wav", {5, 6}}};
  for (const auto& [name, data] : words) Captures("ab", name, data);
  const std::vector<std::string> order = ListedWavNames();
  ASSERT_EQ(order.size(), 3u);
  // The name listed first differs in c at word 1 (Poor, c +1), the second
  // agrees, the third lacks its capture in c.
  Capture('c', order[0], {words.at(order[0])[0], 9});
  Capture('c', order[1], words.at(order[1]));

  const Outcome run = RunOnce(PickedPath(), Lang());

  const std::string lines = Line(order[0], 0, 1, {0, 0, 1}) + Line(order[1], 0, 0, {0, 0, 0});
  EXPECT_EQ(run.status, BATCH_FAILED);
  EXPECT_EQ(run.result, lines + ErrorLine(MSG_NO_INPUT, Lang(), In('c', order[2])));
  ASSERT_EQ(run.shown.size(), 3u);  // nothing shown after the error line
  EXPECT_EQ(run.shown.back(), lines);
  ExpectMerged(order[0], words.at(order[0]));
  ExpectMerged(order[1], words.at(order[1]));
  EXPECT_FALSE(workspace_fixture::Exists(In(order[2])));
  // summary.txt as after an interrupt: the lines so far, then the error.
  EXPECT_EQ(Summary().value_or("(none)"), run.result);
}

// --- Outputs that cannot be written ----------------------------------------

TEST_P(BatchLanguageTest, OutputBlockedByAFolderBeforeMerging) {
  MakeExample();
  ASSERT_TRUE(workspace_fixture::MakeFolder(In("t1.wav")));
  const Outcome run = RunOnce(PickedPath(), Lang());
  EXPECT_EQ(run.status, BATCH_FAILED);
  EXPECT_EQ(run.result, ErrorLine(MSG_NO_OUTPUT, Lang(), In("t1.wav")));
  EXPECT_EQ(run.shown, std::vector<std::string>{""});
  EXPECT_TRUE(IsFolder(In("t1.wav")));
  EXPECT_EQ(Summary().value_or("(none)"), run.result);
}

TEST_P(BatchLanguageTest, ReadOnlyMergedFileIsNotReplaced) {
  MakeExample();
  const Bytes old = WavBytes({40, 41});
  ASSERT_TRUE(WriteFileBytes(In("t1.wav"), old));
  ASSERT_TRUE(SetReadOnly(In("t1.wav"), true));
  const Outcome run = RunOnce(PickedPath(), Lang());
  EXPECT_EQ(run.status, BATCH_FAILED);
  EXPECT_EQ(run.result, ErrorLine(MSG_NO_OUTPUT, Lang(), In("t1.wav")));
  EXPECT_EQ(ReadFileBytes(In("t1.wav")), old);
  EXPECT_EQ(Summary().value_or("(none)"), run.result);
}

// A file-size limit makes the writes themselves fail, after the output was
// opened: the merged file comes out short, must never replace anything, and
// ends the run after the files merged before it (write_failure_test.cpp
// covers the summary's writes).
TEST_P(BatchLanguageTest, MergedFileThatCannotBeWrittenEndsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a per-process file-size limit (POSIX)";
#endif
  Captures("abc", "s.wav", {1});                    // 46 bytes: fits under the limit
  Captures("abc", "big.wav", Words(200, 7));        // 444 bytes: does not
  const Bytes old = WavBytes({40, 41});
  ASSERT_TRUE(WriteFileBytes(In("big.wav"), old));  // left by an earlier run
  const std::vector<std::string> order = ListedWavNames();
  ASSERT_EQ(order.size(), 2u);
  RunOptions options;
  options.fileSizeLimit = 300;

  const Outcome run = RunOnce(PickedPath(), Lang(), options);

  const bool smallFirst = order[0] == "s.wav";
  const std::string lines = smallFirst ? Line("s.wav", 0, 0, {0, 0, 0}) : "";
  EXPECT_EQ(run.status, BATCH_FAILED);
  EXPECT_EQ(run.result, lines + ErrorLine(MSG_WRITE_FAILED, Lang(), In("big.wav")));
  EXPECT_EQ(run.shown.size(), smallFirst ? 2u : 1u);
  EXPECT_EQ(ReadFileBytes(In("big.wav")), old);
  EXPECT_EQ(workspace_fixture::Exists(In("s.wav")), smallFirst);
  EXPECT_EQ(Summary().value_or("(none)"), run.result);
}

struct SummaryBlockCase {
  const char* label;
  bool folder;  // summary.txt is a folder, else a read-only file
};

class BatchSummaryBlockedTest
    : public BatchTest,
      public ::testing::WithParamInterface<std::tuple<SummaryBlockCase, int32_t>> {};

TEST_P(BatchSummaryBlockedTest, ReportsTheSummaryAndKeepsTheOldOne) {
  const auto& [c, language] = GetParam();
  Captures("abc", "t1.wav", EXAMPLE_A);
  Captures("abc", "t2.wav", EXAMPLE_B);
  const std::string old = "old summary\r\n";
  if (c.folder) {
    ASSERT_TRUE(workspace_fixture::MakeFolder(In("summary.txt")));
  } else {
    ASSERT_TRUE(WriteFileText(In("summary.txt"), old));
    ASSERT_TRUE(SetReadOnly(In("summary.txt"), true));
  }
  const std::vector<std::string> order = ListedWavNames();

  const Outcome run = RunOnce(PickedPath(), language);

  std::string lines;
  for (const std::string& name : order) lines += Line(name, 0, 0, {0, 0, 0});
  EXPECT_EQ(run.status, BATCH_FAILED);
  EXPECT_EQ(run.result, lines + ErrorLine(MSG_SUMMARY_FAILED, language, In("summary.txt")));
  ASSERT_EQ(run.shown.size(), 3u);  // not shown again for the summary's line
  EXPECT_EQ(run.shown.back(), lines);
  ASSERT_EQ(run.appended.size(), 3u);
  EXPECT_EQ(run.appended[2].first, Msg(MSG_SUMMARY_FAILED, language));
  EXPECT_EQ(run.appended[2].second, In("summary.txt"));
  ExpectMerged("t1.wav", EXAMPLE_A);
  ExpectMerged("t2.wav", EXAMPLE_B);
  if (c.folder) {
    EXPECT_TRUE(IsFolder(In("summary.txt")));
  } else {
    EXPECT_EQ(Summary(), old);
  }
}

const SummaryBlockCase SUMMARY_BLOCK_CASES[] = {{"ReadOnlyFile", false}, {"Folder", true}};

INSTANTIATE_TEST_SUITE_P(, BatchSummaryBlockedTest,
                         ::testing::Combine(::testing::ValuesIn(SUMMARY_BLOCK_CASES),
                                            ::testing::Values(LANG_JAPANESE, LANG_ENGLISH)),
                         CaseAndLanguageName<SummaryBlockCase>);

// --- Stopping through the continue flag ------------------------------------

struct StopCase {
  const char* label;
  int32_t continueAtStart;
  int stopAtLines;
  size_t mergedFiles;
};

const StopCase STOP_CASES[] = {
    {"ClearedWhenTheThirdLineArrives", 1, 3, 3},
    {"ClearedBeforeTheRun", 0, -1, 1},  // the first file is still merged
    {"ClearedWithTheLastLine", 1, 5, 5},
};

class BatchStopTest : public BatchTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(BatchStopTest, FinishesTheFileInProgressThenWritesSummary) {
  const StopCase& c = GetParam();
  for (int i = 1; i <= 5; ++i) {
    Captures("abc", "f" + std::to_string(i) + ".wav", {static_cast<uint16_t>(i), 2, 3});
  }
  const std::vector<std::string> order = ListedWavNames();
  ASSERT_EQ(order.size(), 5u);
  RunOptions options;
  options.continueAtStart = c.continueAtStart;
  options.stopAtLines = c.stopAtLines;

  const Outcome run = RunOnce(PickedPath(), LANG_ENGLISH, options);

  std::string lines;
  for (size_t i = 0; i < c.mergedFiles; ++i) lines += Line(order[i], 0, 0, {0, 0, 0});
  EXPECT_EQ(run.status, c.mergedFiles < order.size() ? BATCH_STOPPED : BATCH_DONE);
  EXPECT_EQ(run.result, lines);
  EXPECT_EQ(run.shown.size(), c.mergedFiles + 1);
  EXPECT_EQ(Summary(), lines);
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(workspace_fixture::Exists(In(order[i])), i < c.mergedFiles) << order[i];
  }
}

INSTANTIATE_TEST_SUITE_P(, BatchStopTest, ::testing::ValuesIn(STOP_CASES),
                         LabelName<StopCase>);

// --- Capacity of the result text -------------------------------------------

class BatchCapacityTest : public BatchLanguageTest {
 protected:
  // 100 names, 26 captures each, every line of the same length: more than
  // 32,000 bytes in all. The length is picked so that the lines that fit in
  // 31,999 bytes leave less room than the marker needs: a result text that
  // does not keep room for its marker shows here. Returns the result lines in
  // the order the run makes them.
  std::vector<std::string> MakeOverfullWorkspace(const std::string& marker) {
    const size_t rest = Line("", 0, 0, std::vector<int>(26, 0)).size();
    size_t lineLength = 0;
    for (size_t length = 346; length > 320 && lineLength == 0; --length) {
      if (31999 % length < marker.size()) lineLength = length;
    }
    EXPECT_NE(lineLength, 0u);
    // In file i capture (i mod 26) disagrees, so every line differs.
    for (int i = 0; i < 100; ++i) {
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "r%03d-", i);
      const std::string name = prefix + std::string(lineLength - rest - 5 - 4, 'x') + ".wav";
      for (int k = 0; k < 26; ++k) {
        Capture(static_cast<char>('a' + k), name, {static_cast<uint16_t>(k == i % 26 ? 2 : 1)});
      }
    }
    const std::vector<std::string> order = ListedWavNames();
    EXPECT_EQ(order.size(), 100u);
    std::vector<std::string> lines;
    for (const std::string& name : order) {
      std::vector<int> counts(26, 0);
      counts[std::stoi(name.substr(1, 3)) % 26] = 1;
      lines.push_back(Line(name, 0, 0, counts));
      EXPECT_EQ(lines.back().size(), lineLength);
    }
    return lines;
  }

  // How many of lines the text starts with, whole.
  static size_t LeadingLines(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    size_t count = 0;
    while (count < lines.size() && text.compare(at, lines[count].size(), lines[count]) == 0) {
      at += lines[count++].size();
    }
    return count;
  }

  static std::string Joined(const std::vector<std::string>& lines, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += lines[i];
    return text;
  }
};

TEST_P(BatchCapacityTest, ResultTextKeepsWholeLinesThenOneMarker) {
  const std::string marker = MessageText(MSG_RESULT_FULL, Lang()) + CRLF;
  ASSERT_GT(marker.size(), 2u);
  const std::vector<std::string> lines = MakeOverfullWorkspace(marker);
  const std::string all = Joined(lines, lines.size());
  ASSERT_GT(all.size(), 32000u);

  const Outcome run = RunOnce(PickedPath(), Lang());

  EXPECT_EQ(run.status, BATCH_DONE);
  EXPECT_LT(run.result.size(), 32000u);
  // Whole lines from the first on, then the marker once.
  const size_t keptLines = LeadingLines(run.result, lines);
  ASSERT_GT(keptLines, 0u);
  ASSERT_LT(keptLines, lines.size());
  const std::string kept = Joined(lines, keptLines);
  EXPECT_EQ(run.result, kept + marker);
  // It stopped only where the next line and the marker no longer fit.
  EXPECT_GE(kept.size() + lines[keptLines].size() + marker.size(), 32000u);
  // summary.txt and the line callback get every line.
  EXPECT_EQ(Summary(), all);
  ASSERT_EQ(run.appended.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(run.appended[i].first, "");
    EXPECT_EQ(run.appended[i].second + CRLF, lines[i]);
  }
  EXPECT_EQ(run.shown.size(), 101u);
  EXPECT_EQ(run.shown.back(), run.result);
}

// An error after the result text is full must still reach it: result lines
// give way to it, the marker stays, and the error line comes last.
TEST_P(BatchCapacityTest, ErrorLineAfterAFullResultTextStillShows) {
  const std::string marker = MessageText(MSG_RESULT_FULL, Lang()) + CRLF;
  const std::vector<std::string> lines = MakeOverfullWorkspace(marker);
  ASSERT_TRUE(workspace_fixture::MakeFolder(In("summary.txt")));

  const Outcome run = RunOnce(PickedPath(), Lang());

  EXPECT_EQ(run.status, BATCH_FAILED);
  EXPECT_LT(run.result.size(), 32000u);
  const std::string failure = ErrorLine(MSG_SUMMARY_FAILED, Lang(), In("summary.txt"));
  const size_t keptLines = LeadingLines(run.result, lines);
  ASSERT_GT(keptLines, 0u);
  EXPECT_EQ(run.result, Joined(lines, keptLines) + marker + failure);
  // Only as many lines gave way as the error line needed.
  EXPECT_GE(Joined(lines, keptLines + 1).size() + marker.size() + failure.size(), 32000u);
}

// ---- the work space's lock -------------------------------------------------------

uint32_t OwnProcessId() { return PlatformProcessId(); }

// Another run holds the work space (here another open of its lock file, as
// another process's would be): the run touches nothing there, says which
// process holds it, and writes no summary.txt; once let go, a run merges.
TEST_P(BatchLanguageTest, AWorkSpaceAnotherRunHoldsIsLeftAlone) {
  Captures("abc", "t1.wav", {1, 2});
  ASSERT_TRUE(WriteFileText(In("summary.txt"), "an earlier run's\r\n"));
  const std::string lockPath = In(".quorvalen.lock");
  PlatformLock held;
  uint32_t holder = 0;
  ASSERT_EQ(PlatformTakeLock(lockPath.c_str(), &held, &holder), LOCK_TAKEN);
  const std::string id = std::to_string(OwnProcessId());
  // 別の実行（プロセス N）がこの作業フォルダをマージしています：
  const std::string line =
      Lang() == LANG_ENGLISH
          ? "Another run is merging this work space: " + Dir() + " (process " + id + ")" + CRLF
          : "\x95\xca\x82\xcc\x8e\xc0\x8d\x73\x81\x69\x83\x76\x83\x8d\x83\x5a\x83\x58\x20" + id +
                "\x81\x6a\x82\xaa\x82\xb1\x82\xcc\x8d\xec\x8b\xc6\x83\x74\x83\x48\x83\x8b\x83\x5f\x82\xf0\x83"
                "\x7d\x81\x5b\x83\x57\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7\x81\x46" +
                Dir() + CRLF;

  const Outcome busy = RunOnce(PickedPath(), Lang());

  EXPECT_EQ(busy.status, BATCH_FAILED);
  EXPECT_EQ(busy.result, line);
  ASSERT_EQ(busy.appended.size(), 1u);
  EXPECT_EQ(busy.appended[0].first + busy.appended[0].second + CRLF, line);
  EXPECT_FALSE(workspace_fixture::Exists(In("t1.wav"))) << "nothing merged";
  EXPECT_EQ(Summary().value_or("(none)"), "an earlier run's\r\n") << "summary.txt untouched";
  EXPECT_EQ(ReadFileText(lockPath).value_or("(none)").substr(0, id.size()), id) << "the holder's file stays";

  PlatformReleaseLock(&held, lockPath.c_str());
  const Outcome free = RunOnce(PickedPath(), Lang());
  EXPECT_EQ(free.status, BATCH_DONE);
  ExpectMerged("t1.wav", {1, 2});
}

struct LockProbe {
  std::string lockPath;
  std::vector<PlatformLockStatus> seen;  // a second take's, at each ShowResultText
  std::vector<uint32_t> holders;
  std::vector<std::string> published;  // RunTempPath's lock entry then
};

void ProbeLock(const char*, void* context) {
  LockProbe& probe = *static_cast<LockProbe*>(context);
  PlatformLock other;
  uint32_t holder = 0;
  probe.seen.push_back(PlatformTakeLock(probe.lockPath.c_str(), &other, &holder));
  probe.holders.push_back(holder);
  PlatformReleaseLock(&other, probe.lockPath.c_str());
  probe.published.emplace_back(RunTempPath(RUN_TEMP_PATH_COUNT - 1));
}

// From its start (the result text emptied) to its last file the run holds
// the lock, with its process id in the file, and names the file for an
// interrupt to remove; afterwards the file is gone (TearDown) and nothing
// is named.
TEST_F(BatchTest, TheRunHoldsTheLockFromItsStartToItsEnd) {
  Captures("abc", "t1.wav", {1, 2});
  Captures("abc", "t2.wav", {3, 4});
  LockProbe probe{In(".quorvalen.lock"), {}, {}, {}};
  int32_t continueFlag = 1;
  const BatchCallbacks callbacks{ProbeLock, nullptr, nullptr, &probe};
  std::vector<char> workspace(TEXT_CAPACITY, 0);
  std::memcpy(workspace.data(), PickedPath().data(), PickedPath().size());
  std::vector<char> result(TEXT_CAPACITY, 0);
  EXPECT_EQ(RunBatch(workspace.data(), LANG_ENGLISH, 0, &continueFlag, result.data(), callbacks), BATCH_DONE);
  // The first call comes before the work space is taken; both files' after.
  ASSERT_EQ(probe.seen.size(), 3u);
  EXPECT_EQ(probe.seen[0], LOCK_TAKEN) << "free before the run takes it";
  for (size_t i = 1; i < probe.seen.size(); ++i) {
    EXPECT_EQ(probe.seen[i], LOCK_BUSY) << "after file " << i;
    EXPECT_EQ(probe.holders[i], OwnProcessId());
    EXPECT_EQ(probe.published[i], probe.lockPath);
  }
  EXPECT_EQ(std::string(RunTempPath(RUN_TEMP_PATH_COUNT - 1)), "");
}

// A lock file left by a run that was killed (its lock died with it) is
// taken over, whatever process id it holds, and goes at the run's end.
TEST_F(BatchTest, AKilledRunsLockFileIsTakenOver) {
  Captures("abc", "t1.wav", {5, 6});
  ASSERT_TRUE(WriteFileText(In(".quorvalen.lock"), std::to_string(OwnProcessId()) + "\n"));
  const Outcome run = RunOnce(PickedPath(), LANG_ENGLISH);
  EXPECT_EQ(run.status, BATCH_DONE);
  ExpectMerged("t1.wav", {5, 6});
}

// Something other than a plain file at the lock's name: the run says so and
// stops before touching the work space.
TEST_F(BatchTest, ALockFileNameThatIsAFolderStopsTheRun) {
  Captures("abc", "t1.wav", {1, 2});
  ASSERT_TRUE(workspace_fixture::MakeFolder(In(".quorvalen.lock")));
  const Outcome run = RunOnce(PickedPath(), LANG_ENGLISH);
  EXPECT_EQ(run.status, BATCH_FAILED);
  EXPECT_EQ(run.result, "The work space's lock file is something else (a link, a folder ...): " + In(".quorvalen.lock") + CRLF);
  EXPECT_FALSE(workspace_fixture::Exists(In("t1.wav")));
  EXPECT_FALSE(Summary().has_value());
  EXPECT_TRUE(workspace_fixture::IsFolder(In(".quorvalen.lock")));
#ifdef _WIN32
  RemoveDirectoryA(In(".quorvalen.lock").c_str());
#else
  rmdir(In(".quorvalen.lock").c_str());
#endif
}

INSTANTIATE_TEST_SUITE_P(, BatchCapacityTest, ::testing::Values(LANG_JAPANESE, LANG_ENGLISH),
                         LanguageParamName);

INSTANTIATE_TEST_SUITE_P(, BatchLanguageTest,
                         ::testing::Values(LANG_JAPANESE, LANG_ENGLISH), LanguageParamName);

}  // namespace
