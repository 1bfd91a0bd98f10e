// Where the samples of a capture start, and the data size that source 0's
// header declares.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Size of a canonical PCM WAVE header: the layout assumed for files that are
// not RIFF/WAVE or have no data chunk.
constexpr int32_t CANONICAL_HEADER_SIZE = 44;
constexpr int32_t CANONICAL_SIZE_OFFSET = 40;

// The id of a ds64 chunk's sizes in a WavLayout without one.
constexpr int64_t NO_DS64 = -1;

// The largest data size a ds64 chunk may give: 4 EiB, past any disk. A
// larger one (or a negative one) is not a size, and the chunk is passed
// over; below it, the size plus any file offset or sample shift stays
// within 64 bits.
constexpr int64_t DS64_LARGEST_DATA_SIZE = int64_t{1} << 62;

// The data sizes that writers which cannot seek back (to a pipe) leave in
// the header: sox's, and ffmpeg's (all bits set; in an RF64 file with a
// ds64 data size of 0).
constexpr uint32_t PIPE_DATA_SIZE_SOX = 0x7FFFF000u;
constexpr uint32_t PIPE_DATA_SIZE_FFMPEG = 0xFFFFFFFFu;

struct WavLayout {
  int64_t dataStart;  // file offset of the first sample byte
  // The size of the samples in bytes: the one the header states (an RF64
  // file's from its ds64 chunk), or, where that is a placeholder
  // (sizeFromFile), the whole frames from dataStart to the end of the file.
  int64_t dataSize;
  int64_t statedSize;  // the size the header states, placeholder or not
  bool sizeFromFile;
  bool chunked;       // true: a WAV, found by walking RIFF/RF64/BW64 chunks to a whole "data" chunk header
  // The bytes of the samples the file holds: dataSize, or fewer where the
  // file ends before. fileSize: the whole file's bytes.
  int64_t heldBytes;
  int64_t fileSize;
  // The size fields as stored: the RIFF size (bytes 4 to 7) and the data
  // chunk's, and where the ds64 chunk's payload (RIFF size, data size, both
  // 64-bit) starts, NO_DS64 without one. What a merged file's header is
  // mended through when it holds fewer samples than declared.
  uint32_t riffSizeField;
  uint32_t dataSizeField;
  int64_t ds64At;
  // From the "fmt " chunk met on the walk before "data", when there is one
  // of at least 16 bytes; all 0 otherwise. The vote never looks at them.
  bool hasFormat;
  int32_t channels;
  int32_t sampleRate;   // frames per second
  int32_t blockAlign;   // bytes of one frame (one sample of every channel)
  int32_t bitsPerSample;
};

// Finds the samples of file. A RIFF/WAVE file (or RF64/WAVE, BW64/WAVE) is
// walked chunk by chunk (id, 32-bit little-endian size, payload padded to
// even) to its first "data" chunk, whose payload holds the samples; a data
// size of 0xFFFFFFFF after a ds64 chunk means the ds64 chunk's 64-bit data
// size (a ds64 chunk whose data size is above DS64_LARGEST_DATA_SIZE does not
// count). A data size that a writer to a pipe leaves (IsPlaceholderSize)
// says nothing: the samples run to the end of the file, in whole frames.
// Anything else, or a RIFF file
// without a data chunk, takes the canonical layout: samples at byte 44 and the
// size at bytes 40 to 43, a missing byte reading as 0xFF. The format fields
// come from a "fmt " chunk before "data" on the walk (a file that is not
// RIFF/WAVE has none). The read position afterwards is unspecified.
WavLayout FindSamples(PlatformFile* file);

// True when a data chunk's stated size is a pipe writer's placeholder:
// PIPE_DATA_SIZE_SOX, PIPE_DATA_SIZE_FFMPEG without a ds64 chunk's size, a
// ds64 data size of 0 behind it, or a 0 in a file whose RIFF size does not
// reach past the data chunk's header (a header written before any size was
// known; an empty data chunk followed by other chunks has a RIFF size that
// counts them).
bool IsPlaceholderSize(const WavLayout& layout);

// The words the vote goes through for a layout's declared data size: half
// of it, rounded up, as an odd size still ends in a word of its own. Up to
// 4 GiB of samples: a size with its top bit set is a large file, not a
// negative one.
int64_t SampleWords(const WavLayout& layout);
