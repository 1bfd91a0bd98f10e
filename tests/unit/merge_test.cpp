// The block merge against hand-worked cases and against the plain
// word-by-word references.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "engine/merge.h"
#include "platform/platform.h"
#include "reference_merge.h"
#include "case_name.h"
#include "workspace_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t BLOCK_WORDS = MERGE_BLOCK_WORDS;  // the engine's block, to aim at its edges

void PutWords(Bytes& out, const std::vector<int32_t>& words) {
  for (int32_t w : words) {
    out.push_back(static_cast<uint8_t>(w & 0xFF));
    out.push_back(static_cast<uint8_t>((w >> 8) & 0xFF));
  }
}

using workspace_fixture::PutLe;
using workspace_fixture::WavHeader;

Bytes Capture(const std::vector<int32_t>& words, uint32_t dataSize) {
  Bytes file = WavHeader(dataSize);
  PutWords(file, words);
  return file;
}

Bytes Capture(const std::vector<int32_t>& words) {
  return Capture(words, static_cast<uint32_t>(2 * words.size()));
}

std::vector<int32_t> OutputWords(const Bytes& output, size_t headerSize) {
  std::vector<int32_t> words;
  for (size_t at = headerSize; at + 1 < output.size(); at += 2) {
    words.push_back(output[at] | output[at + 1] << 8);
  }
  return words;
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What the engine's observer was given, in order.
struct SeenEvents {
  std::vector<WordEvent> events;
  int32_t calls = 0;
  bool tableOverrun = false;
};

void CollectEvents(const VoteEvent* events, int32_t count, void* context) {
  auto& seen = *static_cast<SeenEvents*>(context);
  ++seen.calls;
  if (count < 1 || count > VOTE_EVENT_CAPACITY) seen.tableOverrun = true;
  for (int32_t i = 0; i < count; ++i) {
    seen.events.push_back({events[i].firstWord, events[i].wordCount, events[i].kind, events[i].disagreeing});
  }
}

// A word the vote gave its disagreement observer: where, each voting
// source's value (-1000 for one that does not vote), and what it wrote.
struct KeptWord {
  int64_t word;
  std::vector<int32_t> values;
  int32_t outcome;
  bool operator==(const KeptWord&) const = default;
};

struct KeptWords {
  int32_t sourceCount;
  std::vector<KeptWord> words;
};

void KeepWord(int64_t word, const int32_t* values, uint32_t voting, int32_t outcome, void* context) {
  auto& kept = *static_cast<KeptWords*>(context);
  KeptWord seen{word, {}, outcome};
  for (int32_t k = 0; k < kept.sourceCount; ++k) seen.values.push_back(((voting >> k) & 1u) ? values[k] : -1000);
  kept.words.push_back(seen);
}

void IgnoreSourceBytes(int32_t, int64_t, const uint8_t*, int32_t, void*) {}
void IgnoreMergedBytes(const uint8_t*, int32_t, void*) {}

// Runs the engine's merge on the sources written to files, as the batch does;
// with shiftBytes they are applied, with seen the observer's events are kept,
// with kept the words the sources disagree at.
ReferenceResult EngineMerge(const std::vector<Bytes>& sources, bool noSourceCounts = false,
                            const std::vector<int64_t>* shiftBytes = nullptr,
                            SeenEvents* seen = nullptr, const SegmentMaps* maps = nullptr,
                            uint16_t fill = 0, KeptWords* kept = nullptr) {
  static int serial = 0;
  const fs::path folder = fs::temp_directory_path() /
                          ("qv-merge-" + std::to_string(PlatformProcessId()) + "-" + std::to_string(serial++));
  fs::create_directories(folder);
  std::vector<PlatformFile*> files;
  for (size_t k = 0; k < sources.size(); ++k) {
    const fs::path path = folder / (std::string(1, static_cast<char>('a' + k)) + ".wav");
    WriteFile(path, sources[k]);
    files.push_back(PlatformOpenRead(path.string().c_str()));
    EXPECT_NE(files.back(), nullptr);
  }
  const fs::path outPath = folder / "out.wav";
  PlatformFile* output = PlatformOpenWrite(outPath.string().c_str());
  EXPECT_NE(output, nullptr);
  ReferenceResult result{};
  const VoteObserver observer{CollectEvents, seen};
  SampleObserver keeper{IgnoreSourceBytes, IgnoreMergedBytes, kept};
  keeper.disagreement = KeepWord;
  if (kept != nullptr) kept->sourceCount = static_cast<int32_t>(sources.size());
  MergeOptions options{.observer = seen != nullptr ? &observer : nullptr,
                       .shiftBytes = shiftBytes != nullptr ? shiftBytes->data() : nullptr,
                       .samples = kept != nullptr ? &keeper : nullptr};
  std::vector<SourceMap> sourceMaps;
  if (maps != nullptr) {
    for (const auto& segments : *maps) sourceMaps.push_back({segments.data(), static_cast<int32_t>(segments.size())});
    options.sourceMaps = sourceMaps.data();
    options.fillWord = fill;
  }
  result.counts = MergeFileSet(files.data(), static_cast<int32_t>(files.size()), output,
                               noSourceCounts ? 1 : 0, options);
  EXPECT_TRUE(PlatformClose(output));
  for (PlatformFile* f : files) PlatformClose(f);
  result.output = ReadFile(outPath);
  fs::remove_all(folder);
  return result;
}

std::string Describe(const MergeCounts& c, size_t n) {
  std::string s = "NG=" + std::to_string(c.ngCount) + " Poor=" + std::to_string(c.poorCount);
  for (size_t k = 0; k < n; ++k) s += " " + std::string(1, static_cast<char>('a' + k)) + "=" + std::to_string(c.disagreeCounts[k]);
  return s;
}

void ExpectSame(const ReferenceResult& expected, const ReferenceResult& got, size_t n,
                const std::string& what) {
  EXPECT_EQ(Describe(expected.counts, n), Describe(got.counts, n)) << what;
  for (size_t k = n; k < MAX_SOURCES; ++k) EXPECT_EQ(got.counts.disagreeCounts[k], 0) << what;
  ASSERT_EQ(expected.output.size(), got.output.size()) << what;
  if (expected.output != got.output) {
    size_t at = 0;
    while (expected.output[at] == got.output[at]) ++at;
    FAIL() << what << ": output differs first at byte " << at;
  }
}

// Hand-worked cases: every source written with a canonical header declaring
// the first source's sample count.
struct WordCase {
  const char* name;
  std::vector<std::vector<int32_t>> sources;
  std::vector<int32_t> expectedWords;
  int32_t ng, poor;
  std::vector<int32_t> disagree;
};

class MergeWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(MergeWords, WritesTheVotedWordsAndCounts) {
  const WordCase& c = GetParam();
  std::vector<Bytes> sources;
  const int32_t size = static_cast<int32_t>(2 * c.sources[0].size());
  for (const auto& words : c.sources) sources.push_back(Capture(words, size));
  const ReferenceResult got = EngineMerge(sources);
  EXPECT_EQ(OutputWords(got.output, 44), c.expectedWords);
  EXPECT_EQ(got.counts.ngCount, c.ng);
  EXPECT_EQ(got.counts.poorCount, c.poor);
  for (size_t k = 0; k < c.disagree.size(); ++k) {
    EXPECT_EQ(got.counts.disagreeCounts[k], c.disagree[k]) << "source " << k;
  }
  EXPECT_TRUE(std::equal(sources[0].begin(), sources[0].begin() + 44, got.output.begin()));
  // With the counters off only they change.
  const ReferenceResult quiet = EngineMerge(sources, true);
  EXPECT_EQ(quiet.output, got.output);
  EXPECT_EQ(quiet.counts.ngCount, c.ng);
  EXPECT_EQ(quiet.counts.poorCount, c.poor);
  for (int32_t k = 0; k < MAX_SOURCES; ++k) EXPECT_EQ(quiet.counts.disagreeCounts[k], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeWords,
    ::testing::Values(
        WordCase{"five_word_example",
                 {{1, 3, 4, 7, 1}, {2, 3, 5, 8, 2}, {2, 3, 6, 9, 3}},
                 {2, 3, 5, 7, 2}, 3, 1, {4, 3, 3}},
        WordCase{"pair_outvotes_one", {{5}, {5}, {9}}, {5}, 0, 1, {0, 0, 1}},
        WordCase{"tie_of_pairs_goes_to_lowest",
                 {{1, 7}, {1, 7}, {2, 7}, {2, 7}}, {1, 7}, 0, 1, {0, 0, 1, 1}},
        WordCase{"three_beat_two",
                 {{1}, {1}, {2}, {2}, {2}}, {2}, 0, 0, {1, 1, 0, 0, 0}},
        WordCase{"no_agreement_at_words_0_and_1_takes_a",
                 {{10, 20, 30}, {11, 21, 30}, {12, 22, 30}}, {10, 20, 30}, 2, 0, {2, 2, 2}},
        // b chosen at word 0, a at word 1: the stretch without agreement
        // then alternates b, a, b, a.
        WordCase{"fallback_alternates_through_ng",
                 {{1, 8, 3, 4, 5, 6}, {9, 7, 13, 14, 15, 16}, {9, 8, 23, 24, 25, 26}},
                 {9, 8, 13, 4, 15, 6}, 4, 2, {5, 5, 4}},
        WordCase{"full_values_range", {{0, 65535}, {0, 65535}, {1, 65535}}, {0, 65535}, 0, 1, {0, 0, 1}}),
    CaseName());

struct SizedCase {
  const char* name;
  uint32_t dataSize;    // declared by source a
  size_t sampleBytes;   // actually present in every source
  size_t expectedOutputBytes;
  uint32_t mergedSize;  // the data size of the merged header: what it holds
};

class MergeDataSize : public ::testing::TestWithParam<SizedCase> {};

TEST_P(MergeDataSize, MergesSizeHalvedRoundedUpWords) {
  const SizedCase& c = GetParam();
  std::vector<Bytes> sources;
  for (int k = 0; k < 3; ++k) {
    Bytes file = WavHeader(c.dataSize);
    for (size_t i = 0; i < c.sampleBytes; ++i) file.push_back(static_cast<uint8_t>(i * 7 + 1));
    sources.push_back(file);
  }
  const ReferenceResult got = EngineMerge(sources);
  ASSERT_EQ(got.output.size(), c.expectedOutputBytes);
  Bytes expected = WavHeader(c.mergedSize);
  expected.insert(expected.end(), sources[0].begin() + 44, sources[0].begin() + static_cast<long>(c.expectedOutputBytes));
  EXPECT_EQ(got.output, expected);
  EXPECT_EQ(Describe(got.counts, 3), "NG=0 Poor=0 a=0 b=0 c=0");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeDataSize,
    // Sizes with the top bit set are files of 2 GiB and more (a 3 GB capture
    // declares 0xB2D05E00), never negative ones. Declared words that no
    // capture holds are neither voted nor written, and the merged header's
    // sizes say what it holds (an odd size keeps its pad byte). Bytes after
    // a whole data chunk are a's other chunks, copied behind the samples.
    // The sizes writers to a pipe leave (0 in a header whose RIFF size ends
    // there, sox's 0x7FFFF000, ffmpeg's 0xFFFFFFFF) say nothing: the samples
    // run to the end of the file, in whole frames (16-bit stereo: 4 bytes).
    ::testing::Values(SizedCase{"zero_placeholder", 0, 10, 52, 8},
                      SizedCase{"odd_three_takes_two_words", 3, 10, 54, 3},
                      SizedCase{"even", 6, 10, 54, 6}, SizedCase{"one", 1, 10, 54, 1},
                      SizedCase{"largest_signed", 0x7FFFFFFFu, 10, 54, 10},
                      SizedCase{"sox_placeholder", 0x7FFFF000u, 10, 52, 8},
                      SizedCase{"two_gib", 0x80000000u, 10, 54, 10},
                      SizedCase{"three_gb", 0xB2D05E00u, 10, 54, 10},
                      SizedCase{"ffmpeg_placeholder", 0xFFFFFFFFu, 10, 52, 8},
                      SizedCase{"largest_even", 0xFFFFFFFEu, 10, 54, 10}),
    CaseName());

// A source a shorter than a header declares 0xFFFFFFFF bytes (its missing
// header bytes read as 0xFF): the other captures' words are merged behind its
// padded bytes, and the vote ends with them. (A batch run refuses such an a.)
TEST(Merge, SourceAShorterThanAHeaderGivesItsBytesPaddedWithFF) {
  const Bytes shortA = {'R', 'I', 'F', 'F', 1, 2, 3};
  const std::vector<Bytes> sources = {shortA, Capture({1, 2}), Capture({1, 2})};
  const ReferenceResult got = EngineMerge(sources);
  Bytes expected = shortA;
  expected.resize(44, 0xFF);
  for (const uint8_t byte : {uint8_t{1}, uint8_t{0}, uint8_t{2}, uint8_t{0}}) expected.push_back(byte);
  EXPECT_EQ(got.output, expected);
  EXPECT_EQ(Describe(got.counts, 3), "NG=0 Poor=2 a=2 b=0 c=0");
}

TEST(Merge, OtherHeadersPlayNoPart) {
  Bytes b = Capture({4, 5});
  b[22] = 6;  // channel count
  b[40] = 99;  // a data size of its own
  const std::vector<Bytes> sources = {Capture({4, 5}), b, Capture({4, 5})};
  const ReferenceResult got = EngineMerge(sources);
  EXPECT_EQ(got.output, sources[0]);
  EXPECT_EQ(Describe(got.counts, 3), "NG=0 Poor=0 a=0 b=0 c=0");
}

// Captures that end early cast no vote: they can no longer outvote a
// complete one.
TEST(MergeEndedCaptures, TwoEndedCapturesDoNotOutvoteACompleteOne) {
  const std::vector<Bytes> sources = {Capture({10, 11, 12, 13}), Capture({10, 11}, 8),
                                      Capture({10, 11}, 8)};
  const ReferenceResult got = EngineMerge(sources);
  EXPECT_EQ(OutputWords(got.output, 44), (std::vector<int32_t>{10, 11, 12, 13}));
  EXPECT_EQ(Describe(got.counts, 3), "NG=2 Poor=0 a=2 b=2 c=2");
}

TEST(MergeEndedCaptures, EndedSourceAVotesNowhereAndNeverWins) {
  // a ends after one word; b and c agree on the rest; d differs.
  const std::vector<Bytes> sources = {Capture({1}, 8), Capture({1, 2, 3, 4}), Capture({1, 2, 3, 4}),
                                      Capture({1, 7, 7, 7})};
  const ReferenceResult got = EngineMerge(sources);
  EXPECT_EQ(OutputWords(got.output, 44), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Describe(got.counts, 4), "NG=0 Poor=3 a=3 b=0 c=0 d=3");
}

TEST(MergeEndedCaptures, FallbackSkipsAChoiceThatNoLongerVotes) {
  // Word 0: b and c agree (b chosen). Then b ends; at word 2 nothing agrees
  // and the choice of word 0 (b) has ended, so the lowest voting source (a).
  const std::vector<Bytes> sources = {Capture({1, 5, 8}), Capture({2, 5}, 6), Capture({2, 5, 9})};
  const ReferenceResult got = EngineMerge(sources);
  EXPECT_EQ(OutputWords(got.output, 44), (std::vector<int32_t>{2, 5, 8}));
  EXPECT_EQ(Describe(got.counts, 3), "NG=1 Poor=1 a=2 b=1 c=1");
}

TEST(MergeEndedCaptures, WordsNoSourceHoldsAreNeitherWrittenNorCounted) {
  const std::vector<Bytes> sources = {Capture({3, 4}, 10), Capture({3}, 10), Capture({3, 4, 5}, 10)};
  const ReferenceResult got = EngineMerge(sources);
  EXPECT_EQ(OutputWords(got.output, 44), (std::vector<int32_t>{3, 4, 5}));
  // Word 1: a, c agree (Poor, b +1); word 2: c alone (NG, all +1); words 3
  // and 4: nobody holds them, and they are neither written nor counted.
  EXPECT_EQ(Describe(got.counts, 3), "NG=1 Poor=1 a=1 b=2 c=1");
  // The header says what the file holds: 6 sample bytes, not the 10 declared.
  Bytes header = WavHeader(6);
  EXPECT_EQ(Bytes(got.output.begin(), got.output.begin() + 44), header);
}

TEST(MergeEndedCaptures, AWordCutBetweenItsBytesStillVotesLowMinus256) {
  // Data size 3 without a pad byte: the second word is cut after its low
  // byte in every source and all agree on 0x34 - 256, written as 34 FF.
  std::vector<Bytes> sources;
  for (int k = 0; k < 3; ++k) {
    Bytes f = WavHeader(3);
    f.insert(f.end(), {0x12, 0x00, 0x34});
    sources.push_back(f);
  }
  const ReferenceResult got = EngineMerge(sources);
  Bytes expected = sources[0];
  expected.push_back(0xFF);
  EXPECT_EQ(got.output, expected);
  EXPECT_EQ(Describe(got.counts, 3), "NG=0 Poor=0 a=0 b=0 c=0");
  // Cut at different bytes, or with another low byte, they disagree.
  sources[1].back() = 0x35;
  const ReferenceResult differ = EngineMerge(sources);
  EXPECT_EQ(Describe(differ.counts, 3), "NG=0 Poor=1 a=0 b=1 c=0");
}

TEST(MergeEndedCaptures, CaptureEndingAtABlockEdge) {
  std::vector<int32_t> full(BLOCK_WORDS + 10);
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<int32_t>((i * 40503u) & 0xFFFF);
  std::vector<int32_t> cut(full.begin(), full.begin() + BLOCK_WORDS);
  const int32_t size = static_cast<int32_t>(2 * full.size());
  const std::vector<Bytes> sources = {Capture(full), Capture(cut, size), Capture(cut, size)};
  const ReferenceResult got = EngineMerge(sources);
  EXPECT_EQ(got.output, sources[0]);
  EXPECT_EQ(Describe(got.counts, 3), "NG=10 Poor=0 a=10 b=10 c=10");
}

// Real files as common tools write them: the samples are found by walking
// the chunks, and the output's header is everything before them.
struct SampleFile {
  const char* name;
  size_t dataStart;
};

class MergeRealLayouts : public ::testing::TestWithParam<SampleFile> {};

TEST_P(MergeRealLayouts, HeaderIsEverythingBeforeTheSamples) {
  const SampleFile& sample = GetParam();
  const Bytes file = ReadFile(fs::path(QV_TEST_DATA_DIR) / sample.name);
  ASSERT_GT(file.size(), sample.dataStart + 100);
  Bytes clicked = file;
  clicked[sample.dataStart + 10] ^= 0x40;  // a click in b
  Bytes burst = file;
  for (size_t i = 40; i < 60; ++i) burst[sample.dataStart + i] ^= 0x11;  // damage in c
  const std::vector<Bytes> sources = {file, clicked, burst};
  const ReferenceResult got = EngineMerge(sources);
  EXPECT_EQ(got.output, file);  // every click and burst voted away
  EXPECT_EQ(Describe(got.counts, 3), "NG=0 Poor=11 a=0 b=1 c=10");
  ExpectSame(ReferenceMerge(sources, false), got, 3, sample.name);
}

INSTANTIATE_TEST_SUITE_P(Samples, MergeRealLayouts,
                         ::testing::Values(SampleFile{"sox-16bit-stereo.wav", 44},
                                           SampleFile{"ffmpeg-16bit-stereo.wav", 78},
                                           SampleFile{"ffmpeg-16bit-6ch.wav", 102},
                                           SampleFile{"ffmpeg-24bit-stereo.wav", 102},
                                           SampleFile{"sox-24bit-stereo.wav", 80}),
                         CaseName());

TEST(MergeRealLayouts, CapturesWithDifferentLayoutsAlignOnTheirSamples) {
  const Bytes ffmpeg = ReadFile(fs::path(QV_TEST_DATA_DIR) / "ffmpeg-16bit-stereo.wav");
  // The same samples behind a canonical header, as another tool writes them.
  Bytes canonical = WavHeader(static_cast<uint32_t>(ffmpeg.size() - 78));
  canonical.insert(canonical.end(), ffmpeg.begin() + 78, ffmpeg.end());
  const ReferenceResult got = EngineMerge({ffmpeg, canonical, canonical});
  EXPECT_EQ(got.output, ffmpeg);
  EXPECT_EQ(Describe(got.counts, 3), "NG=0 Poor=0 a=0 b=0 c=0");
}

TEST(MergeRealLayouts, RiffWithoutDataChunkKeepsTheCanonicalLayout) {
  Bytes noData = WavHeader(8);
  std::memcpy(noData.data() + 36, "junk", 4);  // the data chunk renamed
  PutWords(noData, {1, 2, 3, 4});
  const std::vector<Bytes> sources = {noData, noData, noData};
  const ReferenceResult got = EngineMerge(sources);
  EXPECT_EQ(got.output, noData);
  ExpectSame(ReferenceMergeOriginal(sources, false), got, 3, "no data chunk");
}

TEST(MergeRealLayouts, OddChunkIsSkippedWithItsPadByte) {
  Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'n', 'o', 't', 'e'};
  PutLe(file, 3, 4);
  file.insert(file.end(), {'x', 'y', 'z', 0});  // three bytes and the pad
  file.insert(file.end(), {'d', 'a', 't', 'a'});
  PutLe(file, 4, 4);
  PutWords(file, {0x1234, 0x5678});
  const ReferenceResult got = EngineMerge({file, file, file});
  EXPECT_EQ(got.output, file);
  EXPECT_EQ(Describe(got.counts, 3), "NG=0 Poor=0 a=0 b=0 c=0");
}

// Random inputs. Captures share a base and differ by chance per word, so
// that agreement, pairs and no agreement all occur.
struct Shape {
  int sources;
  int words;
  double disturb;
  int alphabet;  // disturbed words take values 0 .. alphabet-1, so they collide
};

std::vector<std::vector<int32_t>> RandomWords(std::mt19937& rng, const Shape& shape) {
  std::uniform_int_distribution<int32_t> any(0, 65535);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::uniform_int_distribution<int32_t> small(0, shape.alphabet - 1);
  std::vector<int32_t> base(shape.words);
  for (auto& w : base) w = any(rng);
  std::vector<std::vector<int32_t>> all(shape.sources, base);
  for (auto& words : all) {
    for (auto& w : words) {
      if (chance(rng) < shape.disturb) w = small(rng);
    }
  }
  return all;
}

TEST(MergeDifferential, EqualsTheOriginalRuleWhereEverySourceDeliversEveryWord) {
  std::mt19937 rng(20261218);
  const Shape shapes[] = {{3, 50, 0.3, 4},     {3, 2000, 0.5, 3},  {4, 1000, 0.2, 2},
                          {5, 777, 0.6, 3},    {26, 300, 0.5, 3},  {26, 300, 0.02, 65536},
                          {7, 5000, 0.001, 65536}, {3, BLOCK_WORDS + 1000, 0.001, 2},
                          {11, BLOCK_WORDS * 2 + 3, 0.0005, 65536},
                          // So many differences that a block is voted over
                          // every source's own buffer, from the first
                          // capture on or part way through the captures.
                          {5, BLOCK_WORDS + 5000, 0.4, 3}, {6, BLOCK_WORDS + 100, 0.1, 65536},
                          // Many captures over several blocks: the read-ahead
                          // compares each block with the reference's, finding
                          // few differences, or more than a table holds.
                          {12, BLOCK_WORDS * 3 + 11, 0.001, 65536}, {26, BLOCK_WORDS * 3 + 5, 0.002, 7},
                          {13, BLOCK_WORDS * 2 + 7, 0.04, 65536}};
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 4; ++round) {
      const auto words = RandomWords(rng, shape);
      // Odd and even declared sizes; every source long enough for all words.
      const int32_t size = static_cast<int32_t>(2 * shape.words - (round % 2));
      std::vector<Bytes> sources;
      for (const auto& w : words) sources.push_back(Capture(w, size));
      const std::string what = std::to_string(shape.sources) + " sources, " +
                               std::to_string(shape.words) + " words, round " + std::to_string(round);
      const bool quiet = round == 3;
      ExpectSame(ReferenceMergeOriginal(sources, quiet), EngineMerge(sources, quiet), sources.size(), what);
    }
  }
}

// Headers and lengths of every kind: canonical, chunked with extra chunks,
// odd chunks, huge and truncated chunk sizes, not RIFF at all.
Bytes RandomHeader(std::mt19937& rng, int32_t dataSize) {
  std::uniform_int_distribution<int> kind(0, 7);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes h;
  switch (kind(rng)) {
    case 0:
      return WavHeader(dataSize);
    case 1: {  // fmt, LIST, data
      h = WavHeader(dataSize);
      h.resize(36);
      h.insert(h.end(), {'L', 'I', 'S', 'T'});
      PutLe(h, 26, 4);
      for (int i = 0; i < 26; ++i) h.push_back(static_cast<uint8_t>(byte(rng)));
      break;
    }
    case 2: {  // an odd chunk with its pad byte
      h = WavHeader(dataSize);
      h.resize(36);
      h.insert(h.end(), {'f', 'a', 'c', 't'});
      PutLe(h, 5, 4);
      for (int i = 0; i < 6; ++i) h.push_back(static_cast<uint8_t>(byte(rng)));
      break;
    }
    case 3: {  // a chunk claiming far more than the file holds
      h = WavHeader(dataSize);
      h.resize(36);
      h.insert(h.end(), {'b', 'i', 'g', ' '});
      PutLe(h, 0xFFFFFFF0u, 4);
      return h;
    }
    case 4: {  // truncated in the middle of a chunk header
      h = WavHeader(dataSize);
      h.resize(40);
      return h;
    }
    case 6: {  // RF64: the data size in its ds64 chunk
      const Bytes format = WavHeader(dataSize);
      h = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'd', 's', '6', '4'};
      PutLe(h, 28, 4);
      PutLe(h, 0, 4);  // the RIFF size, 64-bit
      PutLe(h, 0, 4);
      PutLe(h, static_cast<uint32_t>(dataSize), 4);  // the data size, 64-bit
      PutLe(h, 0, 4);
      for (int i = 0; i < 3; ++i) PutLe(h, 0, 4);  // sample count, table length
      h.insert(h.end(), format.begin() + 12, format.begin() + 36);
      h.insert(h.end(), {'d', 'a', 't', 'a'});
      PutLe(h, 0xFFFFFFFFu, 4);
      return h;
    }
    case 5:  // not RIFF: the canonical rule with its size at offset 40
      for (int i = 0; i < 44; ++i) h.push_back(static_cast<uint8_t>(byte(rng)));
      h[0] = 'X';
      for (int i = 0; i < 4; ++i) h[40 + i] = static_cast<uint8_t>(static_cast<uint32_t>(dataSize) >> (8 * i));
      return h;
    default:  // shorter than a header
      for (int i = byte(rng) % 44; i > 0; --i) h.push_back(static_cast<uint8_t>(byte(rng)));
      return h;
  }
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  PutLe(h, dataSize, 4);
  return h;
}

TEST(MergeDifferential, EqualsTheWordByWordRuleOnArbitraryHeadersAndLengths) {
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> sourceCount(3, 26);
  std::uniform_int_distribution<int> wordCount(0, 600);
  std::uniform_int_distribution<int> trim(0, 40);
  std::uniform_real_distribution<double> disturb(0.0, 1.0);
  for (int round = 0; round < 300; ++round) {
    Shape shape{sourceCount(rng), wordCount(rng), disturb(rng) * disturb(rng), 1 + round % 5};
    const auto words = RandomWords(rng, shape);
    std::vector<Bytes> sources;
    for (int k = 0; k < shape.sources; ++k) {
      // A declared size near the real one: sometimes odd, sometimes past the end.
      const int32_t size = 2 * shape.words + (trim(rng) % 7) - 3;
      Bytes file = RandomHeader(rng, size);
      PutWords(file, words[k]);
      const int cut = trim(rng);
      if (cut < 20 && static_cast<int>(file.size()) > cut * 3) file.resize(file.size() - static_cast<size_t>(cut * 3));
      sources.push_back(file);
    }
    ExpectSame(ReferenceMerge(sources, round % 7 == 0), EngineMerge(sources, round % 7 == 0),
               sources.size(), "round " + std::to_string(round));
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

TEST(MergeDifferential, EndsAcrossBlocksAgreeWithTheWordByWordRule) {
  std::mt19937 rng(77);
  const int total = BLOCK_WORDS * 2 + 17;
  for (int round = 0; round < 6; ++round) {
    const double disturb[] = {0.0, 0.001, 0.2};
    const Shape shape{3 + round * 4, total, disturb[round % 3], 65536};
    const auto words = RandomWords(rng, shape);
    std::uniform_int_distribution<int> end(0, 2 * total);
    std::vector<Bytes> sources;
    for (int k = 0; k < shape.sources; ++k) {
      Bytes file = WavHeader(2 * total);
      PutWords(file, words[k]);
      // Captures cut short anywhere, at a block edge, or inside a word.
      size_t keep = file.size();
      if (k % 3 == 1) keep = 44 + static_cast<size_t>(end(rng));
      if (k % 3 == 2 && round < 3) keep = 44 + 2 * static_cast<size_t>(BLOCK_WORDS) * (1 + k % 2) + (k % 2);
      // Capture a ending in the first block: later blocks vote without it.
      if (k == 0 && round >= 3) keep = 44 + 2 * static_cast<size_t>(BLOCK_WORDS) - 14;
      file.resize(std::min(keep, file.size()));
      sources.push_back(file);
    }
    ExpectSame(ReferenceMerge(sources, false), EngineMerge(sources), sources.size(),
               "round " + std::to_string(round));
  }
}

// --- what the observer sees, and shifted captures -----------------------------

std::string DescribeEvents(const std::vector<WordEvent>& events) {
  std::string s;
  for (const WordEvent& e : events) {
    s += std::to_string(e.word) + "+" + std::to_string(e.count) + ":" + std::to_string(e.kind) + "/" +
         std::to_string(e.disagreeing) + " ";
  }
  return s;
}

// The engine's merge with its observer (and shifts) against the reference:
// the same bytes and counts, and the observer sees exactly the words the
// reference decides without full agreement, with the same kind and captures,
// whether or not the per-capture counts are kept.
void ExpectSameWithEvents(const std::vector<Bytes>& sources, bool noSourceCounts,
                          const std::vector<int64_t>* shifts, const std::string& what) {
  std::vector<WordEvent> expected;
  const ReferenceResult reference = ReferenceMerge(sources, noSourceCounts, shifts, &expected);
  SeenEvents seen;
  const ReferenceResult got = EngineMerge(sources, noSourceCounts, shifts, &seen);
  ExpectSame(reference, got, sources.size(), what);
  EXPECT_FALSE(seen.tableOverrun) << what;
  const std::vector<WordEvent> want = Coalesced(expected);
  if (want != seen.events) {
    ADD_FAILURE() << what << ": events differ\n expected " << DescribeEvents(want).substr(0, 600)
                  << "\n got      " << DescribeEvents(seen.events).substr(0, 600);
  }
}

TEST(MergeObserver, HandWorkedExampleGivesItsEvents) {
  // The five-word example: Poor at word 0 (a off), NG at 2 to 4.
  const std::vector<Bytes> sources = {Capture({1, 3, 4, 7, 1}), Capture({2, 3, 5, 8, 2}),
                                      Capture({2, 3, 6, 9, 3})};
  SeenEvents seen;
  EngineMerge(sources, false, nullptr, &seen);
  EXPECT_EQ(DescribeEvents(seen.events), "0+1:1/1 2+3:0/7 ");
  // Four captures, a = b beat by c = d = e: the losing pair's words.
  SeenEvents five;
  EngineMerge({Capture({1}), Capture({1}), Capture({2}), Capture({2}), Capture({2})}, false, nullptr, &five);
  EXPECT_EQ(DescribeEvents(five.events), "0+1:2/3 ");
}

TEST(MergeObserver, SeesWhatTheWordByWordRuleDecides) {
  std::mt19937 rng(9090);
  std::uniform_int_distribution<int> sourceCount(3, 26);
  std::uniform_int_distribution<int> wordCount(0, 600);
  std::uniform_int_distribution<int> trim(0, 40);
  std::uniform_real_distribution<double> disturb(0.0, 1.0);
  for (int round = 0; round < 200; ++round) {
    Shape shape{sourceCount(rng), wordCount(rng), disturb(rng) * disturb(rng), 1 + round % 5};
    const auto words = RandomWords(rng, shape);
    std::vector<Bytes> sources;
    for (int k = 0; k < shape.sources; ++k) {
      Bytes file = RandomHeader(rng, 2 * shape.words + (trim(rng) % 7) - 3);
      PutWords(file, words[k]);
      const int cut = trim(rng);
      if (cut < 20 && static_cast<int>(file.size()) > cut * 3) file.resize(file.size() - static_cast<size_t>(cut * 3));
      sources.push_back(file);
    }
    ExpectSameWithEvents(sources, round % 3 == 0, nullptr, "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

// A slow walk over a few values, words + 8 of them: shifted words often
// equal the walk's own, so that the sets of captures that differ change
// all the time.
std::vector<int32_t> SlowWalk(std::mt19937& rng, int words) {
  std::uniform_int_distribution<int> step(-1, 1);
  std::vector<int32_t> walk(static_cast<size_t>(words) + 8);
  int32_t value = 8;
  for (auto& w : walk) w = value = (value + step(rng) + 16) % 16;
  return walk;
}

// words of the walk as a row's mark has them: 'o' shifted by two words,
// 'x' by five, any other mark in step.
std::vector<int32_t> MarkedCapture(const std::vector<int32_t>& walk, char mark, int words) {
  const size_t shift = mark == 'o' ? 2 : mark == 'x' ? 5 : 0;
  return std::vector<int32_t>(walk.begin() + static_cast<std::ptrdiff_t>(shift),
                              walk.begin() + static_cast<std::ptrdiff_t>(shift) + words);
}

// Captures that are off at nearly every word, as a shifted one is, against
// agreeing others: in each row the captures marked 'o' hold the base signal
// shifted by two words, those marked 'x' by five, the others the base
// itself with a few clicks. The base is a slow walk over a few values, so
// that shifted words often equal the base's and the sets of captures that
// differ change all the time.
TEST(MergeObserver, CapturesOffEverywhereAgreeWithTheWordByWordRule) {
  const char* const rows[] = {"o..", ".o.", "..o", "oo...", "oo..", "ox..", "o.x", "oox", "ooo.", "o" "........................."};
  std::mt19937 rng(31337);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  const int words = BLOCK_WORDS + 4321;
  const std::vector<int32_t> base = SlowWalk(rng, words);
  for (const char* row : rows) {
    std::vector<Bytes> sources;
    for (const char* mark = row; *mark != 0; ++mark) {
      std::vector<int32_t> capture = MarkedCapture(base, *mark, words);
      if (*mark != 'o' && *mark != 'x') {
        for (auto& w : capture) {
          if (chance(rng) < 0.001) w = 1000;
        }
      }
      sources.push_back(Capture(capture));
    }
    ExpectSameWithEvents(sources, false, nullptr, row);
    if (HasFailure()) return;
  }
}

// The words a repair searches: with the disagreement observer every word at
// which the voting captures do not all agree is given, with each one's value
// and the outcome, and the merged bytes and counts are those of the vote
// without it. Captures off everywhere (the dense and uniform paths), sparse
// clicks (the table path) and captures that end part way.
TEST(MergeDisagreements, EveryWordTheCapturesSplitAtIsGivenAndNothingChanges) {
  const char* const rows[] = {"...", "o..", ".o.", "oo..", "ox..", "oox", "..e", "e.e."};
  std::mt19937 rng(4242);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  const int words = BLOCK_WORDS + 777;
  const std::vector<int32_t> base = SlowWalk(rng, words);
  for (const char* row : rows) {
    std::vector<std::vector<int32_t>> captures;
    for (const char* mark = row; *mark != 0; ++mark) {
      std::vector<int32_t> capture = MarkedCapture(base, *mark, words);
      for (auto& w : capture) {
        if (chance(rng) < 0.002) w = 1000 + static_cast<int32_t>(captures.size());
      }
      if (*mark == 'e') capture.resize(static_cast<size_t>(words) * 2 / 3);  // ends part way
      captures.push_back(capture);
    }
    std::vector<Bytes> sources;
    for (size_t k = 0; k < captures.size(); ++k) {
      sources.push_back(Capture(captures[k], static_cast<uint32_t>(2 * captures[k].size())));
    }
    KeptWords kept{};
    const ReferenceResult plain = EngineMerge(sources);
    const ReferenceResult keeping = EngineMerge(sources, false, nullptr, nullptr, nullptr, 0, &kept);
    ExpectSame(plain, keeping, sources.size(), row);
    const std::vector<int32_t> merged = OutputWords(keeping.output, CANONICAL_HEADER_SIZE);
    std::vector<KeptWord> expected;
    for (int64_t w = 0; w < static_cast<int64_t>(merged.size()); ++w) {
      KeptWord word{w, {}, merged[static_cast<size_t>(w)]};
      std::set<int32_t> distinct;
      for (const auto& capture : captures) {
        const bool votes = w < static_cast<int64_t>(capture.size());
        word.values.push_back(votes ? capture[static_cast<size_t>(w)] : -1000);
        if (votes) distinct.insert(capture[static_cast<size_t>(w)]);
      }
      if (distinct.size() > 1) expected.push_back(word);
    }
    ASSERT_EQ(expected.size(), kept.words.size()) << row;
    EXPECT_TRUE(expected == kept.words) << row;
  }
}

TEST(MergeObserver, SeesWhatTheRuleDecidesAcrossBlocks) {
  // Few differences (voted against a reference), many (every source's own
  // buffer), captures ending part way and capture a ending: every path.
  std::mt19937 rng(31337);
  const int total = BLOCK_WORDS * 2 + 17;
  const Shape shapes[] = {{3, total, 0.001, 65536}, {5, total, 0.3, 3}, {26, BLOCK_WORDS + 9, 0.01, 4},
                          {4, total, 0.0, 2}, {14, total, 0.002, 65536}, {26, total, 0.0005, 3}};
  int round = 0;
  for (const Shape& shape : shapes) {
    const auto words = RandomWords(rng, shape);
    std::uniform_int_distribution<int> end(0, 2 * shape.words);
    std::vector<Bytes> sources;
    for (int k = 0; k < shape.sources; ++k) {
      Bytes file = WavHeader(static_cast<uint32_t>(2 * shape.words));
      PutWords(file, words[k]);
      if (k % 3 == 1) file.resize(44 + static_cast<size_t>(end(rng)));
      if (k == 0 && round % 2 == 1) file.resize(44 + 2 * static_cast<size_t>(BLOCK_WORDS) - 14);
      sources.push_back(file);
    }
    ExpectSameWithEvents(sources, false, nullptr, "shape " + std::to_string(round));
    ++round;
  }
}

TEST(MergeObserver, ACaptureEndingEarlyIsOneEventOverEveryBlock) {
  std::vector<int32_t> full(3 * BLOCK_WORDS);
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<int32_t>((i * 2654435761u) >> 16);
  const std::vector<int32_t> cut(full.begin(), full.begin() + 100);
  const auto size = static_cast<uint32_t>(2 * full.size());
  SeenEvents seen;
  EngineMerge({Capture(full), Capture(full), Capture(cut, size), Capture(full)}, false, nullptr, &seen);
  EXPECT_EQ(DescribeEvents(seen.events), "100+" + std::to_string(full.size() - 100) + ":2/4 ");
}

// A capture whose samples are late by s bytes (s > 0: s extra bytes before
// them) or early (s < 0: its first -s bytes missing).
struct ShiftCase {
  const char* name;
  int64_t shiftBytes;  // of capture c, the one shifted
  std::string expected;
};

class MergeShifted : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(MergeShifted, AShiftedCaptureVotesOnItsAlignedWords) {
  const ShiftCase& c = GetParam();
  std::vector<int32_t> words(40);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<int32_t>(1000 + i * 7);
  Bytes shifted = WavHeader(static_cast<uint32_t>(2 * words.size()));
  Bytes samples;
  PutWords(samples, words);
  if (c.shiftBytes >= 0) {
    for (int64_t i = 0; i < c.shiftBytes; ++i) shifted.push_back(static_cast<uint8_t>(0x55 + i));
    shifted.insert(shifted.end(), samples.begin(), samples.end());
  } else {
    shifted.insert(shifted.end(), samples.begin() - c.shiftBytes, samples.end());
  }
  const std::vector<Bytes> sources = {Capture(words), Capture(words), shifted};
  const std::vector<int64_t> shifts = {0, 0, c.shiftBytes};
  const ReferenceResult got = EngineMerge(sources, false, &shifts);
  EXPECT_EQ(got.output, sources[0]);  // a and b hold every word
  EXPECT_EQ(Describe(got.counts, 3), c.expected);
  ExpectSameWithEvents(sources, false, &shifts, c.name);
  // Without the shift every shifted word disagrees.
  const ReferenceResult unshifted = EngineMerge(sources);
  EXPECT_EQ(unshifted.output, sources[0]);
  if (c.shiftBytes != 0) {
    EXPECT_GT(unshifted.counts.disagreeCounts[2], 30);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeShifted,
    ::testing::Values(ShiftCase{"none", 0, "NG=0 Poor=0 a=0 b=0 c=0"},
                      // Extra bytes before its samples: skipped, it agrees everywhere.
                      ShiftCase{"late_by_three_words", 6, "NG=0 Poor=0 a=0 b=0 c=0"},
                      // Its first words missing: it casts no vote there, and
                      // a and b alone are a pair.
                      ShiftCase{"early_by_three_words", -6, "NG=0 Poor=3 a=0 b=0 c=3"},
                      // An odd shift: the word before its first byte has only
                      // its high byte in it, and is no vote either.
                      ShiftCase{"early_by_five_bytes", -5, "NG=0 Poor=3 a=0 b=0 c=3"}),
    CaseName());

TEST(MergeShifted, ShiftsOfEveryKindAgreeWithTheWordByWordRule) {
  // Shifts inside a block, across block edges, past the end and before the
  // start, odd ones, on several captures at once; and on source 0, whose
  // header the output keeps (capture a shifted against the others).
  std::mt19937 rng(5150);
  const int total = BLOCK_WORDS * 2 + 33;
  const int64_t edge = 2 * static_cast<int64_t>(BLOCK_WORDS);
  const std::vector<std::vector<int64_t>> shiftSets = {
      {0, 4, -4, 0},         {0, -edge - 6, 2 * edge, 3},  {0, 0, -2 * total - 10, 7},
      {0, -edge, -edge + 2, -1}, {0, 2 * total + 4, 0, -3}, {0, -20, -40, -60},
      {1334, 0, 0, 0},       {-1334, 0, 0, 0},             {edge + 3, 0, -5, 0},
      {-edge - 2, 4, 0, 0}};
  int round = 0;
  for (const auto& shifts : shiftSets) {
    const Shape shape{4, total, round % 2 == 0 ? 0.001 : 0.2, round % 2 == 0 ? 65536 : 3};
    const auto words = RandomWords(rng, shape);
    std::vector<Bytes> sources;
    for (int k = 0; k < shape.sources; ++k) {
      Bytes file = WavHeader(static_cast<uint32_t>(2 * total));
      PutWords(file, words[static_cast<size_t>(k)]);
      if (k == 3 && round == 2) file.resize(44 + 2 * static_cast<size_t>(BLOCK_WORDS) + 1);
      sources.push_back(file);
    }
    ExpectSameWithEvents(sources, round == 3, &shifts, "shift set " + std::to_string(round));
    if (HasFailure()) return;
    ++round;
  }
}

void Put64(Bytes& bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// An RF64 (or BW64) header: a ds64 chunk whose data size is declared, a
// format chunk, and a data chunk of size 0xFFFFFFFF; the RIFF size field is
// 0xFFFFFFFF too. *ds64 is where the ds64 chunk's payload starts.
Bytes Rf64Header(const char* id, uint64_t declared, size_t* ds64) {
  Bytes header = {static_cast<uint8_t>(id[0]), static_cast<uint8_t>(id[1]), static_cast<uint8_t>(id[2]),
                  static_cast<uint8_t>(id[3]), 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'd', 's', '6', '4'};
  PutLe(header, 28, 4);
  *ds64 = header.size();
  for (int i = 0; i < 7; ++i) PutLe(header, 0, 4);
  const Bytes format = WavHeader(0);
  header.insert(header.end(), format.begin() + 12, format.begin() + 36);
  header.insert(header.end(), {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF});
  Put64(header, *ds64 + 8, declared);
  return header;
}

}  // namespace

// RF64 and BW64 files: a data size of 0xFFFFFFFF is the ds64 chunk's 64-bit
// one (here 5 GiB, of which the files hold 8 bytes). The merged header keeps
// its 0xFFFFFFFF fields and gives the sizes it holds in its ds64 chunk.
TEST(MergeLargeLayouts, Rf64AndBw64TakeTheirSizesFromTheDs64Chunk) {
  for (const char* id : {"RF64", "BW64"}) {
    SCOPED_TRACE(id);
    size_t ds64 = 0;
    const Bytes header = Rf64Header(id, 5ull << 30, &ds64);
    std::vector<Bytes> sources;
    for (const std::vector<int32_t>& words : {std::vector<int32_t>{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 9, 3, 4}}) {
      Bytes file = header;
      for (const int32_t w : words) PutLe(file, static_cast<uint32_t>(w), 2);
      sources.push_back(file);
    }
    const ReferenceResult got = EngineMerge(sources);
    EXPECT_EQ(Describe(got.counts, 3), "NG=0 Poor=1 a=0 b=0 c=1");
    Bytes expected = header;
    Put64(expected, ds64, header.size() - 8 + 8);  // the RIFF size
    Put64(expected, ds64 + 8, 8);                  // the data size
    for (const int32_t w : {1, 2, 3, 4}) PutLe(expected, static_cast<uint32_t>(w), 2);
    EXPECT_EQ(got.output, expected);
  }
}

// A ds64 data size that no file can have (above 2^62 bytes, or negative)
// is passed over: the data chunk's 0xFFFFFFFF is then its 32-bit size, as in
// a file written to a pipe, and the merged header mends the 32-bit fields.
// Taken, a size near 2^63 overflowed the vote's length.
TEST(MergeLargeLayouts, ADs64SizeNoFileCanHaveIsPassedOver) {
  struct Case {
    uint64_t declared;
    bool taken;
  };
  const Case cases[] = {{5ull << 30, true},           {1ull << 62, true},
                        {(1ull << 62) + 1, false},    {0x7FFFFFFFFFFFFFFFull, false},
                        {0x8000000000000000ull, false}, {0xFFFFFFFFFFFFFFFFull, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    size_t ds64 = 0;
    const Bytes header = Rf64Header("RF64", c.declared, &ds64);
    Bytes file = header;
    for (const int32_t w : {1, 2, 3, 4}) PutLe(file, static_cast<uint32_t>(w), 2);
    const ReferenceResult got = EngineMerge({file, file, file});
    Bytes expected = file;
    if (c.taken) {
      Put64(expected, ds64, file.size() - 8);
      Put64(expected, ds64 + 8, 8);
    } else {
      for (int i = 0; i < 4; ++i) expected[4 + static_cast<size_t>(i)] = static_cast<uint8_t>((file.size() - 8) >> (8 * i));
      for (int i = 0; i < 4; ++i) expected[header.size() - 4 + static_cast<size_t>(i)] = i == 0 ? 8 : 0;
    }
    EXPECT_EQ(got.output, expected);
    EXPECT_EQ(Describe(got.counts, 3), "NG=0 Poor=0 a=0 b=0 c=0");
  }
}

// Written to a pipe, ffmpeg's RF64 file keeps the zeros of its ds64 chunk:
// its samples run to the end of the file (in whole frames), and the merged
// ds64 chunk says what it holds. An empty data chunk that the RIFF size
// counts other chunks after is empty, its chunks after the samples.
TEST(MergeLargeLayouts, APipeWritersSizesSayNothingAnEmptyChunkIsEmpty) {
  size_t ds64 = 0;
  const Bytes header = Rf64Header("RF64", 0, &ds64);
  std::vector<Bytes> sources;
  for (const std::vector<int32_t>& words : {std::vector<int32_t>{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 9, 3, 4, 5}}) {
    Bytes file = header;
    for (const int32_t w : words) PutLe(file, static_cast<uint32_t>(w), 2);
    sources.push_back(file);
  }
  ReferenceResult got = EngineMerge(sources);
  EXPECT_EQ(Describe(got.counts, 3), "NG=0 Poor=1 a=0 b=0 c=1");
  Bytes expected = header;
  Put64(expected, ds64, header.size() - 8 + 8);  // two frames of 4 bytes: word 5 is a partial frame
  Put64(expected, ds64 + 8, 8);
  for (const int32_t w : {1, 2, 3, 4}) PutLe(expected, static_cast<uint32_t>(w), 2);
  EXPECT_EQ(got.output, expected);
  EXPECT_EQ(got.output, ReferenceMerge(sources, false).output);

  const Bytes list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
  Bytes empty = WavHeader(0);
  empty.insert(empty.end(), list.begin(), list.end());
  for (int i = 0; i < 4; ++i) empty[4 + static_cast<size_t>(i)] = static_cast<uint8_t>((36 + list.size()) >> (8 * i));
  got = EngineMerge({empty, empty, empty});
  EXPECT_EQ(got.output, empty);
  EXPECT_EQ(Describe(got.counts, 3), "NG=0 Poor=0 a=0 b=0 c=0");
  EXPECT_EQ(got.output, ReferenceMerge({empty, empty, empty}, false).output);
}

// Chunks after a's data chunk follow the merged samples, after the pad byte
// of an odd size; other captures' chunks there play no part.
TEST(MergeLargeLayouts, ChunksAfterTheSamplesAreCaptureAs) {
  const Bytes tail = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 0,
                      'i', 'd', '3', ' ', 2, 0, 0, 0, 'I', 'D'};
  std::vector<Bytes> sources;
  for (int k = 0; k < 3; ++k) {
    Bytes file = WavHeader(5);
    for (const uint8_t byte : {uint8_t{1}, uint8_t{2}, uint8_t{3}, static_cast<uint8_t>(k == 1 ? 9 : 4), uint8_t{5}}) {
      file.push_back(byte);
    }
    file.push_back(0);  // the pad byte
    if (k != 2) file.insert(file.end(), tail.begin(), tail.end());
    sources.push_back(file);
  }
  sources[1].back() = 'Z';  // b's tail differs
  const ReferenceResult got = EngineMerge(sources);
  Bytes expected = WavHeader(5);
  for (const uint8_t byte : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}, uint8_t{5}, uint8_t{0}}) {
    expected.push_back(byte);
  }
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(got.output, expected);
  EXPECT_EQ(Describe(got.counts, 3), "NG=0 Poor=1 a=0 b=1 c=0");
}

// Shifted so that a ends before c starts: the vote ends where no capture has
// a byte left, though c holds words after the gap; nothing past it is
// written or counted, and the header says what the file holds.
TEST(MergeLargeLayouts, TheVoteEndsAtAGapNoCaptureHolds) {
  const std::vector<Bytes> sources = {Capture({1, 2}, 16), Capture({1}), Capture({7, 8, 9, 10})};
  const std::vector<int64_t> shifts = {0, 0, -8};  // c starts at word 4
  const ReferenceResult got = EngineMerge(sources, false, &shifts);
  EXPECT_EQ(OutputWords(got.output, 44), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Describe(got.counts, 3), "NG=1 Poor=1 a=1 b=1 c=2");
  EXPECT_EQ(Bytes(got.output.begin(), got.output.begin() + 44), WavHeader(4));
  const ReferenceResult expected = ReferenceMerge(sources, false, &shifts);
  EXPECT_EQ(got.output, expected.output);
}

// Timing maps: captures that lack words (samples dropped) or hold some twice
// (repeated), merged with where that happened. A capture casts no vote where
// it lacks words and is read past the ones it repeats, so the merge is the
// clean source wherever two captures hold it.
struct TimingCase {
  const char* name;
  // Per capture: stretches [at, at + length) of the clean words that it
  // lacks (length > 0) or holds twice (length < 0: -length words from at
  // repeated after them), ascending.
  std::vector<std::vector<std::pair<int64_t, int64_t>>> changes;
  // Where the vote's words lack every capture: filled, no agreement.
  std::vector<std::pair<int64_t, int64_t>> filled;
};

class MergeTimingMaps : public ::testing::TestWithParam<TimingCase> {};

TEST_P(MergeTimingMaps, MergesTheCleanWordsWhereTwoCapturesHoldThem) {
  const TimingCase& c = GetParam();
  constexpr int64_t WORDS = 2 * MERGE_BLOCK_WORDS + 5001;
  std::vector<int32_t> clean(WORDS);
  std::mt19937 rng(4242);
  for (int32_t& w : clean) w = static_cast<int32_t>(rng() & 0xFFFF);
  std::vector<Bytes> sources;
  SegmentMaps maps;
  for (const auto& changes : c.changes) {
    std::vector<int32_t> words;
    std::vector<SourceSegment> segments;
    int64_t from = 0, shift = 0;
    for (const auto& [at, length] : changes) {
      words.insert(words.end(), clean.begin() + from, clean.begin() + at);
      if (length > 0) {  // lacks [at, at + length)
        segments.push_back({at, 0, 0});
        shift -= 2 * length;
        segments.push_back({at + length, shift, 1});
        from = at + length;
      } else {  // holds [at, at - length) twice
        words.insert(words.end(), clean.begin() + at, clean.begin() + at - length);
        words.insert(words.end(), clean.begin() + at, clean.begin() + at - length);
        shift -= 2 * length;
        segments.push_back({at - length, shift, 1});
        from = at - length;
      }
    }
    words.insert(words.end(), clean.begin() + from, clean.end());
    sources.push_back(Capture(words));
    maps.push_back(segments);
  }
  std::vector<WordEvent> expectedEvents;
  const ReferenceResult reference = ReferenceMerge(sources, false, nullptr, &expectedEvents, &maps, 0x8080);
  SeenEvents seen;
  const ReferenceResult got = EngineMerge(sources, false, nullptr, &seen, &maps, 0x8080);
  ExpectSame(reference, got, sources.size(), c.name);
  EXPECT_EQ(Coalesced(expectedEvents), seen.events) << c.name;

  // The whole clean length, the header saying so, the clean words but where
  // every capture lacks them.
  std::vector<int32_t> expected = clean;
  int64_t filledWords = 0;
  for (const auto& [at, length] : c.filled) {
    std::fill(expected.begin() + at, expected.begin() + at + length, 0x8080);
    filledWords += length;
  }
  EXPECT_EQ(Bytes(got.output.begin(), got.output.begin() + 44), WavHeader(static_cast<uint32_t>(2 * WORDS)))
      << c.name;
  EXPECT_EQ(OutputWords(got.output, 44), expected) << c.name;
  EXPECT_EQ(got.counts.ngCount, filledWords) << c.name;
  // A capture counts as disagreeing exactly where it lacks words.
  for (size_t k = 0; k < c.changes.size(); ++k) {
    int64_t lacking = 0;
    for (const auto& [at, length] : c.changes[k]) lacking += length > 0 ? length : 0;
    EXPECT_EQ(got.counts.disagreeCounts[k], lacking) << c.name << " capture " << k;
  }
}

constexpr int64_t EDGE = MERGE_BLOCK_WORDS;
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeTimingMaps,
    ::testing::Values(
        TimingCase{"b_drops_words", {{}, {{1000, 96}}, {}}, {}},
        TimingCase{"c_repeats_words", {{}, {}, {{7000, -4096}}}, {}},
        TimingCase{"a_drops_words_across_a_block_edge", {{{EDGE - 3, 10}}, {}, {}}, {}},
        TimingCase{"drops_and_repeats_in_every_capture_apart",
                   {{{500, 2}, {EDGE + 17, -300}}, {{EDGE - 40, 80}, {2 * EDGE + 10, 1}}, {{90, -1}, {EDGE + 900, 64}}},
                   {}},
        TimingCase{"the_same_words_lacking_everywhere_are_filled",
                   {{{3000, 50}}, {{3000, 50}}, {{3000, 50}}, {{3000, 50}}},
                   {{3000, 50}}},
        TimingCase{"a_drop_at_the_very_end", {{}, {{2 * EDGE + 4990, 11}}, {}}, {}}),
    CaseName());
