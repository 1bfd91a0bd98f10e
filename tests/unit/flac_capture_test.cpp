// The FLAC reader and writer. Natively the decoded bytes are compared with
// the data chunks of the WAV files that flac and sox decode the same FLAC
// files to, over fixtures those tools make here, and the writer's files are
// checked with flac -t and metaflac. The Windows build runs under Wine
// without those tools: it runs the tests on the FLAC files in tests/data
// (round trips, gaps, MD5 checks), which need none.
#include <gtest/gtest.h>

#include <FLAC/metadata.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "engine/flac_capture.h"
#include "engine/wav_layout.h"
#include "platform/platform.h"
#include "flac_fixture.h"
#include "workspace_fixture.h"

namespace {

using flac_fixture::AudioStart;

using workspace_fixture::Bytes;
using workspace_fixture::ReadFileBytes;
using workspace_fixture::TempFolder;
using workspace_fixture::WriteFileBytes;

const std::string DATA_DIR = QV_TEST_DATA_DIR;
// 0.6 s of 16-bit stereo at 44.1 kHz in blocks of 1,152 frames, with tags,
// a picture, a cue sheet and an application block (tests/data/README.md).
const std::string TAGGED_FLAC = DATA_DIR + "/flac-16bit-stereo-tagged.flac";
constexpr int64_t TAGGED_FRAMES = 26460;
constexpr int64_t TAGGED_BLOCK = 1152;
// 0.3 s of 24-bit mono at 48 kHz in blocks of 4,608 frames.
const std::string MONO24_FLAC = DATA_DIR + "/flac-24bit-mono.flac";

// Everything a reader gives, read in pieces of the given size.
struct Decoded {
  FlacOpenStatus status = FLAC_OPEN_FAILED;
  FlacFormat format{};
  Bytes bytes;
  std::vector<FlacGap> gaps;
  FlacMd5Result md5 = FLAC_MD5_UNCHECKED;
  bool failed = false;
};

Decoded Decode(const std::string& path, int32_t piece = 4093) {
  Decoded out;
  FlacReader* reader = FlacOpenRead(path.c_str(), false, &out.status);
  if (reader == nullptr) return out;
  out.format = FlacReaderFormat(reader);
  std::vector<uint8_t> buffer(static_cast<size_t>(piece));
  for (;;) {
    const int32_t got = FlacRead(reader, buffer.data(), piece);
    out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.begin() + got);
    if (got < piece) break;
  }
  out.gaps.assign(FlacGaps(reader), FlacGaps(reader) + FlacGapCount(reader));
  out.md5 = FlacReaderMd5(reader);
  out.failed = FlacReadFailed(reader);
  FlacCloseRead(reader);
  return out;
}

// Decodes from (keeping its metadata) and writes its audio, after edit, to
// to in pieces of the given size, expecting as many frames as it then
// holds; the writer's verdict. audio gets what was written.
bool Reencode(const std::string& from, const std::string& to, Bytes* audio = nullptr,
              void (*edit)(Bytes&) = nullptr, int32_t piece = 10007) {
  FlacOpenStatus status;
  FlacReader* reader = FlacOpenRead(from.c_str(), true, &status);
  if (reader == nullptr) return false;
  Bytes bytes;
  std::vector<uint8_t> buffer(65536);
  for (int32_t got; (got = FlacRead(reader, buffer.data(), 65536)) > 0;) {
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
  }
  if (edit != nullptr) edit(bytes);
  const int64_t frames = static_cast<int64_t>(bytes.size()) / FlacReaderFormat(reader).blockAlign;
  FlacWriter* writer = FlacOpenWrite(to.c_str(), reader, frames);
  FlacCloseRead(reader);
  if (writer == nullptr) return false;
  bool written = true;
  for (size_t at = 0; at < bytes.size(); at += static_cast<size_t>(piece)) {
    const size_t n = bytes.size() - at < static_cast<size_t>(piece) ? bytes.size() - at : piece;
    written = FlacWrite(writer, bytes.data() + at, static_cast<int32_t>(n)) && written;
  }
  if (audio != nullptr) *audio = bytes;
  return FlacCloseWrite(writer) && written;
}

bool CopyWithEdit(const std::string& from, const std::string& to, void (*edit)(Bytes&)) {
  auto bytes = ReadFileBytes(from);
  if (!bytes) return false;
  edit(*bytes);
  return WriteFileBytes(to, *bytes);
}

// Checks a decode of a damaged file against the clean decode: the same
// length, every gap on block boundaries (or running to the end) and filled
// with silence, every byte outside the gaps the clean one.
void ExpectGapsKeepPositions(const Decoded& damaged, const Decoded& clean, int64_t block) {
  ASSERT_EQ(damaged.bytes.size(), clean.bytes.size());
  const int64_t align = clean.format.blockAlign;
  const int64_t total = clean.format.totalFrames;
  std::vector<bool> inGap(static_cast<size_t>(total), false);
  int64_t previousEnd = -1;
  for (const FlacGap& gap : damaged.gaps) {
    EXPECT_GT(gap.firstFrame, previousEnd) << "gaps overlap, touch or are out of order";
    EXPECT_EQ(gap.firstFrame % block, 0);
    const int64_t end = gap.firstFrame + gap.frameCount;
    EXPECT_TRUE(end % block == 0 || end == total) << "gap ends at " << end;
    ASSERT_LE(end, total);
    for (int64_t f = gap.firstFrame; f < end; ++f) inGap[static_cast<size_t>(f)] = true;
    previousEnd = end;
  }
  int64_t wrong = 0;
  int64_t filled = 0;
  for (int64_t f = 0; f < total; ++f) {
    for (int64_t b = f * align; b < (f + 1) * align; ++b) {
      const uint8_t got = damaged.bytes[static_cast<size_t>(b)];
      if (inGap[static_cast<size_t>(f)]) {
        filled += got == 0 ? 0 : 1;
      } else {
        wrong += got == clean.bytes[static_cast<size_t>(b)] ? 0 : 1;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "bytes outside the gaps that differ from the clean decode";
  EXPECT_EQ(filled, 0) << "gap bytes that are not silence";
}

int64_t GapFrames(const Decoded& decoded) {
  int64_t frames = 0;
  for (const FlacGap& gap : decoded.gaps) frames += gap.frameCount;
  return frames;
}

// The metadata blocks of a FLAC file as libFLAC's own metadata reader sees
// them, in order.
struct BlockList {
  bool read = false;
  std::vector<FLAC__MetadataType> types;
  std::vector<std::string> comments;  // VORBIS_COMMENT entries
  Bytes picture;                      // the first PICTURE's data
  std::string pictureMime;
  uint32_t cueTracks = 0;
  Bytes application;  // the first APPLICATION's id and data
  uint32_t seekPoints = 0;
  FLAC__uint64 lastSeekSample = 0;
  FLAC__byte md5[16] = {};
  FLAC__uint64 totalSamples = 0;
};

BlockList ReadBlocks(const std::string& path) {
  BlockList list;
  FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
  if (chain == nullptr || !FLAC__metadata_chain_read(chain, path.c_str())) {
    if (chain != nullptr) FLAC__metadata_chain_delete(chain);
    return list;
  }
  list.read = true;
  FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
  FLAC__metadata_iterator_init(it, chain);
  do {
    const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it);
    list.types.push_back(block->type);
    switch (block->type) {
      case FLAC__METADATA_TYPE_STREAMINFO:
        std::memcpy(list.md5, block->data.stream_info.md5sum, 16);
        list.totalSamples = block->data.stream_info.total_samples;
        break;
      case FLAC__METADATA_TYPE_VORBIS_COMMENT:
        for (uint32_t i = 0; i < block->data.vorbis_comment.num_comments; ++i) {
          const FLAC__StreamMetadata_VorbisComment_Entry& e = block->data.vorbis_comment.comments[i];
          list.comments.emplace_back(reinterpret_cast<const char*>(e.entry), e.length);
        }
        break;
      case FLAC__METADATA_TYPE_PICTURE:
        if (list.picture.empty()) {
          list.picture.assign(block->data.picture.data, block->data.picture.data + block->data.picture.data_length);
          list.pictureMime = block->data.picture.mime_type;
        }
        break;
      case FLAC__METADATA_TYPE_CUESHEET:
        list.cueTracks = block->data.cue_sheet.num_tracks;
        break;
      case FLAC__METADATA_TYPE_APPLICATION:
        if (list.application.empty()) {
          list.application.assign(block->data.application.id, block->data.application.id + 4);
          list.application.insert(list.application.end(), block->data.application.data,
                                  block->data.application.data + block->length - 4);
        }
        break;
      case FLAC__METADATA_TYPE_SEEKTABLE:
        for (uint32_t i = 0; i < block->data.seek_table.num_points; ++i) {
          const FLAC__StreamMetadata_SeekPoint& p = block->data.seek_table.points[i];
          if (p.sample_number == FLAC__STREAM_METADATA_SEEKPOINT_PLACEHOLDER) continue;
          ++list.seekPoints;
          list.lastSeekSample = p.sample_number;
        }
        break;
      default:
        break;
    }
  } while (FLAC__metadata_iterator_next(it));
  FLAC__metadata_iterator_delete(it);
  FLAC__metadata_chain_delete(chain);
  return list;
}

size_t CountType(const BlockList& list, FLAC__MetadataType type) {
  size_t n = 0;
  for (FLAC__MetadataType t : list.types) n += t == type ? 1 : 0;
  return n;
}


// ---- portable: the files in tests/data, no tools ---------------------------

TEST(FlacReader, GivesTheFormatAndTheAudioOfStreamInfo) {
  struct Case {
    const std::string* path;
    int32_t channels, rate, bits, bytes;
    int64_t frames;
  };
  const Case cases[] = {{&TAGGED_FLAC, 2, 44100, 16, 2, TAGGED_FRAMES},
                        {&MONO24_FLAC, 1, 48000, 24, 3, 14400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.path);
    const Decoded d = Decode(*c.path, 1);  // one byte at a time: pieces never matter
    ASSERT_EQ(d.status, FLAC_OPEN_OK);
    EXPECT_EQ(d.format.channels, c.channels);
    EXPECT_EQ(d.format.sampleRate, c.rate);
    EXPECT_EQ(d.format.bitsPerSample, c.bits);
    EXPECT_EQ(d.format.bytesPerSample, c.bytes);
    EXPECT_EQ(d.format.blockAlign, c.channels * c.bytes);
    EXPECT_EQ(d.format.totalFrames, c.frames);
    EXPECT_TRUE(d.format.hasMd5);
    EXPECT_EQ(d.bytes.size(), static_cast<size_t>(c.frames * c.channels * c.bytes));
    EXPECT_TRUE(d.gaps.empty());
    EXPECT_EQ(d.md5, FLAC_MD5_MATCHED);
    EXPECT_FALSE(d.failed);
    const Decoded big = Decode(*c.path, 1 << 20);
    EXPECT_EQ(big.bytes, d.bytes);
  }
}

TEST(FlacReader, RefusesWhatIsNotAReadableFlacStream) {
  TempFolder temp;
  const Bytes wav = *ReadFileBytes(DATA_DIR + "/sox-16bit-stereo.wav");
  const Bytes flac = *ReadFileBytes(TAGGED_FLAC);
  const Bytes headerOnly(flac.begin(), flac.begin() + 20);
  ASSERT_TRUE(WriteFileBytes(temp.Join("empty.flac"), {}));
  ASSERT_TRUE(WriteFileBytes(temp.Join("wav.flac"), wav));
  ASSERT_TRUE(WriteFileBytes(temp.Join("cut.flac"), headerOnly));
  ASSERT_TRUE(WriteFileBytes(temp.Join("fLaC.flac"), {'f', 'L', 'a', 'C'}));
  // STREAMINFO's bits per sample (less one) end in the high nibble of byte
  // 21: 16 made 12, which WAV data holds in 16-bit containers.
  ASSERT_TRUE(CopyWithEdit(TAGGED_FLAC, temp.Join("12-bit.flac"),
                           [](Bytes& f) { f[21] = static_cast<uint8_t>((f[21] & 0x0F) | 0xB0); }));
  struct Case {
    std::string path;
    FlacOpenStatus status;
  };
  std::vector<Case> cases = {{temp.Join("missing.flac"), FLAC_OPEN_CANNOT_READ},
                               {temp.Path(), FLAC_OPEN_NOT_FLAC},
                               {temp.Join("empty.flac"), FLAC_OPEN_NOT_FLAC},
                               {temp.Join("wav.flac"), FLAC_OPEN_NOT_FLAC},
                               {temp.Join("cut.flac"), FLAC_OPEN_NOT_FLAC},
                               {temp.Join("fLaC.flac"), FLAC_OPEN_NOT_FLAC},
                               {temp.Join("12-bit.flac"), FLAC_OPEN_UNSUPPORTED}};
#ifndef _WIN32
  // A pipe no one writes: never opened, so never waited on.
  ASSERT_EQ(mkfifo(temp.Join("pipe.flac").c_str(), 0600), 0);
  cases.push_back({temp.Join("pipe.flac"), FLAC_OPEN_NOT_FLAC});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FlacOpenStatus status = FLAC_OPEN_OK;
    EXPECT_EQ(FlacOpenRead(c.path.c_str(), true, &status), nullptr);
    EXPECT_EQ(status, c.status);
  }
}

// Bytes 26 to 41 of a FLAC file with STREAMINFO first hold its MD5.
constexpr size_t MD5_OFFSET = 26;

TEST(FlacReader, TellsAMatchingAMismatchedAndAnAbsentMd5) {
  TempFolder temp;
  ASSERT_TRUE(CopyWithEdit(TAGGED_FLAC, temp.Join("wrong.flac"), [](Bytes& f) { f[MD5_OFFSET + 7] ^= 0x01; }));
  ASSERT_TRUE(CopyWithEdit(TAGGED_FLAC, temp.Join("none.flac"),
                           [](Bytes& f) { std::memset(&f[MD5_OFFSET], 0, 16); }));
  const Decoded clean = Decode(TAGGED_FLAC);
  const Decoded wrong = Decode(temp.Join("wrong.flac"));
  const Decoded none = Decode(temp.Join("none.flac"));
  EXPECT_EQ(clean.md5, FLAC_MD5_MATCHED);
  EXPECT_EQ(wrong.md5, FLAC_MD5_MISMATCHED);
  EXPECT_TRUE(wrong.format.hasMd5);
  EXPECT_EQ(none.md5, FLAC_MD5_ABSENT);
  EXPECT_FALSE(none.format.hasMd5);
  EXPECT_EQ(wrong.bytes, clean.bytes);
  EXPECT_EQ(none.bytes, clean.bytes);

  // Not read to the end: not checked.
  FlacOpenStatus status;
  FlacReader* reader = FlacOpenRead(TAGGED_FLAC.c_str(), false, &status);
  ASSERT_NE(reader, nullptr);
  uint8_t some[1000];
  EXPECT_EQ(FlacRead(reader, some, 1000), 1000);
  EXPECT_EQ(FlacReaderMd5(reader), FLAC_MD5_UNCHECKED);
  FlacCloseRead(reader);
}

// Where frame number `number` (below 128) of a fixed-block stream starts: its
// sync code, the first frame's block size and rate byte and bits (the
// channel coding changes from frame to frame), then the number in one byte.
size_t FrameStart(const Bytes& file, size_t audio, uint8_t number) {
  for (size_t at = audio; at + 5 <= file.size(); ++at) {
    if (file[at] == 0xFF && file[at + 1] == 0xF8 && file[at + 2] == file[audio + 2] &&
        (file[at + 3] & 0x0F) == (file[audio + 3] & 0x0F) && file[at + 4] == number) {
      return at;
    }
  }
  return 0;
}

// A frame written twice (a copy that went wrong) gives its samples once: the
// audio given is the clean one, no gap, and the MD5 of what is given is
// STREAMINFO's. libFLAC's own check digests the repeat too.
TEST(FlacReader, AFrameRepeatedGivesItsSamplesOnceAndTheMd5Matches) {
  TempFolder temp;
  const Bytes original = *ReadFileBytes(TAGGED_FLAC);
  const size_t audio = AudioStart(original);
  const Decoded clean = Decode(TAGGED_FLAC);
  for (const uint8_t number : {uint8_t{0}, uint8_t{5}}) {
    SCOPED_TRACE(static_cast<int>(number));
    const size_t from = FrameStart(original, audio, number);
    const size_t to = FrameStart(original, audio, static_cast<uint8_t>(number + 1));
    ASSERT_TRUE(from >= audio && to > from);
    Bytes twice = original;
    twice.insert(twice.begin() + static_cast<std::ptrdiff_t>(to), original.begin() + static_cast<std::ptrdiff_t>(from),
                 original.begin() + static_cast<std::ptrdiff_t>(to));
    const std::string path = temp.Join("twice.flac");
    ASSERT_TRUE(WriteFileBytes(path, twice));
    const Decoded d = Decode(path, 1000);
    EXPECT_FALSE(d.failed);
    EXPECT_TRUE(d.gaps.empty());
    EXPECT_EQ(d.bytes, clean.bytes);
    EXPECT_EQ(d.md5, FLAC_MD5_MATCHED);
  }
}

TEST(FlacReader, AFrameThatFailsIsAGapAndTheLaterSamplesKeepTheirPlace) {
  TempFolder temp;
  const Bytes original = *ReadFileBytes(TAGGED_FLAC);
  const size_t audio = AudioStart(original);
  struct Case {
    const char* name;
    size_t from, count;  // bytes flipped, from the start of the audio frames
  };
  const size_t audioBytes = original.size() - audio;
  const Case cases[] = {{"middle", audioBytes / 2, 16},
                        {"first frame", 40, 8},
                        {"two places", audioBytes / 4, 8},
                        {"last frame", audioBytes - 30, 8}};
  const Decoded clean = Decode(TAGGED_FLAC);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = original;
    for (size_t i = 0; i < c.count; ++i) damaged[audio + c.from + i] ^= 0x5A;
    if (std::string(c.name) == "two places") {
      for (size_t i = 0; i < c.count; ++i) damaged[audio + 3 * audioBytes / 4 + i] ^= 0x5A;
    }
    const std::string path = temp.Join(std::string(c.name) + ".flac");
    ASSERT_TRUE(WriteFileBytes(path, damaged));
    const Decoded d = Decode(path);
    ASSERT_EQ(d.status, FLAC_OPEN_OK);
    EXPECT_FALSE(d.failed);
    ASSERT_FALSE(d.gaps.empty());
    EXPECT_EQ(d.gaps.size(), std::string(c.name) == "two places" ? 2u : 1u);
    EXPECT_LE(GapFrames(d), 2 * TAGGED_BLOCK * static_cast<int64_t>(d.gaps.size()));
    EXPECT_EQ(d.md5, FLAC_MD5_MISMATCHED);
    ExpectGapsKeepPositions(d, clean, TAGGED_BLOCK);
  }
}

TEST(FlacReader, ManyLostFramesAndACutEndAreGapsToo) {
  // libFLAC fills at most 50 lost frames itself; the rest shows in the frame
  // numbers. A long file from the writer: 10 times the tagged audio.
  TempFolder temp;
  const std::string longFlac = temp.Join("long.flac");
  ASSERT_TRUE(Reencode(TAGGED_FLAC, longFlac, nullptr, [](Bytes& audio) {
    const Bytes once = audio;
    for (int i = 1; i < 10; ++i) audio.insert(audio.end(), once.begin(), once.end());
  }));
  const Decoded clean = Decode(longFlac);
  ASSERT_EQ(clean.format.totalFrames, 10 * TAGGED_FRAMES);
  const int64_t block = 4096;  // the writer's level 5
  const Bytes original = *ReadFileBytes(longFlac);
  const size_t audio = AudioStart(original);
  const size_t audioBytes = original.size() - audio;

  Bytes wiped = original;
  std::memset(&wiped[audio + audioBytes / 10], 0, audioBytes * 8 / 10);
  ASSERT_TRUE(WriteFileBytes(temp.Join("wiped.flac"), wiped));
  const Decoded w = Decode(temp.Join("wiped.flac"));
  ASSERT_EQ(w.gaps.size(), 1u);
  EXPECT_GT(w.gaps[0].frameCount, 50 * block);
  EXPECT_GE(w.gaps[0].frameCount, clean.format.totalFrames * 8 / 10);
  ExpectGapsKeepPositions(w, clean, block);

  Bytes cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(audio + audioBytes * 6 / 10));
  ASSERT_TRUE(WriteFileBytes(temp.Join("cut.flac"), cut));
  const Decoded c = Decode(temp.Join("cut.flac"));
  EXPECT_FALSE(c.failed);
  ASSERT_EQ(c.gaps.size(), 1u);
  EXPECT_EQ(c.gaps[0].firstFrame + c.gaps[0].frameCount, clean.format.totalFrames);
  EXPECT_GE(c.gaps[0].frameCount, clean.format.totalFrames * 4 / 10);
  EXPECT_EQ(c.md5, FLAC_MD5_MISMATCHED);
  ExpectGapsKeepPositions(c, clean, block);
}

TEST(FlacReader, DamageAnywhereNeverShiftsASample) {
  // Bytes changed anywhere, metadata included: the reader never fails, gives
  // STREAMINFO's count of frames, and what it gives outside its gaps is the
  // clean audio (while STREAMINFO still describes it).
  TempFolder temp;
  const Bytes original = *ReadFileBytes(TAGGED_FLAC);
  const Decoded clean = Decode(TAGGED_FLAC);
  const std::string path = temp.Join("damaged.flac");
  uint32_t seed = 20261218;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  int32_t withGaps = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Bytes damaged = original;
    const uint32_t changes = 1 + next() % 8;
    for (uint32_t i = 0; i < changes; ++i) {
      damaged[4 + next() % (damaged.size() - 4)] = static_cast<uint8_t>(next() >> 24);
    }
    ASSERT_TRUE(WriteFileBytes(path, damaged));
    const Decoded d = Decode(path, 1 + static_cast<int32_t>(next() % 70000));
    if (d.status != FLAC_OPEN_OK) {
      EXPECT_TRUE(d.status == FLAC_OPEN_NOT_FLAC || d.status == FLAC_OPEN_UNSUPPORTED) << d.status;
      continue;
    }
    EXPECT_FALSE(d.failed);
    EXPECT_NE(d.md5, FLAC_MD5_UNCHECKED);
    EXPECT_GE(d.bytes.size(), static_cast<size_t>(d.format.totalFrames * d.format.blockAlign));
    const bool sameFormat = d.format.channels == 2 && d.format.bitsPerSample == 16 &&
                            d.format.totalFrames == TAGGED_FRAMES;
    if (!sameFormat) continue;
    withGaps += d.gaps.empty() ? 0 : 1;
    ExpectGapsKeepPositions(d, clean, TAGGED_BLOCK);
    if (d.gaps.empty()) {
      EXPECT_EQ(d.bytes, clean.bytes);
    }
  }
  EXPECT_GT(withGaps, 100);  // most changes land in the audio
}

TEST(FlacWriter, KeepsTheAudioAndTheMetadataAndBuildsASeekTable) {
  TempFolder temp;
  const std::string out = temp.Join("merged.flac");
  Bytes audio;
  ASSERT_TRUE(Reencode(TAGGED_FLAC, out, &audio));
  const Decoded source = Decode(TAGGED_FLAC);
  const Decoded merged = Decode(out);
  EXPECT_EQ(merged.bytes, source.bytes);
  EXPECT_EQ(merged.md5, FLAC_MD5_MATCHED);
  EXPECT_EQ(merged.format.totalFrames, TAGGED_FRAMES);

  const BlockList a = ReadBlocks(TAGGED_FLAC);
  const BlockList m = ReadBlocks(out);
  ASSERT_TRUE(a.read);
  ASSERT_TRUE(m.read);
  EXPECT_EQ(std::memcmp(m.md5, a.md5, 16), 0);  // the same audio
  EXPECT_EQ(m.comments, a.comments);
  EXPECT_EQ(m.comments.size(), 2u);
  EXPECT_EQ(m.picture, a.picture);
  EXPECT_FALSE(m.picture.empty());
  EXPECT_EQ(m.pictureMime, "image/png");
  EXPECT_EQ(m.cueTracks, a.cueTracks);
  EXPECT_EQ(m.cueTracks, 3u);  // two tracks and the lead-out
  EXPECT_EQ(m.application, a.application);
  EXPECT_EQ(m.application.size(), 4u + 34u);
  for (FLAC__MetadataType type : {FLAC__METADATA_TYPE_STREAMINFO, FLAC__METADATA_TYPE_SEEKTABLE,
                                  FLAC__METADATA_TYPE_VORBIS_COMMENT, FLAC__METADATA_TYPE_PICTURE,
                                  FLAC__METADATA_TYPE_CUESHEET, FLAC__METADATA_TYPE_APPLICATION}) {
    EXPECT_EQ(CountType(m, type), 1u) << "block type " << type;
  }
  EXPECT_EQ(m.seekPoints, 1u);  // 0.6 s: the point at frame 0
}

TEST(FlacWriter, StreamInfoDescribesWhatWasWritten) {
  // Changed samples get their own MD5; a shorter stream than expected drops
  // the seek points past its end.
  TempFolder temp;
  const std::string longFlac = temp.Join("long.flac");
  ASSERT_TRUE(Reencode(TAGGED_FLAC, longFlac, nullptr, [](Bytes& audio) {
    const Bytes once = audio;
    for (int i = 1; i < 40; ++i) audio.insert(audio.end(), once.begin(), once.end());  // 24 s
  }));
  const BlockList full = ReadBlocks(longFlac);
  EXPECT_EQ(full.seekPoints, 3u);  // 0, 10 and 20 s
  EXPECT_EQ(full.lastSeekSample % 4096, 0u);

  // Written with a changed sample and only half of the frames expected.
  const std::string edited = temp.Join("edited.flac");
  const Decoded source = Decode(longFlac);
  Bytes audio(source.bytes.begin(), source.bytes.begin() + static_cast<std::ptrdiff_t>(source.bytes.size() / 2));
  audio[1001] ^= 0x40;
  FlacOpenStatus status;
  FlacReader* like = FlacOpenRead(longFlac.c_str(), true, &status);
  ASSERT_NE(like, nullptr);
  FlacWriter* writer = FlacOpenWrite(edited.c_str(), like, source.format.totalFrames);
  FlacCloseRead(like);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(FlacWrite(writer, audio.data(), static_cast<int32_t>(audio.size())));
  ASSERT_TRUE(FlacCloseWrite(writer));
  const Decoded d = Decode(edited);
  EXPECT_EQ(d.bytes, audio);
  EXPECT_EQ(d.md5, FLAC_MD5_MATCHED);
  EXPECT_EQ(d.format.totalFrames, 20 * TAGGED_FRAMES);
  const BlockList e = ReadBlocks(edited);
  EXPECT_NE(std::memcmp(e.md5, full.md5, 16), 0);
  EXPECT_EQ(e.seekPoints, 2u);  // 0 and 10 s; the one at 20 s is a placeholder
  EXPECT_LT(e.lastSeekSample, e.totalSamples);
}

TEST(FlacWriter, RoundTripsInPiecesThatSplitFrames) {
  TempFolder temp;
  FlacOpenStatus status;
  for (const std::string& path : {TAGGED_FLAC, MONO24_FLAC}) {
    SCOPED_TRACE(path);
    FlacReader* like = FlacOpenRead(path.c_str(), true, &status);
    ASSERT_NE(like, nullptr);
    const Decoded d = Decode(path);
    const std::string out = temp.Join("out.flac");
    FlacWriter* writer = FlacOpenWrite(out.c_str(), like, d.format.totalFrames);
    FlacCloseRead(like);
    ASSERT_NE(writer, nullptr);
    // Odd pieces: frames split across calls.
    for (size_t at = 0; at < d.bytes.size(); at += 7) {
      const size_t n = d.bytes.size() - at < 7 ? d.bytes.size() - at : 7;
      ASSERT_TRUE(FlacWrite(writer, d.bytes.data() + at, static_cast<int32_t>(n)));
    }
    ASSERT_TRUE(FlacCloseWrite(writer));
    const Decoded back = Decode(out);
    EXPECT_EQ(back.bytes, d.bytes);
    EXPECT_EQ(back.md5, FLAC_MD5_MATCHED);
    EXPECT_EQ(back.format.bitsPerSample, d.format.bitsPerSample);
    EXPECT_EQ(back.format.channels, d.format.channels);
    EXPECT_EQ(back.format.sampleRate, d.format.sampleRate);
  }
}

TEST(FlacWriter, FailsOnAPartFrameAndAnUnwritablePath) {
  TempFolder temp;
  FlacOpenStatus status;
  FlacReader* like = FlacOpenRead(TAGGED_FLAC.c_str(), true, &status);
  ASSERT_NE(like, nullptr);
  EXPECT_EQ(FlacOpenWrite(temp.Path().c_str(), like, 100), nullptr);  // a folder
  FlacWriter* writer = FlacOpenWrite(temp.Join("part.flac").c_str(), like, 100);
  FlacCloseRead(like);
  ASSERT_NE(writer, nullptr);
  const uint8_t bytes[4 * 10 + 3] = {};
  EXPECT_TRUE(FlacWrite(writer, bytes, sizeof bytes));
  EXPECT_FALSE(FlacCloseWrite(writer));
}

#ifdef _WIN32
// FLAC files are opened through the platform layer: a capture that another
// program is writing cannot be read, and nothing else opens an output while
// it is written.
TEST(FlacShareModes, AsForWavCapturesAndOutputs) {
  TempFolder temp;
  const std::string held = temp.Join("held.flac");
  ASSERT_TRUE(WriteFileBytes(held, *ReadFileBytes(TAGGED_FLAC)));
  HANDLE other = CreateFileA(held.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  FlacOpenStatus status = FLAC_OPEN_OK;
  EXPECT_EQ(FlacOpenRead(held.c_str(), false, &status), nullptr);
  EXPECT_EQ(status, FLAC_OPEN_CANNOT_READ);
  CloseHandle(other);

  FlacReader* like = FlacOpenRead(TAGGED_FLAC.c_str(), true, &status);
  ASSERT_NE(like, nullptr);
  const std::string out = temp.Join("out.flac");
  FlacWriter* writer = FlacOpenWrite(out.c_str(), like, 100);
  FlacCloseRead(like);
  ASSERT_NE(writer, nullptr);
  HANDLE reader = CreateFileA(out.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  const uint8_t silence[400] = {};
  EXPECT_TRUE(FlacWrite(writer, silence, sizeof silence));
  EXPECT_TRUE(FlacCloseWrite(writer));
}
#endif

// ---- native: against flac, sox and ffmpeg ----------------------------------
#ifndef _WIN32

using workspace_fixture::Output;
using workspace_fixture::Quote;
using workspace_fixture::RunTool;

// The tools are set up by scripts/setup.sh: a missing one fails the test.
void RequireTools() {
  for (const char* tool : {"flac", "metaflac", "sox", "ffmpeg"}) {
    ASSERT_EQ(RunTool(std::string("command -v ") + tool), 0)
        << tool << " is missing: scripts/setup.sh installs it";
  }
}

// The samples of a WAV file, found by the engine's chunk walk.
Bytes WavData(const std::string& path) {
  PlatformFile* file = PlatformOpenRead(path.c_str());
  if (file == nullptr) return {};
  const WavLayout layout = FindSamples(file);
  PlatformClose(file);
  const auto bytes = ReadFileBytes(path);
  if (!bytes || !layout.chunked || layout.dataStart + layout.dataSize > static_cast<int64_t>(bytes->size())) {
    return {};
  }
  return Bytes(bytes->begin() + layout.dataStart, bytes->begin() + layout.dataStart + layout.dataSize);
}

const uint8_t PNG_1X1[] = {0x89, 'P',  'N',  'G',  '\r', '\n', 0x1a, '\n', 0,    0,    0,    13,   'I',  'H',
                           'D',  'R',  0,    0,    0,    1,    0,    0,    0,    1,    8,    6,    0,    0,
                           0,    0x1f, 0x15, 0xc4, 0x89, 0,    0,    0,    10,   'I',  'D',  'A',  'T',  0x78,
                           0x9c, 'c',  0,    1,    0,    0,    5,    0,    1,    0x0d, 0x0a, 0x2d, 0xb4, 0,
                           0,    0,    0,    'I',  'E',  'N',  'D',  0xae, 'B',  0x60, 0x82};

class FlacTools : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireTools();
    ASSERT_FALSE(temp_.Path().empty());
    png_ = temp_.Join("cover.png");
    ASSERT_TRUE(WriteFileBytes(png_, Bytes(std::begin(PNG_1X1), std::end(PNG_1X1))));
  }
  std::string Path(const std::string& name) const { return temp_.Join(name); }

  TempFolder temp_;
  std::string png_;
};

struct ToolCase {
  const char* name;
  int32_t bits, channels, rate;
  const char* encoder;  // "flac -b N" or "ffmpeg"
  bool tagged;
};

// Decoded as flac and sox decode to WAV; and through the writer and back,
// with the MD5 flac checks.
TEST_F(FlacTools, DecodesAsFlacAndSoxDecodeToWavAndRoundTrips) {
  const ToolCase cases[] = {{"16-bit stereo, 4096, tags and picture", 16, 2, 44100, "flac -b 4096", true},
                            {"16-bit mono, 1152", 16, 1, 44100, "flac -b 1152", false},
                            {"16-bit stereo, 4608, 48 kHz", 16, 2, 48000, "flac -b 4608", true},
                            {"24-bit stereo, 4608, 96 kHz", 24, 2, 96000, "flac -b 4608", false},
                            {"24-bit mono, 1152", 24, 1, 48000, "flac -b 1152", true},
                            {"8-bit stereo, 4096", 8, 2, 22050, "flac -b 4096", false},
                            {"32-bit stereo, 4096", 32, 2, 48000, "flac -b 4096", false},
                            {"16-bit 6 channels, 4096", 16, 6, 48000, "flac -b 4096", false},
                            {"16-bit stereo from ffmpeg", 16, 2, 44100, "ffmpeg", false},
                            {"24-bit stereo from ffmpeg", 24, 2, 48000, "ffmpeg", false}};
  int index = 0;
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(index++);
    const std::string wav = Path(n + ".wav"), flac = Path(n + ".flac");
    // Noise over tones: frames of every kind, 2.5 s.
    ASSERT_EQ(RunTool("sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b " +
                  std::to_string(c.bits) + " " + Quote(wav) + " synth 2.5 sine 300-900 pinknoise gain -4"),
              0);
    const std::string tags = c.tagged ? " --tag=TITLE=Take --tag=ARTIST=Someone --picture=" + Quote(png_) : "";
    if (std::string(c.encoder) == "ffmpeg") {
      ASSERT_EQ(RunTool("ffmpeg -y -i " + Quote(wav) + " -c:a flac " + (c.bits == 24 ? "-sample_fmt s32 " : "") +
                    Quote(flac)),
                0);
    } else {
      ASSERT_EQ(RunTool(std::string(c.encoder) + " -s -f" + tags + " -o " + Quote(flac) + " " + Quote(wav)), 0);
    }
    ASSERT_EQ(RunTool("flac -s -f -d -o " + Quote(Path(n + "-flac.wav")) + " " + Quote(flac)), 0);
    ASSERT_EQ(RunTool("sox " + Quote(flac) + " -t wav " + Quote(Path(n + "-sox.wav"))), 0);
    const Bytes byFlac = WavData(Path(n + "-flac.wav"));
    const Bytes bySox = WavData(Path(n + "-sox.wav"));
    ASSERT_FALSE(byFlac.empty());

    const Decoded d = Decode(flac, 65536 + 3);
    ASSERT_EQ(d.status, FLAC_OPEN_OK);
    EXPECT_EQ(d.bytes, byFlac);
    EXPECT_EQ(d.bytes, bySox);
    EXPECT_EQ(d.bytes, WavData(wav)) << "lossless: the source samples";
    EXPECT_EQ(d.format.channels, c.channels);
    EXPECT_EQ(d.format.sampleRate, c.rate);
    EXPECT_EQ(d.format.bitsPerSample, c.bits);
    EXPECT_EQ(std::to_string(d.format.totalFrames) + "\n",
              Output("metaflac --show-total-samples " + Quote(flac)));
    EXPECT_TRUE(d.gaps.empty());
    EXPECT_EQ(d.md5, FLAC_MD5_MATCHED);

    const std::string again = Path(n + "-again.flac");
    ASSERT_TRUE(Reencode(flac, again));
    EXPECT_EQ(RunTool("flac -t " + Quote(again)), 0);
    EXPECT_EQ(Decode(again).bytes, d.bytes);
  }
}

// Silence as the tools write it (flac and ffmpeg as constant subframes,
// sox through libFLAC too): samples, never a gap. A track of 1 s of silence,
// tones, 1.5 s of silence between, tones, and silence at the end.
TEST_F(FlacTools, DigitalSilenceFromEveryEncoderIsSamplesNotAGap) {
  const std::string tone = Path("tone.wav"), track = Path("track.wav");
  ASSERT_EQ(RunTool("sox -R -n -r 44100 -b 16 -c 2 " + Quote(tone) + " synth 2 sine 440 sine 660 gain -3"), 0);
  ASSERT_EQ(RunTool("sox -R " + Quote(tone) + " " + Quote(track) + " pad 1@0 1.5@1 0.7"), 0);
  const Bytes samples = WavData(track);
  ASSERT_GT(samples.size(), 0u);
  const char* const encoders[][2] = {
      {"flac -5", "flac -s -5 -o OUT IN"},
      {"flac -8, blocks of 1152", "flac -s -8 -b 1152 -o OUT IN"},
      {"ffmpeg", "ffmpeg -loglevel error -y -i IN -c:a flac OUT"},
      {"sox", "sox IN OUT"},
  };
  int index = 0;
  for (const auto& encoder : encoders) {
    SCOPED_TRACE(encoder[0]);
    const std::string flac = Path("t" + std::to_string(index++) + ".flac");
    std::string command = encoder[1];
    command.replace(command.find("OUT"), 3, Quote(flac));
    command.replace(command.find("IN"), 2, Quote(track));
    ASSERT_EQ(RunTool(command), 0);
    const Decoded d = Decode(flac);
    ASSERT_EQ(d.status, FLAC_OPEN_OK);
    EXPECT_TRUE(d.gaps.empty()) << d.gaps.size() << " gaps, the first at frame " << d.gaps[0].firstFrame;
    EXPECT_TRUE(d.bytes == samples) << "not the samples the encoder was given";
    EXPECT_EQ(d.md5, FLAC_MD5_MATCHED);
  }
}

TEST_F(FlacTools, ACorruptFrameIsAGapWhereFlacFindsOne) {
  const std::string wav = Path("s.wav"), flac = Path("s.flac"), bad = Path("bad.flac");
  ASSERT_EQ(RunTool("sox -R -n -r 44100 -c 2 -b 16 " + Quote(wav) + " synth 4 sine 200-2000 pinknoise gain -4"), 0);
  ASSERT_EQ(RunTool("flac -s -b 4096 -o " + Quote(flac) + " " + Quote(wav)), 0);
  Bytes file = *ReadFileBytes(flac);
  for (size_t i = 0; i < 12; ++i) file[file.size() / 2 + i] ^= 0xA5;
  ASSERT_TRUE(WriteFileBytes(bad, file));
  EXPECT_NE(RunTool("flac -t " + Quote(bad)), 0) << "flac must see the damage too";
  const Decoded clean = Decode(flac);
  const Decoded d = Decode(bad);
  ASSERT_EQ(d.gaps.size(), 1u);
  // The damaged frame, and with libFLAC 1.4.2 the one after it, which it
  // gives as silence.
  EXPECT_GE(d.gaps[0].frameCount, 4096);
  EXPECT_LE(d.gaps[0].frameCount, 8192);
  EXPECT_EQ(d.md5, FLAC_MD5_MISMATCHED);
  ExpectGapsKeepPositions(d, clean, 4096);
  // flac's own decode of the damaged file, going on past errors, agrees
  // outside the gap.
  ASSERT_EQ(RunTool("flac -s -f -d -F -o " + Quote(Path("bad.wav")) + " " + Quote(bad)), 0);
  Decoded byFlac = clean;
  byFlac.bytes = WavData(Path("bad.wav"));
  ExpectGapsKeepPositions(d, byFlac, 4096);
}

TEST_F(FlacTools, FlacSeesAMismatchedMd5AsWeDo) {
  const std::string wav = Path("s.wav"), flac = Path("s.flac"), edited = Path("edited.flac");
  ASSERT_EQ(RunTool("sox -R -n -r 44100 -c 2 -b 16 " + Quote(wav) + " synth 1 sine 440 pinknoise gain -4"), 0);
  ASSERT_EQ(RunTool("flac -s -o " + Quote(flac) + " " + Quote(wav)), 0);
  ASSERT_TRUE(CopyWithEdit(flac, edited, [](Bytes& f) { f[MD5_OFFSET] ^= 0x80; }));
  EXPECT_NE(RunTool("flac -t " + Quote(edited)), 0);
  EXPECT_EQ(Decode(edited).md5, FLAC_MD5_MISMATCHED);
  // Re-encoded by flac from the edited file (decoding past the mismatch),
  // the MD5 is right again.
  const std::string again = Path("again.flac");
  ASSERT_EQ(RunTool("flac -s -f -F -d -o " + Quote(Path("e.wav")) + " " + Quote(edited)), 0);
  ASSERT_EQ(RunTool("flac -s -f -o " + Quote(again) + " " + Quote(Path("e.wav"))), 0);
  EXPECT_EQ(Decode(again).md5, FLAC_MD5_MATCHED);
}

TEST_F(FlacTools, TheWritersFilesPassFlacAndMetaflac) {
  const std::string wav = Path("s.wav"), flac = Path("s.flac"), out = Path("merged.flac");
  ASSERT_EQ(RunTool("sox -R -n -r 44100 -c 2 -b 16 " + Quote(wav) + " synth 25 sine 300-900 pinknoise gain -4"), 0);
  ASSERT_EQ(RunTool("flac -s -b 1152 --tag=TITLE=Take --tag=ALBUM=Tapes --picture=" + Quote(png_) + " -o " +
                Quote(flac) + " " + Quote(wav)),
            0);
  Bytes audio;
  ASSERT_TRUE(Reencode(flac, out, &audio, [](Bytes& a) { a[4] ^= 1; }));
  EXPECT_EQ(RunTool("flac -t " + Quote(out)), 0) << "MD5 and frames as flac checks them";
  const std::string list = Output("metaflac --list " + Quote(out));
  EXPECT_NE(list.find("comment[0]: TITLE=Take"), std::string::npos) << list;
  EXPECT_NE(list.find("comment[1]: ALBUM=Tapes"), std::string::npos);
  EXPECT_NE(list.find("type: 6 (PICTURE)"), std::string::npos);
  EXPECT_NE(list.find("MIME type: image/png"), std::string::npos);
  EXPECT_NE(list.find("type: 3 (SEEKTABLE)"), std::string::npos);
  EXPECT_NE(list.find("seek points: 3"), std::string::npos);  // 0, 10 and 20 s
  ASSERT_EQ(RunTool("flac -s -f -d -o " + Quote(Path("merged.wav")) + " " + Quote(out)), 0);
  EXPECT_EQ(WavData(Path("merged.wav")), audio);
  EXPECT_NE(WavData(Path("merged.wav")), WavData(wav)) << "the edited samples, not the source's";
}

// A metadata block whose header states less than the block holds is not
// kept: written again under its stated length it would make a stream that
// fails the encoder's own check and flac's. Here the comments, the last
// block (what they hold past the stated length is taken for junk before the
// first frame), stated as empty or as one comment's last 4 bytes short.
TEST_F(FlacTools, AMetadataBlockStatingLessThanItHoldsIsNotKept) {
  const std::string wav = Path("s.wav"), flac = Path("s.flac");
  ASSERT_EQ(RunTool("sox -R -n -r 44100 -c 2 -b 16 " + Quote(wav) + " synth 2 sine 300-900 pinknoise gain -4"), 0);
  ASSERT_EQ(RunTool("flac -s --no-padding --tag=TITLE=Take --tag=ALBUM=Tapes -o " + Quote(flac) + " " + Quote(wav)),
            0);
  const auto original = ReadFileBytes(flac);
  ASSERT_TRUE(original.has_value());
  // The comments' header: the blocks after "fLaC", each a byte of last flag
  // and type, then a 24-bit length.
  size_t header = 4;
  while (header + 4 <= original->size() && ((*original)[header] & 0x7F) != 4) {
    if (((*original)[header] & 0x80) != 0) break;
    header += 4 + ((size_t{(*original)[header + 1]} << 16) | (size_t{(*original)[header + 2]} << 8) |
                   (*original)[header + 3]);
  }
  ASSERT_EQ((*original)[header], 0x80 | 4) << "the comments are the last block";
  const size_t stated =
      (size_t{(*original)[header + 1]} << 16) | (size_t{(*original)[header + 2]} << 8) | (*original)[header + 3];
  for (const size_t length : {size_t{0}, stated - 4}) {
    const std::string what = "stated length " + std::to_string(length) + " of " + std::to_string(stated);
    Bytes damaged = *original;
    damaged[header + 1] = static_cast<uint8_t>(length >> 16);
    damaged[header + 2] = static_cast<uint8_t>(length >> 8);
    damaged[header + 3] = static_cast<uint8_t>(length);
    const std::string in = Path("damaged.flac"), out = Path("again.flac");
    ASSERT_TRUE(WriteFileBytes(in, damaged));
    Bytes audio;
    ASSERT_TRUE(Reencode(in, out, &audio)) << what;
    EXPECT_EQ(RunTool("flac -s -t " + Quote(out)), 0) << what;
    EXPECT_EQ(Output("metaflac --list " + Quote(out)).find("TITLE=Take"), std::string::npos) << what;
    EXPECT_EQ(audio, WavData(wav)) << what;
  }
}

TEST_F(FlacTools, AnMp3IsNotFlac) {
  const std::string wav = Path("s.wav"), mp3 = Path("s.mp3");
  ASSERT_EQ(RunTool("sox -n -r 44100 -c 2 -b 16 " + Quote(wav) + " synth 1 sine 440"), 0);
  ASSERT_EQ(RunTool("ffmpeg -y -i " + Quote(wav) + " " + Quote(mp3)), 0);
  FlacOpenStatus status = FLAC_OPEN_OK;
  EXPECT_EQ(FlacOpenRead(mp3.c_str(), false, &status), nullptr);
  EXPECT_EQ(status, FLAC_OPEN_NOT_FLAC);
}

#endif  // _WIN32

}  // namespace
