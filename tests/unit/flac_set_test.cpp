// FLAC file sets: the no-vote segments of a capture's gaps, and whole batch
// runs over FLAC captures that libFLAC encodes here (so that they run under
// Wine too): the merged file's audio and metadata, damaged frames, captures
// that are not FLAC, MD5 mismatches, names of both kinds, a full disk.
#include <gtest/gtest.h>

#include <FLAC/metadata.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/batch.h"
#include "engine/flac_capture.h"
#include "engine/flac_set.h"
#include "platform/platform.h"
#include "shared/message_table.h"
#include "shared/slots.h"
#include "flac_fixture.h"
#include "workspace_fixture.h"

namespace {

using workspace_fixture::Bytes;
using workspace_fixture::ReadFileBytes;
using workspace_fixture::TempFolder;
using workspace_fixture::WriteFileBytes;
using flac_fixture::AudioStart;
using flac_fixture::FlacSpec;
using flac_fixture::Signal;
using flac_fixture::WavData;
using flac_fixture::WriteFlac;

// ---- the gaps' segments -----------------------------------------------------

struct SegmentCase {
  const char* what;
  int32_t blockAlign;
  std::vector<FlacGap> gaps;
  int64_t shiftBytes;
  std::vector<int64_t> bounds;  // no vote from bounds[2i] to bounds[2i + 1]
};

TEST(FlacVoteSegments, EveryWordHoldingAGapByteCastsNoVote) {
  const SegmentCase cases[] = {
      {"stereo 16-bit", 4, {{10, 10}}, 0, {20, 40}},
      {"two gaps", 4, {{0, 1}, {100, 3}}, 0, {0, 2, 200, 206}},
      // Mono 24-bit: frame 1 is bytes 3 to 5, in words 1 and 2.
      {"frames across words", 3, {{1, 1}}, 0, {1, 3}},
      // Mono 8-bit: frames 3 and 5 lie in words 1 and 2, which touch.
      {"gaps in touching words", 1, {{3, 1}, {5, 1}}, 0, {1, 3}},
      {"gaps in one word", 1, {{2, 1}, {3, 1}}, 0, {1, 2}},
      // A source read 4 bytes on: word w from bytes 2w + 4.
      {"shifted on", 4, {{10, 10}}, 4, {18, 38}},
      {"shifted back", 4, {{10, 10}}, -6, {23, 43}},
      {"odd shift", 4, {{10, 10}}, 1, {19, 40}},
      {"a gap before the vote's start", 4, {{0, 1}, {10, 1}}, 8, {16, 18}},
      {"a gap the shift cuts", 4, {{0, 4}}, 8, {0, 4}},
      {"no gaps", 4, {}, 0, {}},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.what);
    static FlacCapture capture;
    capture = FlacCapture{};
    capture.format.blockAlign = c.blockAlign;
    capture.gapCount = static_cast<int32_t>(c.gaps.size());
    for (size_t g = 0; g < c.gaps.size(); ++g) capture.gaps[g] = c.gaps[g];
    const SourceMap map = FlacVoteSegments(capture, c.shiftBytes, nullptr);
    ASSERT_EQ(map.count, static_cast<int32_t>(c.bounds.size()));
    for (int32_t i = 0; i < map.count; ++i) {
      EXPECT_EQ(map.segments[i].firstWord, c.bounds[static_cast<size_t>(i)]) << "segment " << i;
      EXPECT_EQ(map.segments[i].votes, i % 2 == 0 ? 0 : 1) << "segment " << i;
      EXPECT_EQ(map.segments[i].shiftBytes, c.shiftBytes) << "segment " << i;
    }
  }
}

TEST(FlacVoteSegments, AGapTakesTheShiftInForceWhereItLies) {
  static FlacCapture capture;
  capture = FlacCapture{};
  capture.format.blockAlign = 4;
  // Frames 40 to 59 (bytes 160 to 239) and 100 (bytes 400 to 403).
  capture.gapCount = 2;
  capture.gaps[0] = FlacGap{40, 20};
  capture.gaps[1] = FlacGap{100, 1};
  // From word 100 on the capture is read 8 bytes on; words 300 to 309 it lacks.
  const SourceSegment shifts[] = {{100, 8, 1}, {300, 8, 0}, {310, 16, 1}};
  const SourceMap shiftMap{shifts, 3};
  const SourceMap map = FlacVoteSegments(capture, 0, &shiftMap);
  // The first gap: words 80 to 99 at shift 0, then 100 to 115 at shift 8
  // (bytes 160 - 8 to 239 - 8); the second: words 196 and 197 at shift 8.
  const std::vector<std::vector<int64_t>> expected = {
      {80, 0, 0}, {100, 8, 0}, {116, 8, 1}, {196, 8, 0}, {198, 8, 1}, {300, 8, 0}, {310, 16, 1}};
  ASSERT_EQ(map.count, static_cast<int32_t>(expected.size()));
  for (int32_t i = 0; i < map.count; ++i) {
    const SourceSegment& got = map.segments[i];
    EXPECT_EQ((std::vector<int64_t>{got.firstWord, got.shiftBytes, got.votes}), expected[static_cast<size_t>(i)])
        << "segment " << i;
  }
}

// ---- FLAC files made here ---------------------------------------------------


// Corrupts a few bytes half way through the audio of the FLAC file at path:
// a frame or two fail their CRC.
void DamageMiddle(const std::string& path) {
  Bytes bytes = ReadFileBytes(path).value();
  const size_t start = AudioStart(bytes);
  const size_t at = start + (bytes.size() - start) / 2;
  for (size_t i = 0; i < 6; ++i) bytes[at + i] ^= 0x5A;
  ASSERT_TRUE(WriteFileBytes(path, bytes));
}

// Changes a byte of STREAMINFO's MD5: the audio stays as it is.
void SpoilMd5(const std::string& path) {
  Bytes bytes = ReadFileBytes(path).value();
  bytes[4 + 4 + 18] ^= 0xFF;  // "fLaC", the block header, then 18 bytes before the MD5
  ASSERT_TRUE(WriteFileBytes(path, bytes));
}

struct Decoded {
  bool opened = false;
  FlacFormat format{};
  Bytes bytes;
  int64_t gapFrames = 0;
  std::vector<FlacGap> gaps;
  FlacMd5Result md5 = FLAC_MD5_UNCHECKED;
};

Decoded Decode(const std::string& path) {
  Decoded out;
  FlacOpenStatus status;
  FlacReader* reader = FlacOpenRead(path.c_str(), false, &status);
  if (reader == nullptr) return out;
  out.opened = true;
  out.format = FlacReaderFormat(reader);
  uint8_t piece[65536];
  for (int32_t got; (got = FlacRead(reader, piece, sizeof piece)) > 0;) out.bytes.insert(out.bytes.end(), piece, piece + got);
  out.gaps.assign(FlacGaps(reader), FlacGaps(reader) + FlacGapCount(reader));
  for (const FlacGap& gap : out.gaps) out.gapFrames += gap.frameCount;
  out.md5 = FlacReaderMd5(reader);
  FlacCloseRead(reader);
  return out;
}

std::vector<std::string> Tags(const std::string& path) {
  std::vector<std::string> out;
  FLAC__StreamMetadata* tags = nullptr;
  if (!FLAC__metadata_get_tags(path.c_str(), &tags)) return out;
  for (uint32_t i = 0; i < tags->data.vorbis_comment.num_comments; ++i) {
    const FLAC__StreamMetadata_VorbisComment_Entry& entry = tags->data.vorbis_comment.comments[i];
    out.emplace_back(reinterpret_cast<const char*>(entry.entry), entry.length);
  }
  FLAC__metadata_object_delete(tags);
  return out;
}

// ---- the encoder fed through a ring --------------------------------------------

// What the vote writes into the ring (in pieces of piece bytes) and the
// bytes of merged samples the close says they are: the whole frames of
// those are the file (of all of them, where fewer came), the rest (a
// partial frame, the pad byte) is not. A limit further below what was
// written than a frame and a byte, which the thread has encoded by then,
// is a failure.
struct RingEncodeCase {
  const char* what;
  int32_t channels;
  int32_t bits;
  int64_t writtenBytes;
  int64_t limitBytes;
  int32_t piece;
  bool written;  // false: the bytes written do not hold the limit's frames, no file is left
};

TEST(FlacRingEncoder, EncodesTheWholeFramesOfTheLimitAsTheyAreWritten) {
  const RingEncodeCase cases[] = {
      {"16-bit stereo, whole frames", 2, 16, 4 * 50000, 4 * 50000, 65536, true},
      {"8-bit mono, an odd count of frames and the pad byte", 1, 8, 12346, 12345, 1000, true},
      {"24-bit stereo, a partial frame at the end", 2, 24, 6 * 10001 + 4, 6 * 10001 + 4, 7, true},
      {"a limit a byte below what was written, after a partial frame", 2, 16, 4 * 9000 + 3, 4 * 9000 + 2, 4096, true},
      {"a limit further below", 2, 16, 4 * 9000, 4 * 8000, 4096, false},
      {"pieces of one byte", 1, 16, 2 * 3001, 2 * 3001, 1, true},
      {"nothing written", 2, 16, 0, 0, 4096, true},
      {"fewer bytes than the limit", 2, 16, 4 * 1000 + 1, 4 * 1001, 4096, true},
  };
  for (const RingEncodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    FlacSpec spec;
    spec.channels = c.channels;
    spec.bits = c.bits;
    spec.tags = {"TITLE=ring"};
    const int32_t align = c.channels * (c.bits / 8);
    const std::vector<int32_t> like = Signal(1000, c.channels, c.bits, 3);
    ASSERT_TRUE(WriteFlac(folder.Join("like.flac"), like, spec));
    FlacOpenStatus status;
    FlacReader* reader = FlacOpenRead(folder.Join("like.flac").c_str(), true, &status);
    ASSERT_NE(reader, nullptr);
    const int64_t frames = (c.writtenBytes + align - 1) / align;
    Bytes bytes = WavData(Signal(frames, c.channels, c.bits, 11), c.bits);
    bytes.resize(static_cast<size_t>(c.writtenBytes));
    const std::string out = folder.Join("out.flac");
    static FlacRingEncoder encoder;
    ASSERT_TRUE(StartFlacRingEncoder(encoder, reader, out.c_str(), frames));
    FlacCloseRead(reader);  // like is not used after the start
    for (int64_t at = 0; at < c.writtenBytes; at += c.piece) {
      const int64_t left = c.writtenBytes - at;
      ASSERT_TRUE(PlatformWrite(encoder.ring, bytes.data() + at, static_cast<int32_t>(left < c.piece ? left : c.piece)));
    }
    EXPECT_EQ(FinishFlacRingEncoder(encoder, c.limitBytes, out.c_str()), c.written);
    if (!c.written) {
      EXPECT_FALSE(workspace_fixture::Exists(out));
      continue;
    }
    const Decoded merged = Decode(out);
    ASSERT_TRUE(merged.opened);
    const int64_t limit = c.limitBytes < c.writtenBytes ? c.limitBytes : c.writtenBytes;
    bytes.resize(static_cast<size_t>(limit / align * align));
    EXPECT_EQ(merged.format.totalFrames, limit / align);
    EXPECT_TRUE(merged.bytes == bytes) << "the file's audio is not the whole frames written";
    EXPECT_EQ(merged.md5, FLAC_MD5_MATCHED);
    EXPECT_EQ(Tags(out), std::vector<std::string>{"TITLE=ring"});
  }
}

// ---- batch runs -------------------------------------------------------------

struct Warning {
  std::string path;
  int32_t message;
  bool operator==(const Warning& other) const { return path == other.path && message == other.message; }
};

struct FlacRun {
  std::string result;
  std::vector<Warning> warnings;
  BatchStatus status;
};

void IgnoreText(const char*, void*) {}

void OnWarning(const char* path, int32_t message, void* context) {
  static_cast<std::vector<Warning>*>(context)->push_back(Warning{path, message});
}

// A run as the command line makes it (flacCaptures on), or as the window's;
// with its read budget (0: the default) and the shift maps where asked.
FlacRun RunSet(const TempFolder& folder, bool commandLine = true, int32_t memoryMegabytes = 0,
               bool checkShifts = false) {
  static char result[TEXT_CAPACITY];
  FlacRun run;
  int32_t continueFlag = 1;
  BatchOptions options{.checkShifts = checkShifts,
                       .shiftedContext = &run.warnings,
                       .memoryMegabytes = memoryMegabytes,
                       .captureWarning = OnWarning,
                       .flacCaptures = true};
  run.status = RunBatch(folder.PathWithSeparator().c_str(), LANG_ENGLISH, 0, &continueFlag, result,
                        BatchCallbacks{IgnoreText, nullptr, nullptr, nullptr}, commandLine ? &options : nullptr);
  run.result = result;
  return run;
}

std::string Capture(const TempFolder& folder, char letter, const std::string& name) {
  return folder.Join(std::string(1, letter), name);
}

std::string ErrorLine(int32_t message, const std::string& path) {
  return std::string(MessageText(message, LANG_ENGLISH)) + path + "\r\n";
}

constexpr int64_t FRAMES = 30000;

TEST(FlacSets, DamagedFramesCastNoVoteAndTheMergedFileKeepsAsMetadata) {
  TempFolder folder;
  const std::vector<int32_t> clean = Signal(FRAMES, 2, 16, 1);
  FlacSpec tagged;
  tagged.tags = {"TITLE=Take one", "ARTIST=Quorvalen test"};
  FlacSpec larger;
  larger.blockSize = 4096;
  // a and b lose the same frames; were their gaps silence that votes, the
  // two would outvote c and d there.
  ASSERT_TRUE(WriteFlac(Capture(folder, 'a', "take.flac"), clean, tagged));
  DamageMiddle(Capture(folder, 'a', "take.flac"));
  ASSERT_TRUE(WriteFileBytes(Capture(folder, 'b', "take.flac"), ReadFileBytes(Capture(folder, 'a', "take.flac")).value()));
  ASSERT_TRUE(WriteFlac(Capture(folder, 'c', "take.flac"), clean, larger));
  ASSERT_TRUE(WriteFlac(Capture(folder, 'd', "take.flac"), clean, FlacSpec{}));
  const Decoded damaged = Decode(Capture(folder, 'a', "take.flac"));
  ASSERT_GT(damaged.gapFrames, 0);
  ASSERT_LT(damaged.gapFrames, FRAMES / 4);

  const FlacRun run = RunSet(folder);
  // c and d win the gap as a pair, a and b disagreeing.
  const std::string gapWords = std::to_string(2 * damaged.gapFrames);
  EXPECT_EQ(run.result, "take.flac: NG=0, Poor=" + gapWords + ", a=" + gapWords + ", b=" + gapWords +
                            ", c=0, d=0\r\n");
  EXPECT_EQ(run.status, BATCH_DONE);
  EXPECT_EQ(run.warnings, (std::vector<Warning>{{Capture(folder, 'a', "take.flac"), MSG_FLAC_MD5_MISMATCH},
                                                {Capture(folder, 'b', "take.flac"), MSG_FLAC_MD5_MISMATCH}}));
  const Decoded merged = Decode(folder.Join("take.flac"));
  ASSERT_TRUE(merged.opened);
  EXPECT_TRUE(merged.bytes == WavData(clean, 16)) << "the merged audio is not the clean source";
  EXPECT_EQ(merged.md5, FLAC_MD5_MATCHED);
  EXPECT_EQ(merged.format.totalFrames, FRAMES);
  EXPECT_EQ(Tags(folder.Join("take.flac")), tagged.tags);
  EXPECT_EQ(workspace_fixture::TemporaryFilesIn(folder.Path()), std::vector<std::string>{});
}

TEST(FlacSets, TheFormatsOfWavDataAndAnOddCountOfBytes) {
  struct FormatCase {
    const char* what;
    int32_t channels;
    int32_t bits;
    int64_t frames;
  };
  const FormatCase cases[] = {
      {"8-bit mono, an odd count of frames", 1, 8, 12345},
      {"24-bit stereo", 2, 24, 10001},
      {"24-bit mono, an odd count of bytes", 1, 24, 9999},
      {"16-bit six channels", 6, 16, 7000},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    FlacSpec spec;
    spec.channels = c.channels;
    spec.bits = c.bits;
    spec.rate = 48000;
    const std::vector<int32_t> clean = Signal(c.frames, c.channels, c.bits, 7);
    std::vector<int32_t> noisy = clean;
    for (size_t i = 5; i < noisy.size(); i += 997) noisy[i] ^= 1;
    ASSERT_TRUE(WriteFlac(Capture(folder, 'a', "x.flac"), clean, spec));
    ASSERT_TRUE(WriteFlac(Capture(folder, 'b', "x.flac"), noisy, spec));
    ASSERT_TRUE(WriteFlac(Capture(folder, 'c', "x.flac"), clean, spec));
    const FlacRun run = RunSet(folder);
    EXPECT_EQ(run.status, BATCH_DONE) << run.result;
    EXPECT_EQ(run.result.find("x.flac: NG=0, Poor="), 0u) << run.result;
    EXPECT_EQ(run.warnings, std::vector<Warning>{});
    const Decoded merged = Decode(folder.Join("x.flac"));
    EXPECT_EQ(merged.format.channels, c.channels);
    EXPECT_EQ(merged.format.bitsPerSample, c.bits);
    EXPECT_EQ(merged.format.sampleRate, 48000);
    EXPECT_EQ(merged.format.totalFrames, c.frames);
    EXPECT_TRUE(merged.bytes == WavData(clean, c.bits)) << "the merged audio is not the clean source";
  }
}

TEST(FlacSets, CapturesThatAreNotFlacOrDoNotMatch) {
  const std::vector<int32_t> clean = Signal(FRAMES, 2, 16, 3);
  const Bytes text = {'n', 'o', 't', ' ', 'F', 'L', 'A', 'C', '\n'};
  const std::string name = "take.flac";

  {
    SCOPED_TRACE("capture a is text: nothing is made of the set");
    TempFolder folder;
    ASSERT_TRUE(WriteFileBytes(Capture(folder, 'a', name), text));
    ASSERT_TRUE(WriteFlac(Capture(folder, 'b', name), clean, FlacSpec{}));
    ASSERT_TRUE(WriteFlac(Capture(folder, 'c', name), clean, FlacSpec{}));
    const FlacRun run = RunSet(folder);
    EXPECT_EQ(run.status, BATCH_FAILED);
    EXPECT_EQ(run.result, ErrorLine(MSG_NOT_FLAC, Capture(folder, 'a', name)));
    EXPECT_FALSE(workspace_fixture::Exists(folder.Join(name)));
    EXPECT_EQ(workspace_fixture::ReadFileText(folder.Join("summary.txt")).value_or("(none)"), run.result);
    EXPECT_EQ(workspace_fixture::TemporaryFilesIn(folder.Path()), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("capture b is text: warned about, it casts no vote");
    TempFolder folder;
    ASSERT_TRUE(WriteFlac(Capture(folder, 'a', name), clean, FlacSpec{}));
    ASSERT_TRUE(WriteFileBytes(Capture(folder, 'b', name), text));
    ASSERT_TRUE(WriteFlac(Capture(folder, 'c', name), clean, FlacSpec{}));
    const FlacRun run = RunSet(folder);
    const std::string words = std::to_string(2 * FRAMES);
    EXPECT_EQ(run.result, name + ": NG=0, Poor=" + words + ", a=0, b=" + words + ", c=0\r\n");
    EXPECT_EQ(run.warnings, (std::vector<Warning>{{Capture(folder, 'b', name), MSG_CAPTURE_NOT_FLAC}}));
    EXPECT_TRUE(Decode(folder.Join(name)).bytes == WavData(clean, 16));
    EXPECT_EQ(workspace_fixture::TemporaryFilesIn(folder.Path()), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("a's MD5 spoilt, c of another rate");
    TempFolder folder;
    FlacSpec otherRate;
    otherRate.rate = 48000;
    ASSERT_TRUE(WriteFlac(Capture(folder, 'a', name), clean, FlacSpec{}));
    ASSERT_TRUE(WriteFlac(Capture(folder, 'b', name), clean, FlacSpec{}));
    ASSERT_TRUE(WriteFlac(Capture(folder, 'c', name), clean, otherRate));
    SpoilMd5(Capture(folder, 'a', name));
    const FlacRun run = RunSet(folder);
    EXPECT_EQ(run.result, name + ": NG=0, Poor=0, a=0, b=0, c=0\r\n");
    EXPECT_EQ(run.warnings, (std::vector<Warning>{{Capture(folder, 'a', name), MSG_FLAC_MD5_MISMATCH},
                                                  {Capture(folder, 'c', name), MSG_FORMAT_DIFFERS}}));
    const Decoded merged = Decode(folder.Join(name));
    EXPECT_TRUE(merged.bytes == WavData(clean, 16));
    EXPECT_EQ(merged.md5, FLAC_MD5_MATCHED) << "the merged file's MD5 is that of its audio";
  }
}

// Sets STREAMINFO's count of frames (36 bits) of the FLAC file at path.
void SetTotalFrames(const std::string& path, int64_t frames);

// A FLAC set votes as the same samples in WAVs do, whether its captures are
// decoded as they are voted or into samples files: where a states no count
// of frames (what decoding gives is not known before), where the read
// budget leaves each capture's window too little room for what the vote
// reads back, and where the shift maps read a silent start longer than the
// window holds before the vote begins (its reads from the start would miss
// the window). b and c each hold clicks of their own, b one in the
// silence; the others are clean.
TEST(FlacSets, VotesAsItsWavsWhereverItsCapturesAreDecoded) {
  struct WhereCase {
    const char* what;
    int32_t captures;
    int32_t memoryMegabytes;
    bool checkShifts;
    int64_t silentFrames;
    bool statesNoFrames;
  };
  for (const WhereCase& c : {WhereCase{"decoded as they are voted", 3, 0, false, 0, false},
                             WhereCase{"decoded as they are voted, with the shift maps", 4, 0, true, 44100, false},
                             WhereCase{"a states no count of frames", 3, 0, false, 0, true},
                             WhereCase{"12 windows of 16 MiB in all", 12, 16, false, 0, false},
                             WhereCase{"a silent start of 20 s, windows of 5 MB", 3, 16, true, 20 * 44100, false}}) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> clean = Signal(c.silentFrames + FRAMES, 2, 16, 21);
    std::fill(clean.begin(), clean.begin() + 2 * c.silentFrames, 0);
    std::vector<int32_t> b = clean, cc = clean;
    const int64_t clicksOfB[] = {2 * (c.silentFrames / 2), 2 * (c.silentFrames + 1000), 2 * (c.silentFrames + 20000) + 1};
    const int64_t clicksOfC[] = {2 * (c.silentFrames + 1001), 2 * (c.silentFrames + 25000)};
    for (const int64_t at : clicksOfB) b[static_cast<size_t>(at)] = 12345;
    for (const int64_t at : clicksOfC) cc[static_cast<size_t>(at)] = -12345;
    TempFolder folder;
    for (int32_t k = 0; k < c.captures; ++k) {
      const char letter = static_cast<char>('a' + k);
      const std::vector<int32_t>& samples = k == 1 ? b : k == 2 ? cc : clean;
      ASSERT_TRUE(WriteFlac(Capture(folder, letter, "t.flac"), samples, FlacSpec{}));
      ASSERT_TRUE(WriteFileBytes(Capture(folder, letter, "t.wav"),
                                 workspace_fixture::WaveFile(WavData(samples, 16), 2, 44100)));
    }
    if (c.statesNoFrames) SetTotalFrames(Capture(folder, 'a', "t.flac"), 0);
    const FlacRun run = RunSet(folder, true, c.memoryMegabytes, c.checkShifts);
    EXPECT_EQ(run.status, BATCH_DONE);
    const size_t split = run.result.find("\r\n") + 2;
    const std::string flacLine = run.result.substr(0, split);
    std::string wavLine = run.result.substr(split);
    ASSERT_EQ(wavLine.compare(0, 6, "t.wav:"), 0) << run.result;
    wavLine.replace(0, 6, "t.flac:");
    EXPECT_EQ(flacLine, wavLine);
    EXPECT_NE(flacLine.find(", a=0, b=3, c=2"), std::string::npos) << flacLine;
    const Bytes mergedWav = ReadFileBytes(folder.Join("t.wav")).value();
    EXPECT_TRUE(Decode(folder.Join("t.flac")).bytes == Bytes(mergedWav.begin() + 44, mergedWav.end()))
        << "the merged audio is not the WAVs' merge";
    EXPECT_TRUE(Decode(folder.Join("t.flac")).bytes == WavData(clean, 16)) << "the merged audio is not the clean source";
    EXPECT_EQ(run.warnings, std::vector<Warning>{});
    EXPECT_EQ(workspace_fixture::TemporaryFilesIn(folder.Path()), std::vector<std::string>{});
  }
}

// Sets STREAMINFO's count of frames (36 bits) of the FLAC file at path.
void SetTotalFrames(const std::string& path, int64_t frames) {
  Bytes bytes = ReadFileBytes(path).value();
  // "fLaC", the block header, then 10 bytes of block and frame sizes, 20
  // bits of rate, 3 of channels, 5 of bits, and the 36 bits of the count.
  bytes[21] = static_cast<uint8_t>((bytes[21] & 0xF0) | ((frames >> 32) & 0x0F));
  for (int32_t i = 0; i < 4; ++i) bytes[22 + i] = static_cast<uint8_t>(frames >> (24 - 8 * i));
  ASSERT_TRUE(WriteFileBytes(path, bytes));
}

// Frames a capture states but does not hold are a gap at its end: their
// silence is neither voted nor written to its samples file, so a count of
// frames far past the stream (a damaged STREAMINFO) costs nothing, and a
// capture a cut short keeps its length, its tail taken from the others.
TEST(FlacSets, FramesStatedButNotHeldAreNotDecodedAsSilence) {
  const std::vector<int32_t> clean = Signal(FRAMES, 2, 16, 7);
  const std::string name = "take.flac";
  const std::string all = std::to_string(2 * FRAMES);
  struct StatedCase {
    const char* what;
    char capture;        // whose STREAMINFO or file is changed
    int64_t statedFrames;  // 0: the file is cut to half its audio instead
  };
  for (const StatedCase& c : {StatedCase{"b states 2^35 frames", 'b', int64_t{1} << 35},
                              StatedCase{"a states 2^35 frames", 'a', int64_t{1} << 35},
                              StatedCase{"a states the most frames there can be", 'a', (int64_t{1} << 36) - 1},
                              StatedCase{"a cut to half its audio", 'a', 0}}) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    for (const char letter : {'a', 'b', 'c'}) ASSERT_TRUE(WriteFlac(Capture(folder, letter, name), clean, FlacSpec{}));
    const std::string changed = Capture(folder, c.capture, name);
    if (c.statedFrames > 0) {
      SetTotalFrames(changed, c.statedFrames);
    } else {
      Bytes bytes = ReadFileBytes(changed).value();
      const size_t start = AudioStart(bytes);
      bytes.resize(start + (bytes.size() - start) / 2);
      ASSERT_TRUE(WriteFileBytes(changed, bytes));
    }
    const FlacRun run = RunSet(folder);
    EXPECT_EQ(run.status, BATCH_DONE);
    const Decoded merged = Decode(folder.Join(name));
    EXPECT_TRUE(merged.bytes == WavData(clean, 16)) << "the merged audio is not the clean source";
    EXPECT_EQ(merged.format.totalFrames, FRAMES);
    if (c.statedFrames > 0) {
      EXPECT_EQ(run.result, name + ": NG=0, Poor=0, a=0, b=0, c=0\r\n");
    } else {
      // b and c agree on the frames a lacks, and a's MD5 cannot match.
      const Decoded cut = Decode(changed);
      const std::string lacking = std::to_string(2 * cut.gapFrames);
      ASSERT_GT(cut.gapFrames, 0);
      EXPECT_EQ(run.result, name + ": NG=0, Poor=" + lacking + ", a=" + lacking + ", b=0, c=0\r\n");
      EXPECT_EQ(run.warnings, (std::vector<Warning>{{changed, MSG_FLAC_MD5_MISMATCH}}));
    }
    EXPECT_EQ(workspace_fixture::TemporaryFilesIn(folder.Path()), std::vector<std::string>{});
  }
}

// Digital silence is audio like any other: a FLAC set holding it votes word
// for word as the same samples in WAVs do, with clicks inside silence, at
// its edges and in the signal, and a damaged frame right after silence.
TEST(FlacSets, DigitalSilenceVotesAsTheSameSamplesInWavs) {
  constexpr int64_t frames = 60000;
  constexpr uint32_t block = 4096;
  std::vector<int32_t> clean = Signal(frames, 2, 16, 11);
  // Silent at the start (over three blocks), between two passages and at the end.
  const int64_t silences[][2] = {{0, 13000}, {30000, 38192}, {52000, frames}};
  for (const auto& s : silences) std::fill(clean.begin() + 2 * s[0], clean.begin() + 2 * s[1], 0);
  // Each capture's clicks (sample index, value): b inside the first silence
  // and at its last sample, c at the first sample of the second and inside
  // the last; b and c both in the signal at places apart.
  std::vector<int32_t> b = clean, c = clean;
  const int64_t clicksOfB[] = {2 * 5000, 2 * 12999 + 1, 2 * 20000};
  const int64_t clicksOfC[] = {2 * 30000, 2 * 55555 + 1, 2 * 20001};
  for (const int64_t at : clicksOfB) b[static_cast<size_t>(at)] = 9999;
  for (const int64_t at : clicksOfC) c[static_cast<size_t>(at)] = -9999;
  TempFolder folder;
  FlacSpec spec;
  spec.blockSize = block;
  const std::vector<int32_t>* captures[] = {&clean, &b, &c, &clean};
  for (int32_t k = 0; k < 4; ++k) {
    const char letter = static_cast<char>('a' + k);
    ASSERT_TRUE(WriteFlac(Capture(folder, letter, "t.flac"), *captures[k], spec));
    ASSERT_TRUE(WriteFileBytes(Capture(folder, letter, "t.wav"),
                               workspace_fixture::WaveFile(WavData(*captures[k], 16), 2, 44100)));
  }
  const Decoded silent = Decode(Capture(folder, 'a', "t.flac"));
  EXPECT_EQ(silent.gapFrames, 0) << "frames of silence taken for lost ones";
  EXPECT_TRUE(silent.bytes == WavData(clean, 16));

  FlacRun run = RunSet(folder);
  EXPECT_EQ(run.result, "t.flac: NG=0, Poor=0, a=0, b=3, c=3, d=0\r\n"
                        "t.wav: NG=0, Poor=0, a=0, b=3, c=3, d=0\r\n");
  EXPECT_EQ(run.warnings, std::vector<Warning>{});
  EXPECT_TRUE(Decode(folder.Join("t.flac")).bytes == WavData(clean, 16)) << "the merged audio is not the clean source";

  // Capture d damaged in the frame after the second silence: it alone loses
  // it (and the frame libFLAC gives as silence after it), nothing else.
  const std::string d = Capture(folder, 'd', "t.flac");
  Bytes bytes = ReadFileBytes(d).value();
  const size_t start = AudioStart(bytes);
  // Blocks 0 to 2 and most of 3 are silence and encode in a few bytes each:
  // the damage lies in the audio past them, in about the middle.
  for (size_t i = 0; i < 6; ++i) bytes[start + (bytes.size() - start) / 2 + i] ^= 0x5A;
  ASSERT_TRUE(WriteFileBytes(d, bytes));
  const Decoded damaged = Decode(d);
  ASSERT_GT(damaged.gapFrames, 0);
  EXPECT_LE(damaged.gapFrames, 2 * block);
  // Where a click of b or c lies in d's gap, only a pair agrees.
  ASSERT_EQ(damaged.gaps.size(), 1u);
  const FlacGap gap = damaged.gaps[0];
  int32_t poor = 0;
  for (const int64_t at : clicksOfB) poor += at / 2 >= gap.firstFrame && at / 2 < gap.firstFrame + gap.frameCount;
  for (const int64_t at : clicksOfC) poor += at / 2 >= gap.firstFrame && at / 2 < gap.firstFrame + gap.frameCount;
  run = RunSet(folder);
  const std::string lost = std::to_string(2 * damaged.gapFrames);
  EXPECT_EQ(run.result.substr(0, run.result.find("\r\n") + 2),
            "t.flac: NG=0, Poor=" + std::to_string(poor) + ", a=0, b=3, c=3, d=" + lost + "\r\n");
  EXPECT_TRUE(Decode(folder.Join("t.flac")).bytes == WavData(clean, 16)) << "the merged audio is not the clean source";
}

TEST(FlacSets, EachNameWithItsOwnExtensionAndOnlyOnTheCommandLine) {
  TempFolder folder;
  const std::vector<int32_t> clean = Signal(5000, 2, 16, 5);
  const Bytes wav = workspace_fixture::WaveFile(WavData(clean, 16), 2, 44100);
  for (const char letter : {'a', 'b', 'c'}) {
    ASSERT_TRUE(WriteFlac(Capture(folder, letter, "x.flac"), clean, FlacSpec{}));
    ASSERT_TRUE(WriteFileBytes(Capture(folder, letter, "x.wav"), wav));
  }
  // y.flac has WAVs of its stem in b and c only: not captures of it.
  ASSERT_TRUE(WriteFlac(Capture(folder, 'a', "y.flac"), clean, FlacSpec{}));
  ASSERT_TRUE(WriteFileBytes(Capture(folder, 'b', "y.wav"), wav));
  ASSERT_TRUE(WriteFileBytes(Capture(folder, 'c', "y.wav"), wav));

  const FlacRun window = RunSet(folder, false);
  EXPECT_EQ(window.result, "x.wav: NG=0, Poor=0, a=0, b=0, c=0\r\n");
  EXPECT_FALSE(workspace_fixture::Exists(folder.Join("x.flac")));

  const FlacRun run = RunSet(folder);
  EXPECT_EQ(run.result, "x.flac: NG=0, Poor=0, a=0, b=0, c=0\r\n"
                        "x.wav: NG=0, Poor=0, a=0, b=0, c=0\r\n" +
                            ErrorLine(MSG_NO_INPUT, Capture(folder, 'b', "y.flac")));
  EXPECT_TRUE(Decode(folder.Join("x.flac")).bytes == WavData(clean, 16));
  EXPECT_TRUE(ReadFileBytes(folder.Join("x.wav")).value() == wav);
}

#ifndef _WIN32
// A file that cannot be written whole ends the set with the merged file's
// error and leaves nothing behind: the merged file decoded as it is voted,
// and each capture's samples file where the set is decoded into those (a
// states no count of frames, so what decoding gives is not known before).
// Where only the samples are more than a file may hold, a set decoded as it
// is voted merges: it writes no samples file.
TEST(FlacSets, ADiskThatFillsUpLeavesNothingBehind) {
  struct FullCase {
    const char* what;
    bool stated;   // a's STREAMINFO states its frames
    int64_t over;  // the most a file may hold, beyond a's FLAC file (about the merged file's size)
    bool merged;
  };
  const std::vector<int32_t> clean = Signal(100000, 2, 16, 9);
  const int64_t samples = 400000;
  for (const FullCase& c : {FullCase{"the merged file is more than a file may hold", true, -20000, false},
                            FullCase{"samples files are", false, 30000, false},
                            FullCase{"samples files would be, none is written", true, 30000, true}}) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    for (const char letter : {'a', 'b', 'c'}) {
      ASSERT_TRUE(WriteFlac(Capture(folder, letter, "take.flac"), clean, FlacSpec{}));
    }
    if (!c.stated) SetTotalFrames(Capture(folder, 'a', "take.flac"), 0);
    const int64_t fileBytes =
        static_cast<int64_t>(ReadFileBytes(Capture(folder, 'a', "take.flac")).value().size()) + c.over;
    ASSERT_LT(fileBytes, samples);
    ASSERT_TRUE(workspace_fixture::WriteFileText(folder.Join("take.flac"), "an earlier merge"));
    FlacRun run;
    {
      workspace_fixture::FileSizeLimit limit(static_cast<rlim_t>(fileBytes));
      ASSERT_TRUE(limit.Active());
      run = RunSet(folder);
    }
    if (c.merged) {
      EXPECT_EQ(run.result, "take.flac: NG=0, Poor=0, a=0, b=0, c=0\r\n");
      EXPECT_TRUE(Decode(folder.Join("take.flac")).bytes == WavData(clean, 16));
    } else {
      EXPECT_EQ(run.result, ErrorLine(MSG_WRITE_FAILED, folder.Join("take.flac")));
      EXPECT_EQ(workspace_fixture::ReadFileText(folder.Join("take.flac")).value_or(""), "an earlier merge");
    }
    EXPECT_EQ(workspace_fixture::TemporaryFilesIn(folder.Path()), std::vector<std::string>{});
  }
}
#endif

}  // namespace
