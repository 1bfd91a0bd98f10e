// The header walk (FindSamples) on arbitrary bytes as a capture file, checked
// three ways:
//
// - against a walk of this file's own over the bytes in memory: a list of the
//   chunks from byte 12 on (RIFF, RF64 or BW64 with WAVE), up to the first
//   "data" chunk whose 8-byte header is there whole; without one, the
//   canonical 44-byte header (missing bytes 0xFF); a data size that a writer
//   to a pipe leaves is none, and the samples run to the end of the file;
// - against what the bytes themselves say at the places the layout names:
//   "data" and its size 8 bytes before the samples, "ds64" 8 bytes before
//   its payload, the held bytes inside the file, no size negative;
// - by cutting the file: cut at the first sample byte the walk gives the same
//   layout (it read nothing after the data chunk's header), cut one byte
//   earlier it finds no data chunk (a capture a must have one whole).
//
// Then three copies of the file are merged (they agree everywhere): the
// vote's length, the merged file's bytes against the plain merge of
// tests/unit/reference_merge.cpp, and the merged header walked again: where
// fewer samples were written than declared, its sizes say what it holds.
//
// The file and the merged one are files of the in-memory platform layer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/merge.h"
#include "engine/wav_layout.h"
#include "memory_platform.h"
#include "platform/platform.h"
#include "reference_merge.h"

namespace {

constexpr char CAPTURE_PATH[] = "/a.wav";
constexpr char CUT_PATH[] = "/cut.wav";
constexpr char MERGED_PATH[] = "/merged.wav";
constexpr int32_t COPIES = 3;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_wav_layout: %s\n", what.c_str());
  std::abort();
}

void Expect(bool holds, const char* what) {
  if (!holds) Fail(what);
}

uint64_t Le(const Bytes& bytes, uint64_t at, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value |= uint64_t{bytes[at + static_cast<uint64_t>(i)]} << (8 * i);
  return value;
}

bool IdAt(const Bytes& bytes, uint64_t at, const char* id) {
  return at + 4 <= bytes.size() && std::memcmp(bytes.data() + at, id, 4) == 0;
}

// What the file's bytes say, read plainly from the whole file in memory.
struct Expected {
  bool wav;            // RIFF/RF64/BW64 + WAVE with a whole "data" chunk header
  uint64_t start;      // first sample byte
  uint32_t sizeField;  // the data chunk's size (or bytes 40-43)
  uint64_t stated;     // the sample bytes the header states
  uint64_t size;       // those, or for a pipe writer's placeholder the whole frames to the end
  bool fromFile;       // the stated size is a placeholder
  int64_t ds64;        // payload of the ds64 chunk taken; NO_DS64 without
  bool format;         // a "fmt " chunk of 16 bytes or more, whole, before data
  uint64_t formatAt;   // its payload
};

Expected Walk(const Bytes& f) {
  Expected e{};
  e.ds64 = NO_DS64;
  const bool family = IdAt(f, 0, "RIFF") || IdAt(f, 0, "RF64") || IdAt(f, 0, "BW64");
  if (family && IdAt(f, 8, "WAVE")) {
    const bool large = !IdAt(f, 0, "RIFF");
    uint64_t ds64Size = 0;
    for (uint64_t at = 12; at + 8 <= f.size();) {
      const uint64_t size = Le(f, at + 4, 4);
      const uint64_t payload = at + 8;
      const bool whole16 = size >= 16 && payload + 16 <= f.size();
      if (IdAt(f, at, "data")) {
        e.wav = true;
        e.start = payload;
        e.sizeField = static_cast<uint32_t>(size);
        e.stated = size == 0xFFFFFFFFu && e.ds64 != NO_DS64 ? ds64Size : size;
        e.size = e.stated;
        // sox's and ffmpeg's sizes written to a pipe, and a 0 where the
        // RIFF size (at 4) ends at the data chunk's header or is sox's.
        const uint64_t riff = Le(f, 4, 4);
        e.fromFile = size == 0x7FFFF000u || (size == 0xFFFFFFFFu && (e.ds64 == NO_DS64 || e.stated == 0)) ||
                     (size == 0 && (riff + 8 <= payload || riff >= 0x7FFFF000u));
        if (e.fromFile) {
          const uint64_t frame = e.format && Le(f, e.formatAt + 12, 2) > 0 ? Le(f, e.formatAt + 12, 2) : 1;
          e.size = (f.size() - payload) / frame * frame;
        }
        return e;
      }
      // The first ds64 chunk whose data size reads as a 64-bit size no
      // larger than 2^62; one with a larger (or negative) size does not count.
      if (large && e.ds64 == NO_DS64 && IdAt(f, at, "ds64") && whole16 &&
          Le(f, payload + 8, 8) <= uint64_t{1} << 62) {
        e.ds64 = static_cast<int64_t>(payload);
        ds64Size = Le(f, payload + 8, 8);
      }
      if (!e.format && IdAt(f, at, "fmt ") && whole16) {
        e.format = true;
        e.formatAt = payload;
      }
      at = payload + size + (size % 2);
    }
  }
  // The canonical header: 44 bytes, those past the end 0xFF.
  const bool format = e.format;
  const uint64_t formatAt = e.formatAt;
  e = Expected{};
  e.ds64 = NO_DS64;
  e.format = format;
  e.formatAt = formatAt;
  e.start = CANONICAL_HEADER_SIZE;
  for (int i = 0; i < 4; ++i) {
    const size_t at = CANONICAL_SIZE_OFFSET + static_cast<size_t>(i);
    e.sizeField |= uint32_t{at < f.size() ? f[at] : uint8_t{0xFF}} << (8 * i);
  }
  e.size = e.sizeField;
  e.stated = e.size;
  return e;
}

WavLayout LayoutOf(const char* path, const Bytes& bytes) {
  MemoryFilePut(path, bytes);
  PlatformFile* file = PlatformOpenRead(path);
  if (file == nullptr) Fail("cannot open the capture");
  const WavLayout layout = FindSamples(file);
  PlatformClose(file);
  return layout;
}

void CheckLayout(const Bytes& f, const WavLayout& l) {
  const Expected e = Walk(f);
  const int64_t fileSize = static_cast<int64_t>(f.size());
  Expect(l.fileSize == fileSize, "the file size is not the file's");
  Expect(l.chunked == e.wav, "a WAV with a whole data chunk header is not told from other bytes");
  Expect(l.dataStart >= 0 && static_cast<uint64_t>(l.dataStart) == e.start, "the samples start elsewhere");
  Expect(l.dataSizeField == e.sizeField, "the data size field is not the one stored");
  Expect(l.ds64At == e.ds64, "the ds64 chunk taken is not the first valid one before data");
  Expect(l.statedSize >= 0 && static_cast<uint64_t>(l.statedSize) == e.stated, "the stated data size is wrong");
  Expect(l.sizeFromFile == e.fromFile, "a placeholder size is not told from a size");
  Expect(l.dataSize >= 0 && static_cast<uint64_t>(l.dataSize) == e.size, "the data size is wrong");
  const uint32_t riffField = static_cast<uint32_t>(f.size() >= 8 ? Le(f, 4, 4) : 0);
  if (f.size() >= 8) Expect(l.riffSizeField == riffField, "the RIFF size field is not the one stored");

  // The bytes at the places the layout names.
  if (l.chunked) {
    Expect(l.dataStart >= 20 && l.dataStart <= fileSize, "data chunk header outside the file");
    Expect(IdAt(f, static_cast<uint64_t>(l.dataStart - 8), "data"), "no \"data\" id before the samples");
    Expect(Le(f, static_cast<uint64_t>(l.dataStart - 4), 4) == l.dataSizeField, "data size field misplaced");
  } else {
    Expect(l.dataStart == CANONICAL_HEADER_SIZE, "the canonical samples do not start at byte 44");
  }
  if (l.ds64At != NO_DS64) {
    Expect(l.chunked && (IdAt(f, 0, "RF64") || IdAt(f, 0, "BW64")), "a ds64 chunk outside an RF64/BW64 WAV");
    Expect(l.ds64At >= 20 && IdAt(f, static_cast<uint64_t>(l.ds64At - 8), "ds64"), "no \"ds64\" id before its sizes");
    Expect(l.ds64At + 16 <= l.dataStart - 8, "ds64 sizes overlap the data chunk header");
    if (l.dataSizeField == 0xFFFFFFFFu) {
      Expect(static_cast<uint64_t>(l.statedSize) == Le(f, static_cast<uint64_t>(l.ds64At + 8), 8),
             "a data size of 0xFFFFFFFF does not mean the ds64 one");
    }
  }
  if (l.dataSizeField != 0xFFFFFFFFu || l.ds64At == NO_DS64) {
    Expect(l.statedSize == l.dataSizeField, "the 32-bit data size is not the stated one");
  }
  if (l.sizeFromFile) {
    Expect(l.dataStart + l.dataSize <= fileSize && fileSize - l.dataStart - l.dataSize < (l.blockAlign > 0 ? l.blockAlign : 1),
           "a placeholder's samples do not run to the end of the file in whole frames");
  }
  const int64_t after = fileSize - l.dataStart;
  const int64_t held = after <= 0 ? 0 : after < l.dataSize ? after : l.dataSize;
  Expect(l.heldBytes == held, "held bytes are not those of the file up to the declared size");
  Expect(l.heldBytes == 0 || l.dataStart + l.heldBytes <= fileSize, "held bytes run past the end");

  Expect(l.hasFormat == e.format, "the fmt chunk before data is not found");
  if (e.format) {
    const uint64_t at = e.formatAt;
    Expect(l.channels == static_cast<int32_t>(Le(f, at + 2, 2)) &&
               l.sampleRate == static_cast<int32_t>(Le(f, at + 4, 4) & 0x7FFFFFFFu) &&
               l.blockAlign == static_cast<int32_t>(Le(f, at + 12, 2)) &&
               l.bitsPerSample == static_cast<int32_t>(Le(f, at + 14, 2)),
           "the format fields are not the fmt chunk's");
  } else {
    Expect(l.channels == 0 && l.sampleRate == 0 && l.blockAlign == 0 && l.bitsPerSample == 0,
           "format fields without a fmt chunk");
  }
  Expect(SampleWords(l) == l.dataSize / 2 + l.dataSize % 2, "sample words are not the declared bytes' words");
}

// Cutting the file where its samples start leaves the walk as it was;
// cutting one byte more leaves no whole data chunk header.
void CheckCuts(const Bytes& f, const WavLayout& l) {
  if (!l.chunked) return;
  static Bytes cut;
  cut.assign(f.begin(), f.begin() + l.dataStart);
  WavLayout again = LayoutOf(CUT_PATH, cut);
  Expect(again.chunked && again.dataStart == l.dataStart && again.statedSize == l.statedSize &&
             again.sizeFromFile == l.sizeFromFile && again.dataSize == (l.sizeFromFile ? 0 : l.dataSize) &&
             again.ds64At == l.ds64At && again.hasFormat == l.hasFormat && again.channels == l.channels &&
             again.sampleRate == l.sampleRate && again.bitsPerSample == l.bitsPerSample && again.heldBytes == 0,
         "the walk read past the data chunk header");
  cut.pop_back();
  again = LayoutOf(CUT_PATH, cut);
  Expect(!again.chunked, "a data chunk header cut short counts as whole");
}

// Three copies merged: every word agrees, so the merged samples are the
// file's, and the merged file's header describes it.
void CheckMerge(const Bytes& f, const WavLayout& l) {
  const WavLayout layouts[COPIES] = {l, l, l};
  const int64_t words = VoteWords(layouts, COPIES, nullptr);
  Expect(words == l.heldBytes / 2 + l.heldBytes % 2, "the vote does not cover exactly the samples held");

  static std::vector<Bytes> sources(COPIES);
  static const std::string paths[COPIES] = {"/x/a.wav", "/x/b.wav", "/x/c.wav"};
  PlatformFile* streams[COPIES];
  for (int32_t k = 0; k < COPIES; ++k) {
    sources[static_cast<size_t>(k)] = f;
    MemoryFilePut(paths[k].c_str(), f);
    streams[k] = PlatformOpenRead(paths[k].c_str());
    if (streams[k] == nullptr) Fail("cannot open a copy");
  }
  PlatformFile* output = PlatformOpenWrite(MERGED_PATH);
  if (output == nullptr) Fail("cannot create the merged file");
  const MergeCounts counts = MergeFileSet(streams, layouts, COPIES, output, 0, MergeOptions{});
  for (PlatformFile* stream : streams) PlatformClose(stream);
  PlatformClose(output);
  const Bytes& merged = *MemoryFileBytes(MERGED_PATH);

  Expect(counts.ngCount == 0 && counts.poorCount == 0, "copies of one file disagree");
  for (int32_t k = 0; k < COPIES; ++k) Expect(counts.disagreeCounts[k] == 0, "a copy disagrees");
  const ReferenceResult expected = ReferenceMerge(sources, false);
  if (merged != expected.output) {
    Fail("merged bytes differ from the reference: " + std::to_string(merged.size()) + " against " +
         std::to_string(expected.output.size()));
  }

  const int64_t header = l.dataStart;
  const int64_t held = l.heldBytes;
  Expect(static_cast<int64_t>(merged.size()) >= header + held, "the merged file lacks samples");
  Expect(held == 0 || std::memcmp(merged.data() + header, f.data() + header, static_cast<size_t>(held)) == 0,
         "the merged samples are not the file's");
  // The declared samples with the pad byte of an odd size are a's as they
  // are; when the vote wrote other than that, the merged file declares what
  // it holds.
  if (!l.chunked || (2 * words == l.dataSize + l.dataSize % 2 && !l.sizeFromFile)) return;
  const WavLayout m = LayoutOf(MERGED_PATH, merged);
  Expect(m.chunked && m.dataStart == l.dataStart, "the merged file's data chunk moved");
  Expect(m.heldBytes == m.dataSize &&
             m.dataStart + m.dataSize + m.dataSize % 2 == static_cast<int64_t>(merged.size()),
         "the merged header's data size is not what the merged file holds");
  const bool riffInDs64 = m.ds64At != NO_DS64 && m.riffSizeField == 0xFFFFFFFFu;
  const uint64_t riffSize = riffInDs64 ? Le(merged, static_cast<uint64_t>(m.ds64At), 8) : m.riffSizeField;
  Expect(riffSize == merged.size() - 8, "the merged header's RIFF size is not the file's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bytes file;
  file.assign(data, data + size);
  MemoryFilesClear();
  const WavLayout layout = LayoutOf(CAPTURE_PATH, file);
  CheckLayout(file, layout);
  CheckCuts(file, layout);
  CheckMerge(file, layout);
  return 0;
}
