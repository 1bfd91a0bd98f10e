// The FLAC reader on arbitrary bytes as a capture: opened (FlacOpenRead) and
// read to its end (FlacRead) in pieces of sizes the input chooses, checking
// after every piece what a reader promises:
//
// - gaps are listed in order, none overlapping or touching another, none
//   empty, and each is listed before any of its bytes is given;
// - the bytes of a gap are digital silence, and every other sample frame is
//   the frame libFLAC decoded there, in the WAV data's layout: a decode of
//   the same bytes of this file's own (libFLAC's decoder on the bytes in
//   memory, the first frame to cover a position giving its samples) is the
//   reference;
// - fewer bytes than asked only at the end, and nothing after it; the bytes
//   given are whole sample frames unless FlacReadFailed, and at the end
//   every gap lies within them;
// - the MD5 verdict is FLAC_MD5_UNCHECKED until the end was reached without
//   a failure, then ABSENT exactly when STREAMINFO has no MD5, else MATCHED
//   exactly when the MD5 of the bytes given (gaps as silence) is
//   STREAMINFO's.
//
// Where the audio came out without gaps, it is encoded again (FlacOpenWrite,
// in pieces) and read back: the same bytes, no gaps, and the MD5 it was
// given matched.
//
// An input is 3 bytes of choices and then the file:
//   byte    bit 0: keep the metadata blocks; bit 1: the round trip
//   2 bytes the read pieces: piece k is 1 + b[k % 2] * 97 bytes (up to 24 KiB)
//
// Reading stops after READ_BUDGET bytes: a STREAMINFO may state billions of
// frames, whose gap at the end would be given as silence.
//
// The file, and the round trip's, are files of the in-memory platform layer.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/flac_capture.h"
#include "engine/md5_digest.h"
#include "memory_platform.h"

namespace {

constexpr char CAPTURE_PATH[] = "/a.flac";
constexpr char WRITTEN_PATH[] = "/written.flac";
constexpr size_t CHOICE_BYTES = 3;
constexpr int64_t READ_BUDGET = 64 << 10;
constexpr int64_t ROUND_TRIP_BUDGET = 16 << 10;
constexpr int32_t PIECE_STEP = 97;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_flac_capture: %s\n", what.c_str());
  std::abort();
}

void Expect(bool holds, const char* what) {
  if (!holds) Fail(what);
}

// ---- the reference decode -------------------------------------------------

// The samples libFLAC decodes from the file, frame by frame, placed at their
// sample frame numbers: a position takes the samples of the first frame that
// covers it. A frame whose number lies ahead of every frame before it by
// FLAC_MAX_JUMP_FRAMES or more, or at or past STREAMINFO's count, is a
// damaged number, as the reader takes it, and places nothing. Kept only for
// positions below a bound.
struct ReferenceDecode {
  const Bytes* file;
  size_t at;
  int64_t limitFrames;
  int32_t channels;
  int64_t totalFrames;  // STREAMINFO's; 0: not known
  int64_t next;         // the end of the frames placed so far
  std::vector<int32_t> samples;  // channels per position
  std::vector<uint8_t> covered;  // per position
  uint8_t md5[16];               // STREAMINFO's
};

FLAC__StreamDecoderReadStatus ReferenceRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                            void* context) {
  ReferenceDecode& r = *static_cast<ReferenceDecode*>(context);
  const size_t left = r.file->size() - r.at;
  const size_t n = *bytes < left ? *bytes : left;
  std::memcpy(buffer, r.file->data() + r.at, n);
  r.at += n;
  *bytes = n;
  return n > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderWriteStatus ReferenceFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const channels[], void* context) {
  ReferenceDecode& r = *static_cast<ReferenceDecode*>(context);
  const int64_t first = static_cast<int64_t>(frame->header.number.sample_number);
  if (first > r.next && (first - r.next >= FLAC_MAX_JUMP_FRAMES || (r.totalFrames > 0 && first >= r.totalFrames))) {
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  r.next = std::max<int64_t>(r.next, first + frame->header.blocksize);
  if (static_cast<int32_t>(frame->header.channels) != r.channels) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  for (uint32_t i = 0; i < frame->header.blocksize; ++i) {
    const int64_t p = first + i;
    if (p >= r.limitFrames) break;
    if (r.covered[static_cast<size_t>(p)] != 0) continue;
    r.covered[static_cast<size_t>(p)] = 1;
    for (int32_t c = 0; c < r.channels; ++c) {
      r.samples[static_cast<size_t>(p * r.channels + c)] = channels[c][i];
    }
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void ReferenceMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* context) {
  if (block->type == FLAC__METADATA_TYPE_STREAMINFO) {
    std::memcpy(static_cast<ReferenceDecode*>(context)->md5, block->data.stream_info.md5sum, 16);
  }
}
void ReferenceError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

void DecodeReference(const Bytes& file, const FlacFormat& format, int64_t limitFrames, ReferenceDecode& r) {
  r.file = &file;
  r.at = 0;
  r.limitFrames = limitFrames;
  r.channels = format.channels;
  r.totalFrames = format.totalFrames;
  r.next = 0;
  r.samples.assign(static_cast<size_t>(limitFrames * format.channels), 0);
  r.covered.assign(static_cast<size_t>(limitFrames), 0);
  std::memset(r.md5, 0, sizeof r.md5);
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  if (decoder == nullptr) Fail("no reference decoder");
  if (FLAC__stream_decoder_init_stream(decoder, ReferenceRead, nullptr, nullptr, nullptr, nullptr, ReferenceFrame,
                                       ReferenceMetadata, ReferenceError, &r) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    Fail("the reference decoder does not start");
  }
  FLAC__stream_decoder_process_until_end_of_stream(decoder);
  FLAC__stream_decoder_delete(decoder);
}

// The bytes of one sample as the WAV data holds it.
void PutSample(int32_t value, int32_t width, uint8_t* out) {
  const uint32_t v = static_cast<uint32_t>(value);
  if (width == 1) {
    out[0] = static_cast<uint8_t>(v + 128u);
    return;
  }
  for (int32_t b = 0; b < width; ++b) out[b] = static_cast<uint8_t>(v >> (8 * b));
}

// ---- reading ----------------------------------------------------------------

struct Audio {
  Bytes bytes;
  bool ended;   // a read gave fewer bytes than asked
  bool failed;  // FlacReadFailed at the end
  FlacMd5Result md5;
  int64_t md5GivenAt;  // bytes given by the read after which a verdict was first seen; -1: none
  std::vector<FlacGap> gaps;
  std::vector<uint8_t> listed;  // per sample frame: in a listed gap when its first byte was given
};

// gaps in order, apart.
bool InGaps(const std::vector<FlacGap>& gaps, int64_t frame) {
  const auto after = std::upper_bound(gaps.begin(), gaps.end(), frame,
                                      [](int64_t f, const FlacGap& g) { return f < g.firstFrame; });
  return after != gaps.begin() && frame < (after - 1)->firstFrame + (after - 1)->frameCount;
}

// The gap list after a read: in order, apart, none empty; what was listed
// before is still there, only the last one may have grown at its end.
void CheckGaps(const FlacReader* reader, std::vector<FlacGap>& kept) {
  const int32_t count = FlacGapCount(reader);
  Expect(count >= 0 && count <= FLAC_GAP_CAPACITY, "more gaps than the table holds");
  Expect(count >= static_cast<int32_t>(kept.size()), "a gap listed before is gone");
  const FlacGap* gaps = FlacGaps(reader);
  for (int32_t i = 0; i < count; ++i) {
    const FlacGap& g = gaps[i];
    Expect(g.firstFrame >= 0 && g.frameCount > 0, "an empty or negative gap");
    if (i > 0) {
      const FlacGap& before = gaps[i - 1];
      Expect(before.firstFrame + before.frameCount < g.firstFrame, "gaps out of order, overlapping or touching");
    }
    if (i < static_cast<int32_t>(kept.size())) {
      const FlacGap& was = kept[static_cast<size_t>(i)];
      Expect(g.firstFrame == was.firstFrame && g.frameCount >= was.frameCount &&
                 (g.frameCount == was.frameCount || i == static_cast<int32_t>(kept.size()) - 1),
             "a listed gap changed");
    }
  }
  kept.assign(gaps, gaps + count);
}

Audio& ReadAll(FlacReader* reader, const uint8_t pieces[2], Audio& audio) {
  audio.bytes.clear();
  audio.gaps.clear();
  audio.listed.clear();
  audio.ended = false;
  audio.md5GivenAt = -1;
  const int32_t align = FlacReaderFormat(reader).blockAlign;
  static Bytes piece;
  for (int32_t k = 0; static_cast<int64_t>(audio.bytes.size()) < READ_BUDGET; ++k) {
    const int32_t want = 1 + pieces[k % 2] * PIECE_STEP;
    piece.resize(static_cast<size_t>(want));
    const int32_t got = FlacRead(reader, piece.data(), want);
    Expect(got >= 0 && got <= want, "a read gave more than asked");
    if (audio.ended) Expect(got == 0, "bytes after the end");
    audio.bytes.insert(audio.bytes.end(), piece.begin(), piece.begin() + got);
    CheckGaps(reader, audio.gaps);
    // Frames whose first byte this read gave: in a gap or not, as listed now.
    const int64_t given = static_cast<int64_t>(audio.bytes.size());
    int64_t p = static_cast<int64_t>(audio.listed.size());
    auto gap = std::upper_bound(audio.gaps.begin(), audio.gaps.end(), p,
                                [](int64_t f, const FlacGap& g) { return f < g.firstFrame; });
    if (gap != audio.gaps.begin()) --gap;
    for (; p * align < given; ++p) {
      while (gap != audio.gaps.end() && gap->firstFrame + gap->frameCount <= p) ++gap;
      audio.listed.push_back(gap != audio.gaps.end() && gap->firstFrame <= p ? 1 : 0);
    }
    const FlacMd5Result md5 = FlacReaderMd5(reader);
    if (audio.md5GivenAt >= 0) Expect(md5 == audio.md5, "the MD5 verdict changed");
    // (The read that brought the verdict may have given audio before it
    // met the end.)
    if (audio.md5GivenAt < 0 && md5 != FLAC_MD5_UNCHECKED) audio.md5GivenAt = given;
    audio.md5 = md5;
    if (got < want) {
      if (audio.ended) break;
      audio.ended = true;  // once more: nothing may follow
    }
  }
  audio.failed = FlacReadFailed(reader);
  return audio;
}

void CheckFormat(const FlacFormat& f) {
  Expect(f.channels >= 1 && f.channels <= FLAC_MAX_CHANNELS, "channels out of range");
  Expect(f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32,
         "a sample size the WAV data has no layout for");
  Expect(f.bytesPerSample == f.bitsPerSample / 8 && f.blockAlign == f.channels * f.bytesPerSample,
         "the WAV layout does not follow from the sample size");
  Expect(f.totalFrames >= 0, "a negative count of frames");
}

void CheckEnd(const Audio& audio, const FlacFormat& format) {
  const int64_t given = static_cast<int64_t>(audio.bytes.size());
  if (audio.failed) {
    Expect(audio.md5 == FLAC_MD5_UNCHECKED, "an MD5 verdict after a failure");
    return;
  }
  // A verdict comes with the end of the audio: nothing is given after it.
  Expect(audio.md5GivenAt < 0 || audio.md5GivenAt == given, "audio given after the MD5 verdict");
  if (!audio.ended) return;
  Expect(given % format.blockAlign == 0, "the audio ends inside a sample frame");
  Expect(given / format.blockAlign >= format.totalFrames, "the audio ends before STREAMINFO's count");
  Expect(audio.md5 != FLAC_MD5_UNCHECKED, "no MD5 verdict at the end");
  Expect((audio.md5 == FLAC_MD5_ABSENT) == !format.hasMd5, "an MD5 verdict without an MD5, or none with one");
  if (!audio.gaps.empty()) {
    const FlacGap& last = audio.gaps.back();
    Expect(last.firstFrame + last.frameCount <= given / format.blockAlign, "a gap past the end of the audio");
  }
}

// Read to its end: the verdict says whether STREAMINFO's MD5 is that of the
// bytes given, gaps and all, as libFLAC digests samples (little-endian in the
// WAV data's bytes, 8-bit ones signed).
void CheckMd5Verdict(const Audio& audio, const FlacFormat& format, const ReferenceDecode& reference) {
  if (!audio.ended || audio.failed || !format.hasMd5) return;
  static Bytes samples;
  samples = audio.bytes;
  if (format.bitsPerSample == 8) {
    for (uint8_t& byte : samples) byte ^= 0x80;
  }
  Md5Digest md5;
  Md5Start(&md5);
  Md5Add(&md5, samples.data(), static_cast<int64_t>(samples.size()));
  uint8_t digest[16];
  Md5Finish(&md5, digest);
  const bool same = std::memcmp(digest, reference.md5, 16) == 0;
  Expect(audio.md5 == (same ? FLAC_MD5_MATCHED : FLAC_MD5_MISMATCHED),
         same ? "the audio has STREAMINFO's MD5, but the verdict is not MATCHED"
              : "the audio has not STREAMINFO's MD5, but the verdict is not MISMATCHED");
}

// Gap frames are silence, and were listed as gaps when their first byte was
// given; the others are the reference's samples. With the gap table full, the
// last gap grows over samples given before, which keep their bytes.
void CheckSamples(const Bytes& file, const Audio& audio, const FlacFormat& format) {
  const int32_t align = format.blockAlign;
  const int32_t width = format.bytesPerSample;
  const int64_t frames = static_cast<int64_t>(audio.bytes.size()) / align;
  const bool full = audio.gaps.size() == static_cast<size_t>(FLAC_GAP_CAPACITY);
  const int64_t grownFrom = full ? audio.gaps.back().firstFrame : INT64_MAX;
  static ReferenceDecode reference;
  DecodeReference(file, format, frames, reference);
  const uint8_t silence = format.bitsPerSample == 8 ? 0x80 : 0;
  // The bytes expected, built whole and compared once.
  static Bytes expected;
  expected.resize(static_cast<size_t>(frames * align));
  size_t gap = 0;
  for (int64_t p = 0; p < frames; ++p) {
    while (gap < audio.gaps.size() && audio.gaps[gap].firstFrame + audio.gaps[gap].frameCount <= p) ++gap;
    const bool inGap = gap < audio.gaps.size() && audio.gaps[gap].firstFrame <= p;
    uint8_t* at = expected.data() + p * align;
    if (p >= grownFrom) {
      std::memcpy(at, audio.bytes.data() + p * align, static_cast<size_t>(align));
      continue;
    }
    Expect((audio.listed[static_cast<size_t>(p)] != 0) == inGap, "a gap's bytes given before it was listed");
    if (inGap) {
      std::memset(at, silence, static_cast<size_t>(align));
      continue;
    }
    Expect(reference.covered[static_cast<size_t>(p)] != 0, "samples given where no frame decoded");
    for (int32_t c = 0; c < format.channels; ++c) {
      PutSample(reference.samples[static_cast<size_t>(p * format.channels + c)], width, at + c * width);
    }
  }
  CheckMd5Verdict(audio, format, reference);
  if (!expected.empty() && std::memcmp(expected.data(), audio.bytes.data(), expected.size()) != 0) {
    size_t at = 0;
    while (expected[at] == audio.bytes[at]) ++at;
    const int64_t frame = static_cast<int64_t>(at) / align;
    Fail(std::string(InGaps(audio.gaps, frame) ? "a gap's bytes are not silence" : "a sample is not the decoded one") +
         " (sample frame " + std::to_string(frame) + ")");
  }
}

// Encoded again from the bytes read and read back: the same bytes.
void CheckRoundTrip(const FlacReader* like, const Audio& audio, const uint8_t pieces[2]) {
  const FlacFormat& format = FlacReaderFormat(like);
  const int64_t frames = static_cast<int64_t>(audio.bytes.size()) / format.blockAlign;
  FlacWriter* writer = FlacOpenWrite(WRITTEN_PATH, like, frames);
  if (writer == nullptr) return;  // a format the encoder does not take
  int64_t at = 0;
  bool written = true;
  for (int32_t k = 0; at < static_cast<int64_t>(audio.bytes.size()); ++k) {
    const int64_t left = static_cast<int64_t>(audio.bytes.size()) - at;
    const int32_t want = 1 + pieces[(k + 1) % 2] * PIECE_STEP;
    const int32_t n = left < want ? static_cast<int32_t>(left) : want;
    written = FlacWrite(writer, audio.bytes.data() + at, n) && written;
    at += n;
  }
  Expect(FlacCloseWrite(writer) && written, "the writer failed on whole frames of its own format");

  FlacOpenStatus status = FLAC_OPEN_FAILED;
  FlacReader* back = FlacOpenRead(WRITTEN_PATH, false, &status);
  Expect(back != nullptr && status == FLAC_OPEN_OK, "the written file does not open");
  const FlacFormat& again = FlacReaderFormat(back);
  Expect(again.channels == format.channels && again.bitsPerSample == format.bitsPerSample &&
             again.sampleRate == format.sampleRate && again.totalFrames == frames,
         "the written file's format is not the capture's");
  static const uint8_t wholePieces[2] = {255, 255};
  static Audio read;
  ReadAll(back, wholePieces, read);
  Expect(read.ended && !read.failed && read.gaps.empty(), "the written file does not read back whole");
  Expect(read.bytes == audio.bytes, "the written file holds other bytes");
  Expect(read.md5 == FLAC_MD5_MATCHED, "the written file's MD5 does not match its audio");
  FlacCloseRead(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < CHOICE_BYTES) return -1;
  const bool keepMetadata = (data[0] & 1) != 0;
  const bool roundTrip = (data[0] & 2) != 0;
  const uint8_t pieces[2] = {data[1], data[2]};
  static Bytes file;
  file.assign(data + CHOICE_BYTES, data + size);
  MemoryFilesClear();
  MemoryFilePut(CAPTURE_PATH, file);

  FlacOpenStatus status = FLAC_OPEN_OK;
  FlacReader* reader = FlacOpenRead(CAPTURE_PATH, keepMetadata, &status);
  if (reader == nullptr) {
    Expect(status == FLAC_OPEN_NOT_FLAC || status == FLAC_OPEN_UNSUPPORTED,
           "a file in memory that cannot be read, or libFLAC out of memory");
    return 0;
  }
  Expect(status == FLAC_OPEN_OK, "a reader without FLAC_OPEN_OK");
  const FlacFormat format = FlacReaderFormat(reader);
  CheckFormat(format);
  static Audio audio;
  ReadAll(reader, pieces, audio);
  CheckEnd(audio, format);
  CheckSamples(file, audio, format);
  if (roundTrip && audio.ended && !audio.failed && audio.gaps.empty() &&
      static_cast<int64_t>(audio.bytes.size()) <= ROUND_TRIP_BUDGET) {
    CheckRoundTrip(reader, audio, pieces);
  }
  FlacCloseRead(reader);
  return 0;
}
