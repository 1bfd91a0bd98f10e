#include "engine/flac_set.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace {

// One piece buffer per decoder thread, the calling thread's first; the
// encoder uses that one too, after the decoders are done.
alignas(64) uint8_t Pieces[MAX_SOURCES][FLAC_SET_PIECE_BYTES];

struct DecodeJob {
  FlacSet* set;
  FlacReader* readerA;
  const char* const* capturePaths;
  const char* const* samplePaths;
  int32_t count;
  std::atomic<int32_t> next;     // the next capture a thread takes
  std::atomic<bool> abandoned;  // a samples file failed: the others stop
};

// Where a capture's decoded bytes go: room for the next ones (0: no more)
// and what is kept of them (false: they could not be kept).
struct DecodeSink {
  int32_t (*room)(uint8_t** at, void* context);
  bool (*keep)(const uint8_t* bytes, int32_t count, const FlacReader* reader, void* context);
  void* context;
};

// Decodes reader's audio into sink, no further than limit bytes, and fills
// what capture records of it (format set before): as a samples file or a
// ring holds it, the stream's end, its gaps, its MD5 verdict. writeFailed
// where the sink failed.
void DecodeThrough(FlacReader* reader, int64_t limit, FlacCapture& capture, const DecodeSink& sink,
                   const std::atomic<bool>* abandoned) {
  const int64_t align = capture.format.blockAlign;
  while (abandoned == nullptr || !abandoned->load(std::memory_order_relaxed)) {
    uint8_t* piece = nullptr;
    const int32_t room = sink.room(&piece, sink.context);
    if (room <= 0) break;
    const int32_t got = FlacRead(reader, piece, room);
    // The frames missing at the end are a gap without a vote: their
    // silence is not kept.
    const int64_t end = FlacStreamEndFrame(reader);
    const int64_t wanted = end >= 0 && end * align < limit ? end * align : limit;
    int64_t keep = got;
    if (capture.bytes + keep > wanted) keep = wanted > capture.bytes ? wanted - capture.bytes : 0;
    if (!sink.keep(piece, static_cast<int32_t>(keep), reader, sink.context)) {
      capture.writeFailed = true;
      break;
    }
    capture.bytes += keep;
    if (got < room) break;
    if (keep < got && wanted == limit) break;
    // Read on through a gap at the end that is not too long, for the MD5
    // verdict; a count of frames far past the stream's says nothing.
    if (end >= 0 && capture.format.totalFrames - end > FLAC_MAX_JUMP_FRAMES) break;
  }
  const int64_t end = FlacStreamEndFrame(reader);
  capture.declaredBytes = capture.bytes;
  if (end >= 0 && capture.format.totalFrames > end) capture.declaredBytes = capture.format.totalFrames * align;
  capture.readFailed = FlacReadFailed(reader);
  capture.md5 = FlacReaderMd5(reader);
  capture.gapCount = FlacGapCount(reader);
  std::memcpy(capture.gaps, FlacGaps(reader), sizeof(FlacGap) * static_cast<size_t>(capture.gapCount));
}

// A samples file as a sink: the thread's piece, written whole.
struct FileSink {
  PlatformFile* out;
  uint8_t* piece;
};

int32_t FileRoom(uint8_t** at, void* context) {
  *at = static_cast<FileSink*>(context)->piece;
  return FLAC_SET_PIECE_BYTES;
}

bool FileKeep(const uint8_t* bytes, int32_t count, const FlacReader*, void* context) {
  return count <= 0 || PlatformWrite(static_cast<FileSink*>(context)->out, bytes, count);
}

// Decodes capture k into its samples file through piece.
void DecodeCapture(DecodeJob& job, int32_t k, uint8_t* piece) {
  FlacCapture& capture = job.set->captures[k];
  capture = FlacCapture{};
  capture.md5 = FLAC_MD5_UNCHECKED;
  PlatformFile* out = PlatformOpenWrite(job.samplePaths[k]);
  FlacReader* reader = k == 0 ? job.readerA : nullptr;
  if (k == 0) {
    capture.status = FLAC_OPEN_OK;
  } else if (out != nullptr) {
    reader = FlacOpenRead(job.capturePaths[k], false, &capture.status);
  }
  if (out == nullptr) {
    capture.status = FLAC_OPEN_OK;  // a FLAC file or not, it is not read
    capture.writeFailed = true;
    job.abandoned.store(true);
    return;
  }
  if (reader != nullptr) {
    capture.format = FlacReaderFormat(reader);
    FileSink file{out, piece};
    DecodeThrough(reader, FlacCaptureLimit(FlacReaderFormat(job.readerA), capture.format, k), capture,
                  DecodeSink{FileRoom, FileKeep, &file}, &job.abandoned);
    if (k != 0) FlacCloseRead(reader);
  }
  if (!PlatformClose(out)) capture.writeFailed = true;
  if (capture.writeFailed) job.abandoned.store(true);
}

void DecodeCaptures(DecodeJob& job, int32_t slot) {
  for (;;) {
    const int32_t k = job.next.fetch_add(1);
    if (k >= job.count) return;
    DecodeCapture(job, k, Pieces[slot]);
  }
}

}  // namespace

void DecodeFlacSet(FlacSet& set, FlacReader* readerA, const char* const* capturePaths,
                   const char* const* samplePaths, int32_t count) {
  DecodeJob job{&set, readerA, capturePaths, samplePaths, count, {0}, {false}};
  set.count = count;
  const uint32_t hardware = std::thread::hardware_concurrency();
  int32_t threads = hardware > 0 ? static_cast<int32_t>(hardware < MAX_SOURCES ? hardware : MAX_SOURCES) : 1;
  if (threads > count) threads = count;
  std::thread helpers[MAX_SOURCES];
  int32_t started = 0;
  for (int32_t slot = 1; slot < threads; ++slot) {
    try {
      helpers[started] = std::thread(DecodeCaptures, std::ref(job), slot);
      ++started;
    } catch (const std::system_error&) {
      break;  // fewer threads: the ones there take the rest
    }
  }
  DecodeCaptures(job, 0);
  for (int32_t i = 0; i < started; ++i) helpers[i].join();
}

int64_t FlacCaptureLimit(const FlacFormat& a, const FlacFormat& format, int32_t k) {
  // A capture other than a is worth no more than a's frames and the room
  // its shifts may take.
  if (k == 0 || a.totalFrames <= 0) return INT64_MAX;
  return (a.totalFrames + FLAC_SET_SLACK_FRAMES) * format.blockAlign;
}

bool ExpectFlacCapture(FlacCapture& capture, const FlacFormat& a, const FlacFormat& format, int32_t k) {
  capture.format = format;
  capture.md5 = FLAC_MD5_UNCHECKED;
  capture.gapCount = 0;
  capture.segmentCount = 0;
  if (format.totalFrames <= 0) return false;
  const int64_t stated = format.totalFrames * format.blockAlign;
  const int64_t limit = FlacCaptureLimit(a, format, k);
  capture.bytes = stated < limit ? stated : limit;
  capture.declaredBytes = capture.bytes;
  return true;
}

bool FlacCaptureAsExpected(const FlacCapture& decoded, const FlacCapture& expected) {
  return decoded.bytes == expected.bytes && decoded.declaredBytes == expected.declaredBytes;
}

namespace {

// A ring as a decoder's sink: its room, committed with the gaps so far.
int32_t RingRoom(uint8_t** at, void* context) {
  return DecodeRingSpace(*static_cast<DecodeRing*>(context), FLAC_SET_PIECE_BYTES, at);
}

bool RingKeep(const uint8_t*, int32_t count, const FlacReader* reader, void* context) {
  DecodeRingCommit(*static_cast<DecodeRing*>(context), count, FlacGaps(reader), FlacGapCount(reader));
  return true;
}

void DecodeIntoRing(FlacStream* stream, int32_t k, FlacReader* reader) {
  FlacCapture& capture = stream->decoded[k];
  DecodeRing& ring = stream->rings[k];
  DecodeThrough(reader, stream->limits[k], capture, DecodeSink{RingRoom, RingKeep, &ring}, nullptr);
  DecodeRingFinish(ring, capture.readFailed);
}

int32_t ReadFlacStream(int64_t offset, uint8_t* buffer, int32_t count, void* context) {
  return DecodeRingRead(*static_cast<DecodeRing*>(context), offset, buffer, count);
}

}  // namespace

namespace {

// A caller's piece as a decoder's sink, each piece handed to take.
struct TakeSink {
  uint8_t* piece;
  int32_t pieceBytes;
  void (*take)(const uint8_t* bytes, int32_t count, void* context);
  void* context;
};

int32_t TakeRoom(uint8_t** at, void* context) {
  const TakeSink& sink = *static_cast<TakeSink*>(context);
  *at = sink.piece;
  return sink.pieceBytes;
}

bool TakeKeep(const uint8_t* bytes, int32_t count, const FlacReader*, void* context) {
  const TakeSink& sink = *static_cast<TakeSink*>(context);
  if (count > 0) sink.take(bytes, count, sink.context);
  return true;
}

}  // namespace

bool DecodeFlacCaptureSamples(const char* path, const char* pathA, int32_t k, uint8_t* piece, int32_t pieceBytes,
                              void (*take)(const uint8_t* bytes, int32_t count, void* context), void* context) {
  FlacOpenStatus status = FLAC_OPEN_FAILED;
  FlacReader* readerA = FlacOpenRead(pathA, false, &status);
  if (readerA == nullptr) return false;
  const FlacFormat a = FlacReaderFormat(readerA);
  FlacCloseRead(readerA);
  FlacReader* reader = FlacOpenRead(path, false, &status);
  if (reader == nullptr) return false;
  static FlacCapture capture;
  capture = FlacCapture{};
  capture.format = FlacReaderFormat(reader);
  TakeSink sink{piece, pieceBytes, take, context};
  DecodeThrough(reader, FlacCaptureLimit(a, capture.format, k), capture, DecodeSink{TakeRoom, TakeKeep, &sink},
                nullptr);
  FlacCloseRead(reader);
  return !capture.readFailed;
}

bool OpenFlacStream(FlacStream& stream, FlacSet& set, FlacReader* readerA, const char* const* capturePaths,
                    int32_t count) {
  stream.count = count;
  set.count = count;
  const FlacFormat& a = FlacReaderFormat(readerA);
  bool stated = true;
  for (int32_t k = 0; k < count; ++k) {
    FlacCapture& capture = set.captures[k];
    capture = FlacCapture{};
    capture.md5 = FLAC_MD5_UNCHECKED;
    stream.ringOpen[k] = false;
    stream.running[k] = false;
    stream.readers[k] = k == 0 ? readerA : FlacOpenRead(capturePaths[k], false, &capture.status);
    if (stream.readers[k] == nullptr) continue;
    const FlacFormat& format = FlacReaderFormat(stream.readers[k]);
    stated = ExpectFlacCapture(capture, a, format, k) && stated;
    stream.limits[k] = FlacCaptureLimit(a, format, k);
    stream.decoded[k] = FlacCapture{};
    stream.decoded[k].format = format;
    stream.decoded[k].md5 = FLAC_MD5_UNCHECKED;
  }
  if (stated) return true;
  for (int32_t k = 1; k < count; ++k) {
    if (stream.readers[k] != nullptr) FlacCloseRead(stream.readers[k]);
    stream.readers[k] = nullptr;
  }
  return false;
}

bool StartFlacStream(FlacStream& stream, int64_t capacity, int64_t behind) {
  for (int32_t k = 0; k < stream.count; ++k) {
    if (stream.readers[k] == nullptr) continue;
    if (!DecodeRingOpen(stream.rings[k], capacity, behind)) return false;
    stream.ringOpen[k] = true;
    try {
      stream.threads[k] = std::thread(DecodeIntoRing, &stream, k, stream.readers[k]);
    } catch (const std::system_error&) {
      return false;
    }
    stream.running[k] = true;
  }
  return true;
}

PlatformByteSource FlacStreamSource(FlacStream& stream, int32_t k, const char* path) {
  return PlatformByteSource{ReadFlacStream, &stream.rings[k], path};
}

DecodeRingState WaitFlacStream(FlacStream& stream, int32_t k, int64_t through, FlacCapture& capture) {
  const DecodeRingState state = DecodeRingWait(stream.rings[k], through, capture.gaps, capture.gapCount);
  capture.gapCount = state.gapCount;
  return state;
}

void EndFlacStream(FlacStream& stream, int32_t firstStopped) {
  for (int32_t k = 0; k < stream.count; ++k) {
    if (stream.ringOpen[k]) DecodeRingStop(stream.rings[k], k < firstStopped);
  }
  for (int32_t k = 0; k < stream.count; ++k) {
    if (stream.running[k]) stream.threads[k].join();
    stream.running[k] = false;
    if (k > 0 && stream.readers[k] != nullptr) FlacCloseRead(stream.readers[k]);
    stream.readers[k] = nullptr;
    if (stream.ringOpen[k]) DecodeRingClose(stream.rings[k]);
    stream.ringOpen[k] = false;
  }
}

WavLayout FlacSamplesLayout(const FlacCapture& capture) {
  WavLayout layout{};
  layout.ds64At = NO_DS64;
  if (capture.status != FLAC_OPEN_OK) return layout;
  const FlacFormat& format = capture.format;
  layout.dataSize = capture.declaredBytes > capture.bytes ? capture.declaredBytes : capture.bytes;
  layout.statedSize = layout.dataSize;
  layout.heldBytes = capture.bytes;
  layout.fileSize = capture.bytes;
  layout.chunked = true;
  layout.hasFormat = true;
  layout.channels = format.channels;
  layout.sampleRate = format.sampleRate;
  layout.blockAlign = format.blockAlign;
  layout.bitsPerSample = format.bitsPerSample;
  return layout;
}

SourceMap FlacVoteSegments(FlacCapture& capture, int64_t startShift, const SourceMap* shiftMap,
                           FrameStretches suspects) {
  const FrameStretches tables[] = {{capture.gaps, capture.gapCount}, suspects};
  capture.segmentCount = NoVoteSegments(tables, 2, capture.format.blockAlign, CaptureTiming{startShift, shiftMap},
                                        capture.segments, FLAC_SEGMENT_CAPACITY);
  return SourceMap{capture.segments, capture.segmentCount};
}

bool EncodeFlacSamples(const char* samplesPath, int64_t limitBytes, const FlacReader* like, const char* outputPath) {
  PlatformFile* samples = PlatformOpenRead(samplesPath);
  if (samples == nullptr) return false;
  const int64_t size = PlatformFileSize(samples);
  if (size < 0 || !PlatformSeek(samples, 0)) {
    PlatformClose(samples);
    return false;
  }
  const int64_t frames = (size < limitBytes ? size : limitBytes) / FlacReaderFormat(like).blockAlign;
  FlacWriter* writer = FlacOpenWrite(outputPath, like, frames);
  if (writer == nullptr) {
    PlatformClose(samples);
    PlatformRemoveFile(outputPath);
    return false;
  }
  int64_t left = frames * FlacReaderFormat(like).blockAlign;
  bool written = true;
  uint8_t* piece = Pieces[0];
  while (left > 0 && written) {
    const int32_t want = left < FLAC_SET_PIECE_BYTES ? static_cast<int32_t>(left) : FLAC_SET_PIECE_BYTES;
    const int32_t got = PlatformRead(samples, piece, want);
    written = got == want && FlacWrite(writer, piece, got);
    left -= got;
  }
  PlatformClose(samples);
  written = FlacCloseWrite(writer) && written;

  if (!written) PlatformRemoveFile(outputPath);
  return written;
}

namespace {

// The encoder thread's piece: what it takes from the ring at a time, after
// the bytes it holds back from the last take.
alignas(64) uint8_t EncodePiece[FLAC_SET_PIECE_BYTES];

// Takes the ring's bytes until its writer closes it, giving the writer all
// but the last blockAlign + 1: those may be a partial frame or the vote's
// pad byte, which only the limit set at the close tells apart from samples.
void EncodeFromRing(FlacRingEncoder* encoder) {
  const int32_t hold = encoder->blockAlign + 1;
  int32_t held = 0;
  for (;;) {
    const int32_t got = PlatformRingTake(encoder->ring, EncodePiece + held, FLAC_SET_PIECE_BYTES - held);
    if (got == 0) break;
    encoder->taken += got;
    held += got;
    const int32_t give = encoder->failed ? held : held > hold ? held - hold : 0;
    if (!encoder->failed && give > 0 && !FlacWrite(encoder->writer, EncodePiece, give)) encoder->failed = true;
    encoder->encoded += give;
    held -= give;
    std::memmove(EncodePiece, EncodePiece + give, static_cast<size_t>(held));
  }
  // The ring is closed: limitBytes was set before.
  const int64_t limit = encoder->taken < encoder->limitBytes ? encoder->taken : encoder->limitBytes;
  const int64_t end = limit / encoder->blockAlign * encoder->blockAlign;
  if (end < encoder->encoded) {
    encoder->failed = true;
  } else if (!encoder->failed && end > encoder->encoded &&
             !FlacWrite(encoder->writer, EncodePiece, static_cast<int32_t>(end - encoder->encoded))) {
    encoder->failed = true;
  }
  PlatformRingRelease(encoder->ring);
}

}  // namespace

bool StartFlacRingEncoder(FlacRingEncoder& encoder, const FlacReader* like, const char* outputPath,
                          int64_t expectedFrames) {
  encoder.ring = nullptr;
  encoder.writer = nullptr;
  encoder.blockAlign = FlacReaderFormat(like).blockAlign;
  encoder.limitBytes = 0;
  encoder.taken = 0;
  encoder.encoded = 0;
  encoder.failed = false;
  encoder.ring = PlatformOpenRing();
  if (encoder.ring == nullptr) return false;
  encoder.writer = FlacOpenWrite(outputPath, like, expectedFrames);
  if (encoder.writer != nullptr) {
    try {
      encoder.thread = std::thread(EncodeFromRing, &encoder);
      return true;
    } catch (const std::system_error&) {
      FlacCloseWrite(encoder.writer);
    }
  }
  PlatformRemoveFile(outputPath);
  PlatformClose(encoder.ring);
  PlatformRingRelease(encoder.ring);
  return false;
}

bool FinishFlacRingEncoder(FlacRingEncoder& encoder, int64_t limitBytes, const char* outputPath) {
  encoder.limitBytes = limitBytes;
  const bool fed = PlatformClose(encoder.ring);
  encoder.thread.join();
  const bool written = FlacCloseWrite(encoder.writer) && fed && !encoder.failed;
  if (!written) PlatformRemoveFile(outputPath);
  return written;
}
