// FLAC captures through libFLAC: a reader that delivers a FLAC file's audio
// as the bytes of the data chunk of a WAV holding the same samples, and a
// writer that encodes such bytes into a FLAC file in the format and with the
// metadata of another FLAC file. Files are opened through the platform layer,
// so FLAC files are shared and locked as WAV captures and outputs are.
// Readers and writers own their buffers: any number may run at once, each on
// one thread at a time.
#pragma once

#include <cstdint>

#include "engine/frame_stretch.h"

// The largest block a FLAC frame can hold, in sample frames; the reader's
// frame buffer holds one such block.
constexpr int32_t FLAC_MAX_BLOCK_FRAMES = 65535;
constexpr int32_t FLAC_MAX_CHANNELS = 8;
// Gaps listed per reader. Past that the last one grows to cover the next,
// and the samples between, which are still given, count as gap too.
constexpr int32_t FLAC_GAP_CAPACITY = 1024;
// Metadata blocks a reader keeps for a writer (STREAMINFO and SEEKTABLE
// aside); blocks past this many are not kept.
constexpr int32_t FLAC_METADATA_CAPACITY = 64;
// The writer's settings: flac's default level, a seek point every 10 s.
constexpr int32_t FLAC_COMPRESSION_LEVEL = 5;
constexpr int32_t FLAC_SEEK_POINT_SECONDS = 10;
// Sample frames the writer hands libFLAC per call.
constexpr int32_t FLAC_ENCODE_BLOCK_FRAMES = 4096;
// A frame whose number jumps this far or more past the frames before it, or
// past them to STREAMINFO's count of frames or beyond, is taken as a
// damaged frame that passed its checks by chance, not as the end of a gap:
// no damage loses minutes of audio (over 6 at 44.1 kHz), and silence for it
// could fill the disk. Frames that go on from the ones before are taken
// wherever they are.
constexpr int64_t FLAC_MAX_JUMP_FRAMES = int64_t{1} << 24;

enum FlacOpenStatus : int32_t {
  FLAC_OPEN_OK = 0,
  FLAC_OPEN_CANNOT_READ = 1,  // missing, locked, or a read failed
  FLAC_OPEN_NOT_FLAC = 2,     // no FLAC stream with a STREAMINFO block, or not a file (a folder, a pipe)
  FLAC_OPEN_UNSUPPORTED = 3,  // bits per sample other than 8, 16, 24 or 32
  FLAC_OPEN_FAILED = 4,       // libFLAC could not start (out of memory)
};

enum FlacMd5Result : int32_t {
  FLAC_MD5_UNCHECKED = 0,   // the audio was not read to its end
  FLAC_MD5_MATCHED = 1,     // the audio given has STREAMINFO's MD5
  FLAC_MD5_MISMATCHED = 2,  // it has not (gaps included, as silence)
  FLAC_MD5_ABSENT = 3,      // STREAMINFO holds no MD5 (all zero)
};

struct FlacFormat {
  int32_t channels;        // 1 to FLAC_MAX_CHANNELS
  int32_t sampleRate;      // frames per second
  int32_t bitsPerSample;   // 8, 16, 24 or 32
  int32_t bytesPerSample;  // in the WAV data: 1 (unsigned), 2, 3 or 4 (signed)
  int32_t blockAlign;      // bytes of one sample frame: channels * bytesPerSample
  int64_t totalFrames;     // STREAMINFO's count of sample frames; 0: not stated
  bool hasMd5;             // STREAMINFO's MD5 is not all zero
};

// Sample frames (one sample of every channel, not FLAC blocks) that no
// decoded frame gave: a frame that failed to decode, or frames missing.
using FlacGap = FrameStretch;

struct FlacReader;

// Opens path and reads its metadata: STREAMINFO always, and with keepMetadata
// the other blocks as well (all but SEEKTABLE, up to FLAC_METADATA_CAPACITY),
// for a writer of the same format. Null with *status saying why when the
// file cannot be read, is not FLAC or has a sample size the WAV data has no
// plain layout for. Allocates its buffers here; reads allocate nothing.
FlacReader* FlacOpenRead(const char* path, bool keepMetadata, FlacOpenStatus* status);

const FlacFormat& FlacReaderFormat(const FlacReader* reader);

// Reads up to count bytes of the WAV data into buffer: sample frames in
// order, channels interleaved, each sample little-endian in bytesPerSample
// bytes (8-bit ones unsigned, offset by 128, as WAV stores them). Returns how
// many it gave: fewer than count only at the end of the audio or after a
// failure (FlacReadFailed). A gap is filled with the bytes of digital silence
// (0x80 for 8 bits, else 0), so that every later sample keeps its byte
// position, and is listed before any of its bytes is given. When STREAMINFO
// states a count of frames, the audio runs to it at least: frames missing at
// the end are a gap.
int32_t FlacRead(FlacReader* reader, uint8_t* buffer, int32_t count);

// The frame at which the decoded stream ended, once it did without a
// failure: frames from there to STREAMINFO's count are the gap of frames
// missing at the end, which FlacRead still gives as silence. -1 before.
int64_t FlacStreamEndFrame(const FlacReader* reader);

// True once the file could not be read on (a read error, or libFLAC stopped):
// the audio ended there. Frames that merely fail to decode are gaps instead.
bool FlacReadFailed(const FlacReader* reader);

// The gaps found so far, in order, none overlapping; adjacent ones are one.
int32_t FlacGapCount(const FlacReader* reader);
const FlacGap* FlacGaps(const FlacReader* reader);

// The MD5 check of the audio given (every byte FlacRead gave, gaps as the
// silence given) against STREAMINFO's, known once a read has met the end of
// the audio; FLAC_MD5_UNCHECKED before and after a failure. A frame that
// repeats samples given before gives nothing, and is not in the digest.
FlacMd5Result FlacReaderMd5(const FlacReader* reader);

void FlacCloseRead(FlacReader* reader);

struct FlacWriter;

// Creates path (through PlatformOpenWrite) for a FLAC file in like's format
// and with like's kept metadata blocks, in like's order after a SEEKTABLE
// built anew: a point every FLAC_SEEK_POINT_SECONDS over totalFrames, the
// length the caller expects (points past what is written are dropped; 0: no
// seek table). Encodes at FLAC_COMPRESSION_LEVEL with libFLAC's verify on.
// like is not used after this call. Null when the file cannot be created or
// libFLAC cannot start.
FlacWriter* FlacOpenWrite(const char* path, const FlacReader* like, int64_t totalFrames);

// Encodes count bytes of WAV data in like's layout; a frame may be split
// across calls. False once anything failed (a write, libFLAC's verify).
bool FlacWrite(FlacWriter* writer, const uint8_t* bytes, int32_t count);

// Finishes the stream (STREAMINFO with the count of frames and the MD5 of
// the audio, the seek table) and closes the file. False when any write or
// the verify failed, or the bytes given did not end on a whole frame; the
// caller then removes the file.
bool FlacCloseWrite(FlacWriter* writer);
