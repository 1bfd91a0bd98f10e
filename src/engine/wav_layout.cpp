#include "engine/wav_layout.h"

#include "engine/sample_words.h"

#include <cstring>

namespace {

uint32_t ReadLe16(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8;
}

uint32_t ReadLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

int64_t ReadLe64(const uint8_t* bytes) {
  return static_cast<int64_t>(ReadLe32(bytes) | static_cast<uint64_t>(ReadLe32(bytes + 4)) << 32);
}

// The samples a file of fileSize bytes holds of a layout's stated ones, or
// where the size is a placeholder, to its end: in whole frames where the
// format chunk gives the frame (a frame the end cuts off was being written).
WavLayout WithHeld(WavLayout layout, int64_t fileSize) {
  layout.fileSize = fileSize < 0 ? 0 : fileSize;
  const int64_t after = layout.fileSize - layout.dataStart > 0 ? layout.fileSize - layout.dataStart : 0;
  layout.statedSize = layout.dataSize;
  layout.sizeFromFile = layout.chunked && IsPlaceholderSize(layout);
  if (layout.sizeFromFile) {
    const int64_t frameBytes = layout.hasFormat && layout.blockAlign > 0 ? layout.blockAlign : 1;
    layout.dataSize = after - after % frameBytes;
  }
  layout.heldBytes = after < layout.dataSize ? after : layout.dataSize;
  return layout;
}

// The layout of a canonical 44-byte header, read as stored: a byte beyond the
// end of the file counts as 0xFF, so a file shorter than 44 bytes declares
// the largest size of all, and every word it lacks counts as without
// agreement.
WavLayout CanonicalLayout(PlatformFile* file) {
  uint8_t header[CANONICAL_HEADER_SIZE];
  std::memset(header, 0xFF, sizeof header);
  WavLayout layout{};
  layout.dataStart = CANONICAL_HEADER_SIZE;
  layout.ds64At = NO_DS64;
  if (PlatformSeek(file, 0)) PlatformRead(file, header, CANONICAL_HEADER_SIZE);
  layout.riffSizeField = ReadLe32(header + 4);
  layout.dataSizeField = ReadLe32(header + CANONICAL_SIZE_OFFSET);
  layout.dataSize = layout.dataSizeField;
  return layout;
}

}  // namespace

WavLayout FindSamples(PlatformFile* file) {
  const int64_t fileSize = PlatformFileSize(file);
  uint8_t riff[12];
  const bool riffId = PlatformSeek(file, 0) && PlatformRead(file, riff, 12) == 12 &&
                      (std::memcmp(riff, "RIFF", 4) == 0 || std::memcmp(riff, "RF64", 4) == 0 ||
                       std::memcmp(riff, "BW64", 4) == 0);
  if (!riffId || std::memcmp(riff + 8, "WAVE", 4) != 0) return WithHeld(CanonicalLayout(file), fileSize);
  const bool large = std::memcmp(riff, "RIFF", 4) != 0;
  // The RIFF size at offset 4 is not trusted: writers that stream often leave
  // it wrong. Each step moves at least 8 bytes on, so the walk ends.
  int64_t position = 12;
  WavLayout format{};
  format.riffSizeField = ReadLe32(riff + 4);
  format.ds64At = NO_DS64;
  int64_t ds64DataSize = 0;
  for (;;) {
    uint8_t chunk[8];
    if (!PlatformSeek(file, position) || PlatformRead(file, chunk, 8) != 8) break;
    const uint32_t size = ReadLe32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      format.dataStart = position + 8;
      format.dataSizeField = size;
      format.dataSize = size == 0xFFFFFFFFu && format.ds64At != NO_DS64 ? ds64DataSize : size;
      format.chunked = true;
      return WithHeld(format, fileSize);
    }
    // An RF64/BW64 file's sizes past 4 GiB: RIFF size, data size, 64-bit
    // each; a negative or larger than any file's is not a size.
    uint8_t sizes[16];
    if (large && format.ds64At == NO_DS64 && std::memcmp(chunk, "ds64", 4) == 0 && size >= 16 &&
        PlatformRead(file, sizes, 16) == 16 && ReadLe64(sizes + 8) >= 0 &&
        ReadLe64(sizes + 8) <= DS64_LARGEST_DATA_SIZE) {
      format.ds64At = position + 8;
      ds64DataSize = ReadLe64(sizes + 8);
    }
    // The first format chunk counts: tag, channels, rate, byte rate, block
    // align, bits. A chunk cut off by the end of the file is not one.
    uint8_t body[16];
    if (!format.hasFormat && std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 &&
        PlatformRead(file, body, 16) == 16) {
      format.hasFormat = true;
      format.channels = static_cast<int32_t>(ReadLe16(body + 2));
      format.sampleRate = static_cast<int32_t>(ReadLe32(body + 4) & 0x7FFFFFFFu);
      format.blockAlign = static_cast<int32_t>(ReadLe16(body + 12));
      format.bitsPerSample = static_cast<int32_t>(ReadLe16(body + 14));
    }
    position += 8 + static_cast<int64_t>(size) + static_cast<int64_t>(size & 1u);
  }
  // No data chunk: the canonical layout, with what the walk found of the format.
  WavLayout canonical = CanonicalLayout(file);
  canonical.hasFormat = format.hasFormat;
  canonical.channels = format.channels;
  canonical.sampleRate = format.sampleRate;
  canonical.blockAlign = format.blockAlign;
  canonical.bitsPerSample = format.bitsPerSample;
  return WithHeld(canonical, fileSize);
}

bool IsPlaceholderSize(const WavLayout& layout) {
  const uint32_t field = layout.dataSizeField;
  if (field == PIPE_DATA_SIZE_SOX) return true;
  if (field == PIPE_DATA_SIZE_FFMPEG) return layout.ds64At == NO_DS64 || layout.statedSize == 0;
  if (field != 0) return false;
  const uint32_t riff = layout.riffSizeField;
  return static_cast<int64_t>(riff) + 8 <= layout.dataStart || riff >= PIPE_DATA_SIZE_SOX;
}

int64_t SampleWords(const WavLayout& layout) { return (layout.dataSize + 1) / 2; }

int32_t ReadSampleBytes(PlatformFile* file, const WavLayout& layout, int64_t from, int32_t count, uint8_t* buffer) {
  if (from < 0 || from >= layout.heldBytes || count <= 0) return 0;
  const int64_t left = layout.heldBytes - from;
  const int32_t want = left < count ? static_cast<int32_t>(left) : count;
  // A read at the offset saves the seek (and the stream's position stays):
  // the shift maps read a short window of every capture a block.
  if (PlatformCanReadAt()) {
    const int32_t got = PlatformReadAt(file, layout.dataStart + from, buffer, want);
    if (got >= 0) return got;
    // Failed: the stream's own read meets the failure, and keeps its mark.
  }
  if (!PlatformSeek(file, layout.dataStart + from)) return 0;
  const int32_t got = PlatformRead(file, buffer, want);
  return got > 0 ? got : 0;
}
