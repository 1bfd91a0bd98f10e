// The checksums the merge's sample observer makes, against sums computed here
// straight from the files' sample bytes (zlib's crc32, the AccurateRip sums
// written out), and the captures it finds identical; each with no checksum
// worker, one and three.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/merge.h"
#include "verify/verify_pass.h"
#include "platform/platform.h"
#include "case_name.h"
#include "workspace_fixture.h"

namespace {

namespace fs = std::filesystem;
using workspace_fixture::Bytes;

constexpr int32_t BLOCK_BYTES = 2 * MERGE_BLOCK_WORDS;

// What the checksums of bytes must be, for a middle track, computed plainly.
struct Expected {
  uint32_t crc32;
  uint32_t crc32NoZero;
  uint32_t v1;
  uint32_t v2;
};

Expected Plain(const Bytes& bytes, size_t from, size_t count) {
  Expected e{};
  e.crc32 = static_cast<uint32_t>(crc32(0, bytes.data() + from, static_cast<uInt>(count)));
  Bytes kept;
  for (size_t at = from; at < from + count; at += 2) {
    const bool last = at + 1 >= from + count;
    if (bytes[at] == 0 && (last || bytes[at + 1] == 0)) continue;
    kept.push_back(bytes[at]);
    if (!last) kept.push_back(bytes[at + 1]);
  }
  e.crc32NoZero = static_cast<uint32_t>(crc32(0, kept.data(), static_cast<uInt>(kept.size())));
  uint64_t i = 1;
  for (size_t at = from; at + 4 <= from + count; at += 4, ++i) {
    const uint64_t w = bytes[at] | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
                       uint32_t{bytes[at + 3]} << 24;
    const uint64_t product = i * w;
    e.v1 += static_cast<uint32_t>(product);
    e.v2 += static_cast<uint32_t>(product) + static_cast<uint32_t>(product >> 32);
  }
  return e;
}

void ExpectSums(const StreamChecksums& got, const Expected& want, const std::string& what) {
  EXPECT_EQ(got.sums.crc32, want.crc32) << what;
  EXPECT_EQ(got.sums.crc32NoZero, want.crc32NoZero) << what;
  EXPECT_EQ(got.sums.accurateRipV1, want.v1) << what;
  EXPECT_EQ(got.sums.accurateRipV2, want.v2) << what;
}

Bytes RandomSamples(size_t bytes, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes samples(bytes);
  for (auto& b : samples) b = static_cast<uint8_t>(random() & 0xFF);
  // Zero words here and there, for the CRC without them.
  for (size_t at = 0; at + 1 < bytes; at += 1 + random() % 4000) samples[at & ~size_t{1}] = samples[(at & ~size_t{1}) + 1] = 0;
  return samples;
}

// A capture: the canonical header, its samples, and maybe a chunk after them.
Bytes Capture(const Bytes& samples, const Bytes& tail = {}) {
  Bytes file = workspace_fixture::WavHeader(static_cast<uint32_t>(samples.size()));
  file.insert(file.end(), samples.begin(), samples.end());
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

struct Verified {
  VerifyResult result;
  Bytes output;
};

// Merges the captures through the engine with the pass's observer (or
// observer in its place), as the batch does (shiftBytes applied when
// given), and gives what the pass found, with workers checksum workers
// (-1: as the machine allows).
Verified MergeVerifiedWith(int32_t workers, const std::vector<Bytes>& captures, const std::vector<int64_t>* shiftBytes,
                           const std::vector<SourceMap>* maps, const SampleObserver* observer) {
  static int serial = 0;
  const fs::path folder =
      fs::temp_directory_path() / ("qv-verify-" + std::to_string(PlatformProcessId()) + "-" + std::to_string(serial++));
  fs::create_directories(folder);
  std::vector<PlatformFile*> files;
  std::vector<WavLayout> layouts;
  for (size_t k = 0; k < captures.size(); ++k) {
    const std::string path = (folder / (std::string(1, static_cast<char>('a' + k)) + ".wav")).string();
    EXPECT_TRUE(workspace_fixture::WriteFileBytes(path, captures[k]));
    files.push_back(PlatformOpenRead(path.c_str()));
    layouts.push_back(FindSamples(files.back()));
  }
  const auto count = static_cast<int32_t>(captures.size());
  std::vector<VerifySpan> spans;
  for (const WavLayout& layout : layouts) spans.push_back(VerifySpan{layout.dataStart, layout.heldBytes});
  const int64_t* shifts = shiftBytes != nullptr ? shiftBytes->data() : nullptr;
  const SourceMap* sourceMaps = maps != nullptr ? maps->data() : nullptr;
  const int64_t words = VoteWords(layouts.data(), count, shifts, SourceMapsInUse(sourceMaps, count));
  SetVerifyWorkers(workers);
  StartVerifyPass(count, spans.data(), MergedSampleBytes(layouts[0], words), TRACK_MIDDLE);
  SetVerifyWorkers(-1);
  const std::string outPath = (folder / "out.wav").string();
  PlatformFile* output = PlatformOpenWrite(outPath.c_str());
  MergeOptions options{.shiftBytes = shifts};
  options.sourceMaps = sourceMaps;
  options.samples = observer != nullptr ? observer : VerifyPassObserver();
  MergeFileSet(files.data(), layouts.data(), count, output, 0, options);
  EXPECT_TRUE(PlatformClose(output));
  for (PlatformFile* f : files) PlatformClose(f);
  Verified verified;
  FinishVerifyPass(&verified.result);
  verified.output = workspace_fixture::ReadFileBytes(outPath).value_or(Bytes{});
  fs::remove_all(folder);
  return verified;
}

void ExpectSameStream(const StreamChecksums& got, const StreamChecksums& want, const std::string& what) {
  EXPECT_EQ(got.sums.crc32, want.sums.crc32) << what;
  EXPECT_EQ(got.sums.crc32NoZero, want.sums.crc32NoZero) << what;
  EXPECT_EQ(got.sums.accurateRipV1, want.sums.accurateRipV1) << what;
  EXPECT_EQ(got.sums.accurateRipV2, want.sums.accurateRipV2) << what;
  EXPECT_EQ(got.sums.bytes, want.sums.bytes) << what;
  EXPECT_EQ(got.sampleBytes, want.sampleBytes) << what;
  EXPECT_EQ(got.firstByte, want.firstByte) << what;
  EXPECT_EQ(got.inOrder, want.inOrder) << what;
}

// The same with no worker, one, three and six: each finds what the others find
// (the result given is the one with no worker). A worker sleeps up to a
// minute before it looks again by itself, so a wake that is lost shows as
// a merge that ends late.
Verified MergeVerified(const std::vector<Bytes>& captures, const std::vector<int64_t>* shiftBytes = nullptr,
                       const std::vector<SourceMap>* maps = nullptr, const SampleObserver* observer = nullptr) {
  if (observer != nullptr) return MergeVerifiedWith(-1, captures, shiftBytes, maps, observer);
  SetVerifyNap(std::chrono::seconds(60));
  const auto start = std::chrono::steady_clock::now();
  const Verified alone = MergeVerifiedWith(0, captures, shiftBytes, maps, nullptr);
  for (const int32_t workers : {1, 3, 6}) {
    const Verified v = MergeVerifiedWith(workers, captures, shiftBytes, maps, nullptr);
    const std::string what = std::to_string(workers) + " worker(s) against none";
    EXPECT_EQ(v.output, alone.output) << what;
    EXPECT_EQ(v.result.sourceCount, alone.result.sourceCount) << what;
    if (v.result.sourceCount != alone.result.sourceCount) continue;
    for (int32_t k = 0; k < alone.result.sourceCount; ++k) {
      const std::string capture = what + ", capture " + static_cast<char>('a' + k);
      ExpectSameStream(v.result.sources[k], alone.result.sources[k], capture);
      EXPECT_EQ(v.result.sameAs[k], alone.result.sameAs[k]) << capture;
    }
    ExpectSameStream(v.result.merged, alone.result.merged, what + ", merged");
  }
  SetVerifyNap(std::chrono::microseconds(0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "a wake was lost";
  return alone;
}

// Three captures of two and a half blocks, b and c with clicks of their own:
// the merged file is a, and each capture's checksums are its own file's.
TEST(VerifyPass, EachCaptureAndTheMergedFileGetTheirOwnSums) {
  const Bytes a = RandomSamples(5 * BLOCK_BYTES / 2 + 6, 1);
  Bytes b = a;
  Bytes c = a;
  for (size_t at : {size_t{10}, size_t{BLOCK_BYTES - 2}, size_t{BLOCK_BYTES + 4000}}) b[at] ^= 0x55;
  for (size_t at : {size_t{900}, size_t{2 * BLOCK_BYTES + 2}}) c[at + 1] ^= 0x11;
  const Verified v = MergeVerified({Capture(a), Capture(b), Capture(c)});
  const std::vector<const Bytes*> samples{&a, &b, &c};
  for (int32_t k = 0; k < 3; ++k) {
    const std::string what = std::string("capture ") + static_cast<char>('a' + k);
    ExpectSums(v.result.sources[k], Plain(*samples[k], 0, a.size()), what);
    EXPECT_TRUE(CoversWhole(v.result.sources[k])) << what;
    EXPECT_EQ(v.result.sameAs[k], k) << what;
  }
  ASSERT_EQ(v.output.size(), 44 + a.size());
  ExpectSums(v.result.merged, Plain(v.output, 44, a.size()), "merged");
  // The merged file equals capture a: the same checksums.
  EXPECT_EQ(Bytes(v.output.begin() + 44, v.output.end()), a);
  ExpectSums(v.result.merged, Plain(a, 0, a.size()), "merged as a");
}

// A capture that ends part way through a block makes the merge read that
// block of the captures before it again into buffers of their own: those
// bytes must not be taken twice. The cut capture covers its samples.
TEST(VerifyPass, ACutCaptureAndTheBlockReadAgain) {
  const Bytes a = RandomSamples(2 * BLOCK_BYTES + 400, 2);
  Bytes b = a;
  b[7] ^= 1;
  const Bytes c(a.begin(), a.begin() + BLOCK_BYTES + 1000);
  // The vote reads on into the chunk after c's samples (it votes with it),
  // but c's checksums are of its samples.
  const Bytes tail{'i', 'd', '3', ' ', 4, 0, 0, 0, 1, 2, 3, 4};
  const Verified v = MergeVerified({Capture(a), Capture(b), Capture(c, tail)});
  ExpectSums(v.result.sources[0], Plain(a, 0, a.size()), "a");
  ExpectSums(v.result.sources[1], Plain(b, 0, b.size()), "b");
  ExpectSums(v.result.sources[2], Plain(c, 0, c.size()), "c");
  for (int32_t k = 0; k < 3; ++k) EXPECT_TRUE(CoversWhole(v.result.sources[k])) << k;
  ExpectSums(v.result.merged, Plain(a, 0, a.size()), "merged");
}

// What a capture's checksums cover where the vote does not read all of it:
// one longer than a (the vote ends with a's samples), one read from its
// shifted start (--align), and the chunk after one's samples, never.
TEST(VerifyPass, PartialCapturesCoverWhatTheVoteRead) {
  const Bytes a = RandomSamples(BLOCK_BYTES + 1200, 3);
  // b is 12 bytes (3 frames) late: those bytes come first.
  Bytes b = RandomSamples(12, 4);
  b.insert(b.end(), a.begin(), a.end());
  // c goes on for 1000 bytes past a's end, then has a LIST chunk.
  Bytes c = a;
  const Bytes more = RandomSamples(1000, 5);
  c.insert(c.end(), more.begin(), more.end());
  Bytes list{'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
  const std::vector<int64_t> shifts{0, 12, 0};
  const Verified v = MergeVerified({Capture(a), Capture(b), Capture(c, list)}, &shifts);

  EXPECT_TRUE(CoversWhole(v.result.sources[0]));
  const StreamChecksums& late = v.result.sources[1];
  EXPECT_FALSE(CoversWhole(late));
  EXPECT_TRUE(late.inOrder);
  EXPECT_EQ(late.firstByte, 12);
  EXPECT_EQ(late.sums.bytes, static_cast<int64_t>(a.size()));
  EXPECT_EQ(late.sampleBytes, static_cast<int64_t>(b.size()));
  ExpectSums(late, Plain(b, 12, a.size()), "b from its shift on");
  const StreamChecksums& longer = v.result.sources[2];
  EXPECT_FALSE(CoversWhole(longer));
  EXPECT_EQ(longer.firstByte, 0);
  EXPECT_EQ(longer.sums.bytes, static_cast<int64_t>(a.size()));
  ExpectSums(longer, Plain(c, 0, a.size()), "c up to a's end");
  // b read at its shift holds a's samples: nothing is the same file.
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(v.result.sameAs[k], k) << k;
  ExpectSums(v.result.merged, Plain(a, 0, a.size()), "merged");
}

// A capture whose timing map leaves it out of the vote for a stretch: its
// checksums cover the pieces read, which do not follow on; the merged file's
// are those of what was written, the words no capture voted at included.
TEST(VerifyPass, ACaptureLeftOutOfAStretchByItsTimingMap) {
  const Bytes a = RandomSamples(BLOCK_BYTES + 3000, 7);
  const Bytes b = a;
  Bytes c = a;
  c[4] ^= 1;
  const SourceSegment gap[] = {{1000, 0, 0}, {1500, 0, 1}};
  const SourceSegment none[] = {{0, 0, 1}};
  // Every capture is out at words 1000 to 1499: those are filled.
  const std::vector<SourceMap> maps{{gap, 2}, {gap, 2}, {gap, 2}};
  const std::vector<SourceMap> oneOut{{none, 1}, {gap, 2}, {none, 1}};
  for (const auto* m : {&maps, &oneOut}) {
    const Verified v = MergeVerified({Capture(a), Capture(b), Capture(c)}, nullptr, m);
    const std::string what = m == &maps ? "all out" : "b out";
    const StreamChecksums& out = v.result.sources[1];
    EXPECT_FALSE(out.inOrder) << what;
    EXPECT_FALSE(CoversWhole(out)) << what;
    EXPECT_EQ(out.sums.bytes, static_cast<int64_t>(a.size()) - 1000) << what;
    ASSERT_EQ(v.output.size(), 44 + a.size()) << what;
    ExpectSums(v.result.merged, Plain(v.output, 44, a.size()), what + ", merged");
    EXPECT_TRUE(CoversWhole(v.result.merged)) << what;
  }
}

// How the merge hands the captures over: a capture that differs from the
// block's reference at few words comes as the reference's bytes and those
// words, one that differs at many is copied whole; where none is copied, the
// merged block comes as the reference's bytes and the words the vote
// changed (copied whole where they are more than a piece keeps). Whatever
// the mix, every capture's and the merged file's checksums are their own
// bytes', and copies are found where one is kept whole and the other as
// differences.
struct HandOverCase {
  const char* name;
  // Per capture, the words of the first block it flips: the first, the
  // step between them and how many (0: none); or the same as an earlier
  // capture.
  struct Flips {
    int32_t first;
    int32_t step;
    int32_t count;
    int32_t copyOf;  // -1: none
  };
  std::vector<Flips> captures;
  std::vector<int32_t> sameAs;
};

void PrintTo(const HandOverCase& test, std::ostream* out) { *out << test.name; }

class VerifyHandOver : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(VerifyHandOver, EveryStreamGetsItsOwnBytes) {
  const HandOverCase& test = GetParam();
  const Bytes base = RandomSamples(2 * BLOCK_BYTES + 300, 11);
  std::vector<Bytes> samples;
  for (const HandOverCase::Flips& flips : test.captures) {
    if (flips.copyOf >= 0) {
      samples.push_back(samples[static_cast<size_t>(flips.copyOf)]);
      continue;
    }
    Bytes bytes = base;
    for (int32_t i = 0; i < flips.count; ++i) bytes[2 * static_cast<size_t>(flips.first + i * flips.step)] ^= 0x40;
    samples.push_back(bytes);
  }
  std::vector<Bytes> captures;
  for (const Bytes& bytes : samples) captures.push_back(Capture(bytes));
  const Verified v = MergeVerified(captures);
  for (size_t k = 0; k < samples.size(); ++k) {
    const std::string what = std::string(test.name) + ", capture " + static_cast<char>('a' + k);
    ExpectSums(v.result.sources[k], Plain(samples[k], 0, base.size()), what);
    EXPECT_TRUE(CoversWhole(v.result.sources[k])) << what;
    EXPECT_EQ(v.result.sameAs[k], test.sameAs[k]) << what;
  }
  ASSERT_EQ(v.output.size(), 44 + base.size()) << test.name;
  ExpectSums(v.result.merged, Plain(v.output, 44, base.size()), std::string(test.name) + ", merged");
  // Every flip is outvoted (or ties with a): the merged file is the samples
  // without them.
  EXPECT_TRUE(std::equal(base.begin(), base.end(), v.output.begin() + 44)) << test.name;
}

// A block has 131,072 words; a capture differing at more than 4,096 of them
// is kept whole, and the table of all captures' differences holds 32,768.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyHandOver,
    ::testing::Values(
        HandOverCase{"one kept whole beside one kept as differences",
                     {{0, 0, 0, -1}, {5, 1000, 3, -1}, {7, 20, 5000, -1}},
                     {0, 1, 2}},
        HandOverCase{"two copies kept whole",
                     {{0, 0, 0, -1}, {5, 1000, 3, -1}, {7, 20, 5000, -1}, {0, 0, 0, 2}},
                     {0, 1, 2, 2}},
        HandOverCase{"more merged differences than a piece keeps",
                     {{0, 0, 0, -1}, {1, 40, 3000, -1}, {3, 40, 3000, -1}},
                     {0, 1, 2}},
        // a loses at 5,000 words, where the others, kept whole, agree.
        HandOverCase{"a outvoted where the others are kept whole",
                     {{3, 25, 5000, -1}, {0, 0, 0, -1}, {0, 0, 0, -1}, {0, 0, 0, -1}},
                     {0, 1, 1, 1}},
        // a loses at 4,000 words: every other capture differs there, and at
        // 90 words of its own, so the merged block differs at 4,360.
        HandOverCase{"a outvoted at more words than a piece keeps",
                     {{10, 30, 4000, -1}, {11, 30, 90, -1}, {12, 30, 90, -1}, {13, 30, 90, -1}, {14, 30, 90, -1}},
                     {0, 1, 2, 3, 4}},
        // a and b agree at 2,500 words and lose there; b also differs at
        // 3,000 words of its own, and so from the outcome at 5,500.
        HandOverCase{"b off the outcome at more words than a piece keeps",
                     {{10, 40, 2500, -1}, {10, 20, 5500, -1}, {0, 0, 0, -1}, {0, 0, 0, -1}, {0, 0, 0, -1}},
                     {0, 1, 2, 2, 2}},
        HandOverCase{"the table full: a copy kept whole, its original as differences",
                     {{0, 0, 0, -1},
                      {1, 9, 4000, -1},
                      {2, 9, 4000, -1},
                      {3, 9, 4000, -1},
                      {4, 9, 4000, -1},
                      {5, 9, 4000, -1},
                      {6, 9, 4000, -1},
                      {7, 9, 4000, -1},
                      {8, 9, 4000, -1},
                      {0, 0, 0, 8}},
                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 8}},
        // From 12 captures on, the read-ahead threads compare the blocks
        // with the reference's.
        HandOverCase{"thirteen captures, each off at words of its own",
                     {{0, 0, 0, -1},
                      {1, 11, 300, -1},
                      {2, 11, 300, -1},
                      {3, 11, 300, -1},
                      {4, 11, 300, -1},
                      {5, 11, 300, -1},
                      {6, 11, 300, -1},
                      {7, 11, 5000, -1},
                      {8, 11, 300, -1},
                      {9, 11, 300, -1},
                      {10, 11, 300, -1},
                      {0, 0, 0, 5},
                      {0, 0, 0, -1}},
                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 5, 0}}),
    CaseName());

// Which captures hold the same samples: exactly, over the whole file, the
// samples alone (a chunk after them plays no part).
struct SameCase {
  const char* name;
  // Bytes flipped in each capture's copy of the same samples (a byte offset;
  // -1 ends the list), and the sample bytes each leaves out at its end.
  std::vector<std::vector<int64_t>> flips;
  std::vector<int32_t> cut;
  bool tailOnC;
  std::vector<int32_t> sameAs;
};

class VerifySame : public ::testing::TestWithParam<SameCase> {};

TEST_P(VerifySame, FindsTheCapturesWithTheSameSamples) {
  const SameCase& test = GetParam();
  const Bytes base = RandomSamples(3 * BLOCK_BYTES + 100, 6);
  std::vector<Bytes> captures;
  for (size_t k = 0; k < test.flips.size(); ++k) {
    Bytes samples(base.begin(), base.end() - test.cut[k]);
    for (int64_t at : test.flips[k]) samples[static_cast<size_t>(at)] ^= 0x40;
    const Bytes tail = test.tailOnC && k == 2 ? Bytes{'i', 'd', '3', ' ', 2, 0, 0, 0, 1, 2} : Bytes{};
    captures.push_back(Capture(samples, tail));
  }
  const Verified v = MergeVerified(captures);
  for (size_t k = 0; k < test.sameAs.size(); ++k) {
    EXPECT_EQ(v.result.sameAs[k], test.sameAs[k]) << test.name << ", capture " << static_cast<char>('a' + k);
  }
}

constexpr int64_t LAST = 3 * BLOCK_BYTES + 99;  // the last sample byte

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifySame,
    ::testing::Values(
        SameCase{"all differ", {{5}, {6}, {7}}, {0, 0, 0}, false, {0, 1, 2}},
        SameCase{"c a copy of b", {{5}, {6}, {6}}, {0, 0, 0}, false, {0, 1, 1}},
        SameCase{"c a copy of b with a chunk after the samples", {{5}, {6}, {6}}, {0, 0, 0}, true, {0, 1, 1}},
        SameCase{"b and c differ in the last byte only", {{5}, {}, {LAST}}, {0, 0, 0}, false, {0, 1, 2}},
        SameCase{"c is b two bytes short", {{5}, {}, {}}, {0, 0, 2}, false, {0, 1, 2}},
        // The same until the second block, then a and b go on the same
        // and c and d the same, apart from each other.
        SameCase{"a class splits in two",
                 {{}, {}, {BLOCK_BYTES + 8}, {BLOCK_BYTES + 8}},
                 {0, 0, 0, 0},
                 false,
                 {0, 0, 2, 2}},
        SameCase{"one leaves in the last block, the others stay",
                 {{}, {LAST - 1}, {}, {}},
                 {0, 0, 0, 0},
                 false,
                 {0, 1, 0, 0}}),
    CaseName());

// The copy of a block's reference that the merge makes for the observer
// (while it compares the next capture with it) is whole by the observer's
// next call, however the block goes on: the next capture alike, kept whole
// (too many differences), cut part way, or ended before the block.
struct CopyWatch {
  alignas(64) uint8_t buffer[BLOCK_BYTES];
  Bytes reference;    // the bytes the copy must hold
  bool asked = false;  // the buffer was just given: the next sourceBytes is the reference's
  bool pending = false;
  int32_t copies = 0;
  int32_t checked = 0;
  int32_t wrong = 0;
};

// At every call of the observer (and at the merge's end): the copy asked
// for is done.
void CheckCopy(CopyWatch& watch) {
  if (!watch.pending) return;
  watch.pending = false;
  ++watch.checked;
  if (!std::equal(watch.reference.begin(), watch.reference.end(), watch.buffer)) ++watch.wrong;
}

SampleObserver CopyWatcher(CopyWatch* watch) {
  SampleObserver observer{};
  observer.context = watch;
  observer.sourceBytes = [](int32_t, int64_t, const uint8_t* bytes, int32_t count, void* context) {
    CopyWatch& w = *static_cast<CopyWatch*>(context);
    CheckCopy(w);
    if (!w.asked) return;
    w.asked = false;
    w.pending = true;
    w.reference.assign(bytes, bytes + count);
  };
  observer.mergedBytes = [](const uint8_t*, int32_t, void* context) { CheckCopy(*static_cast<CopyWatch*>(context)); };
  observer.sourceLikeReference = [](int32_t, int64_t, int32_t, const uint64_t*, int32_t, void* context) {
    CheckCopy(*static_cast<CopyWatch*>(context));
  };
  observer.outcomeChanges = [](const uint64_t*, int32_t, void* context) { CheckCopy(*static_cast<CopyWatch*>(context)); };
  observer.referenceCopy = [](void* context) {
    CopyWatch& w = *static_cast<CopyWatch*>(context);
    CheckCopy(w);
    std::fill(std::begin(w.buffer), std::end(w.buffer), uint8_t{0xA5});
    w.asked = true;
    ++w.copies;
    return static_cast<uint8_t*>(w.buffer);
  };
  return observer;
}

TEST(MergeReferenceCopy, IsWholeByTheObserversNextCall) {
  const Bytes a = RandomSamples(2 * BLOCK_BYTES + 600, 21);
  Bytes many = a;  // differs at a word in every 20: kept whole
  for (size_t at = 0; at < many.size(); at += 40) many[at] ^= 0x10;
  Bytes few = a;
  few[100] ^= 1;
  const Bytes cut(a.begin(), a.begin() + BLOCK_BYTES + 1000);
  struct Case {
    const char* name;
    std::vector<Bytes> captures;
    int32_t copies;  // blocks with a reference
  };
  const std::vector<Case> cases = {
      {"the next capture alike", {a, few, a}, 3},
      {"the next capture kept whole", {a, many, few}, 3},
      {"the next capture cut part way", {a, cut, a}, 3},
      {"the others ended before the last block", {a, cut, cut}, 3},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> files;
    for (const Bytes& samples : c.captures) files.push_back(Capture(samples));
    CopyWatch watch;
    const SampleObserver observer = CopyWatcher(&watch);
    const Verified v = MergeVerified(files, nullptr, nullptr, &observer);
    CheckCopy(watch);  // the merge has returned
    EXPECT_EQ(watch.copies, c.copies) << c.name;
    EXPECT_EQ(watch.checked, c.copies) << c.name;
    EXPECT_EQ(watch.wrong, 0) << c.name;
    EXPECT_TRUE(std::equal(a.begin(), a.end(), v.output.begin() + 44)) << c.name;
  }
}

}  // namespace
