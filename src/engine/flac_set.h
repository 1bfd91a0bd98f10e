// A file set of FLAC captures: each capture decoded, on a thread of its own,
// into the bytes a WAV data chunk of its samples would hold, as the vote
// reads them (a decode ring per capture, FlacStream) or into a samples file
// (DecodeFlacSet); the layouts and no-vote segments under which the block
// vote reads those bytes; and the vote's samples encoded as FLAC in capture
// a's format and metadata, from a samples file or as they leave the vote.
#pragma once

#include <cstdint>
#include <thread>

#include "engine/decode_ring.h"
#include "engine/flac_capture.h"
#include "engine/merge.h"
#include "engine/no_vote_stretches.h"
#include "engine/shift_map.h"
#include "engine/wav_layout.h"

// The bytes a decoder thread hands to its samples file at a time.
constexpr int32_t FLAC_SET_PIECE_BYTES = 256 * 1024;
// Frames of a capture past capture a's count that are decoded still: as
// many as the most its shift can change by part way.
constexpr int64_t FLAC_SET_SLACK_FRAMES = int64_t{SHIFT_CHANGE_CAPACITY} * SHIFT_SEARCH_FRAMES;
// A capture's segments for the vote: its gaps' and its suspect stretches'
// under its shift map (NoVoteSegmentCapacity).
constexpr int32_t FLAC_SEGMENT_CAPACITY = NoVoteSegmentCapacity(FLAC_GAP_CAPACITY + SUSPECT_STRETCH_CAPACITY);

// What decoding one capture gave.
struct FlacCapture {
  FlacOpenStatus status;  // FLAC_OPEN_OK: decoded into its samples file (perhaps with gaps)
  bool readFailed;        // the capture could not be read on part way (FlacReadFailed)
  bool writeFailed;       // its samples file could not be created or written whole
  FlacMd5Result md5;
  FlacFormat format;
  int64_t bytes;  // WAV data bytes in the samples file
  // The bytes STREAMINFO's count of frames makes, where frames are missing
  // at the end (their silence is not in the samples file); else bytes.
  int64_t declaredBytes;
  int32_t gapCount;
  FlacGap gaps[FLAC_GAP_CAPACITY];
  // The vote's segments of the capture (FlacVoteSegments).
  int32_t segmentCount;
  SourceSegment segments[FLAC_SEGMENT_CAPACITY];
};

struct FlacSet {
  int32_t count;
  FlacCapture captures[MAX_SOURCES];
};

// Decodes capturePaths[k] into samplePaths[k], created anew, for every k <
// count: capture a through readerA (opened by the caller, with its metadata
// kept; it stays open, read to its end), the others opened here. Captures
// are taken by up to as many threads as the system has hardware threads,
// the calling thread among them; every capture gets a samples file, empty
// for one that is not a FLAC file it can read. Once a samples file fails to
// be written, the captures still being decoded stop. Blocks until every
// thread is done. Not reentrant: the threads' pieces are fixed buffers.
void DecodeFlacSet(FlacSet& set, FlacReader* readerA, const char* const* capturePaths,
                   const char* const* samplePaths, int32_t count);

// The bytes of capture k (of format) that are decoded at most: all of
// capture a's, and of another a's frames and the room its shifts may take
// (FLAC_SET_SLACK_FRAMES), where a states its frames.
int64_t FlacCaptureLimit(const FlacFormat& a, const FlacFormat& format, int32_t k);

// What decoding capture k of format will give where its stream holds every
// frame its STREAMINFO states and no more (no gaps known yet): its bytes
// up to its limit. False where STREAMINFO states no count of frames.
bool ExpectFlacCapture(FlacCapture& capture, const FlacFormat& a, const FlacFormat& format, int32_t k);

// True when decoding gave what was expected of it (ExpectFlacCapture): the
// same bytes and declared bytes, so that every layout made of the
// expectation was the one the decoded capture gives.
bool FlacCaptureAsExpected(const FlacCapture& decoded, const FlacCapture& expected);

// Decodes the FLAC file at path, capture k of a set whose capture a is the
// FLAC file at pathA, giving take the bytes its samples would hold
// (DecodeFlacSet: no further than its limit, without the frames missing at
// its end) a piece at a time, through piece (pieceBytes). False when a file
// cannot be opened as FLAC or read whole. Not reentrant.
bool DecodeFlacCaptureSamples(const char* path, const char* pathA, int32_t k, uint8_t* piece, int32_t pieceBytes,
                              void (*take)(const uint8_t* bytes, int32_t count, void* context), void* context);

// A FLAC set decoded as it is voted: each capture on a thread of its own
// into a ring (DecodeRing) the vote reads as the capture's samples, through
// a byte source (PlatformOpenSource). Fixed for the life of the process:
// one set at a time.
struct FlacStream {
  int32_t count;
  DecodeRing rings[MAX_SOURCES];
  bool ringOpen[MAX_SOURCES];
  FlacReader* readers[MAX_SOURCES];  // capture a's is the caller's
  std::thread threads[MAX_SOURCES];
  bool running[MAX_SOURCES];
  int64_t limits[MAX_SOURCES];
  // Each capture's record as its decoder left it: read once its ring has
  // finished (DecodeRingWait says so).
  FlacCapture decoded[MAX_SOURCES];
};

// Opens captures 1 .. count - 1 of capturePaths (their status and format
// into set.captures[k], with what decoding them is expected to give,
// ExpectFlacCapture; a capture a's format through readerA, opened by the
// caller). False, with nothing started, where some capture's frames are
// not stated: such a set is decoded into samples files instead.
bool OpenFlacStream(FlacStream& stream, FlacSet& set, FlacReader* readerA, const char* const* capturePaths,
                    int32_t count);

// Starts each readable FLAC capture's ring (capacity bytes, a multiple of
// FLAC_SET_PIECE_BYTES, of which behind may be read back) and its decoder
// thread. False where a ring or thread could not be had: those already
// started keep running, to be ended by EndFlacStream.
bool StartFlacStream(FlacStream& stream, int64_t capacity, int64_t behind);

// The byte source the vote reads capture k through (ReadFlacStream).
PlatformByteSource FlacStreamSource(FlacStream& stream, int32_t k, const char* path);

// Waits until capture k is decoded through byte through or has ended, and
// brings capture's gaps up to date. Its ring's state then.
DecodeRingState WaitFlacStream(FlacStream& stream, int32_t k, int64_t through, FlacCapture& capture);

// Ends the decoding: each capture below firstStopped decoded on to its end
// (its bytes dropped), for what it ends with; the others stopped where they
// are. Waits for every thread, then closes the readers of captures 1 ..
// and the rings.
void EndFlacStream(FlacStream& stream, int32_t firstStopped);

// The layout under which the vote reads a capture's samples file// The layout under which the vote reads a capture's samples file: samples
// from byte 0, all of the file; the format of its STREAMINFO. A capture that
// gave no samples file of a FLAC stream (status not FLAC_OPEN_OK) is laid
// out as a file without chunks or samples, so that it casts no vote.
WavLayout FlacSamplesLayout(const FlacCapture& capture);

// The segments under which the vote reads a capture's samples file: its
// shift, startShift (MergeOptions::shiftBytes) from word 0 and then as
// shiftMap's segments say (null: none), and no vote at every word that holds
// a byte of a gap or of one of its suspect stretches (frames of its own,
// ascending) under the shift in force there (NoVoteSegments). Fills
// capture.segments.
SourceMap FlacVoteSegments(FlacCapture& capture, int64_t startShift, const SourceMap* shiftMap,
                           FrameStretches suspects = FrameStretches{nullptr, 0});

// Encodes the whole frames of like's format in the samples file samplesPath,
// up to its first limitBytes bytes, into a FLAC file at outputPath
// (FlacOpenWrite with like, a seek table over those frames). False, with
// outputPath removed, when the samples could not be read whole or the FLAC
// file not written whole (libFLAC's verify included).
bool EncodeFlacSamples(const char* samplesPath, int64_t limitBytes, const FlacReader* like,
                       const char* outputPath);

// The merged samples encoded on a thread of their own as the vote writes
// them into ring (a ring stream, PlatformOpenRing): the vote's output.
struct FlacRingEncoder {
  PlatformFile* ring;
  FlacWriter* writer;
  int32_t blockAlign;
  std::thread thread;
  // Set before the ring is closed, read by the thread once it is: the
  // bytes of the merged samples (the vote's pad byte after an odd count is
  // not one of them).
  int64_t limitBytes;
  int64_t taken;    // the bytes the thread took from the ring
  int64_t encoded;  // the bytes it gave the writer
  bool failed;      // the writer failed: the rest is taken and dropped
};

// Creates outputPath as FlacOpenWrite does (like's format and metadata, a
// seek table over expectedFrames) and starts the thread that encodes what
// is written to encoder.ring. False, with nothing left open or running and
// outputPath removed, when no ring is free, the file cannot be created or
// no thread starts.
bool StartFlacRingEncoder(FlacRingEncoder& encoder, const FlacReader* like, const char* outputPath,
                          int64_t expectedFrames);

// Closes the ring, waits for the thread and finishes the FLAC file: the
// whole frames of the first limitBytes bytes written (of all, where fewer
// came), as EncodeFlacSamples encodes a samples file. The thread holds back
// only a frame and a byte (a partial frame, the vote's pad byte) until the
// close: false, with outputPath removed, when the ring or the writer failed
// or limitBytes is further below what was written.
bool FinishFlacRingEncoder(FlacRingEncoder& encoder, int64_t limitBytes, const char* outputPath);
