// The FLAC reader and writer over libFLAC's stream decoder and encoder, with
// the platform layer's streams under its I/O callbacks.
#include "engine/flac_capture.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <cstring>
#include <new>

#include "engine/md5_digest.h"
#include "platform/platform.h"

struct FlacReader {
  FLAC__StreamDecoder* decoder;
  PlatformFile* file;
  FlacFormat format;
  bool haveStreamInfo;
  bool keepMetadata;
  bool ended;       // the decoder has nothing more to give
  bool failed;      // a read failed or libFLAC stopped
  // Frames libFLAC gave in this decoder step, and where the one held in
  // frameBytes starts and ends: a step that gives more than one frame gave
  // frames of its own making (FillsLostFrames).
  int32_t stepFrames;
  int64_t heldFirst;
  int64_t heldEnd;
  FlacMd5Result md5;
  // The digest of the bytes given, as libFLAC digests samples (8-bit ones
  // signed), against STREAMINFO's.
  Md5Digest digest;
  uint8_t streamMd5[16];
  int64_t nextFrame;         // the first sample frame not yet accounted for
  int64_t streamEndFrame;    // where the decoded stream ended; -1 before
  int64_t pendingGapBytes;   // silence owed before frameBytes
  uint8_t* frameBytes;       // one decoded block, FLAC_MAX_BLOCK_FRAMES frames
  int32_t frameLength;
  int32_t frameAt;
  int32_t gapCount;
  FlacGap gaps[FLAC_GAP_CAPACITY];
  int32_t keptCount;
  FLAC__StreamMetadata* kept[FLAC_METADATA_CAPACITY];
};

struct FlacWriter {
  FLAC__StreamEncoder* encoder;
  PlatformFile* file;
  FlacFormat format;
  int64_t position;  // of the file, for libFLAC's tell
  int64_t framesWritten;
  bool failed;
  FLAC__int32* samples;  // FLAC_ENCODE_BLOCK_FRAMES frames, interleaved
  uint8_t carry[FLAC_MAX_CHANNELS * 4];  // the start of a frame split across calls
  int32_t carryLength;
  FLAC__StreamMetadata* seekTable;
  int32_t blockCount;
  FLAC__StreamMetadata* blocks[FLAC_METADATA_CAPACITY + 1];
};

namespace {

// ---- reading ----------------------------------------------------------------

void AddGap(FlacReader* reader, int64_t firstFrame, int64_t frameCount) {
  if (frameCount <= 0) return;
  reader->pendingGapBytes += frameCount * reader->format.blockAlign;
  if (reader->gapCount > 0) {
    FlacGap& last = reader->gaps[reader->gapCount - 1];
    // Adjacent gaps are one; with the table full, the last one grows over
    // the samples between (they then cast no vote either).
    if (last.firstFrame + last.frameCount == firstFrame || reader->gapCount == FLAC_GAP_CAPACITY) {
      last.frameCount = firstFrame + frameCount - last.firstFrame;
      return;
    }
  }
  reader->gaps[reader->gapCount++] = FlacGap{firstFrame, frameCount};
}

// libFLAC (1.4) fills frames missing between two good ones with frames of
// silence of its own, up to 5 s, written in the same decoder step as the
// good frame after them; a step otherwise gives one frame at most. So every
// frame of a step that gives more than one is a gap: the fill frames, and
// the good frame too, as libFLAC 1.4.2 builds the fill in that frame's
// buffer and then gives it as silence. A real frame of digital silence
// comes in a step of its own and is a frame like any other: what a frame
// holds never makes it a gap.
void FillsLostFrames(FlacReader* reader) {
  if (reader->heldEnd <= reader->heldFirst) return;
  AddGap(reader, reader->heldFirst, reader->heldEnd - reader->heldFirst);
  reader->frameAt = 0;
  reader->frameLength = 0;
  reader->heldFirst = 0;
  reader->heldEnd = 0;
}

template <int32_t BYTES>
void PutSamples(uint8_t* out, const FLAC__int32* const channels[], int32_t channelCount,
                int64_t from, int64_t to) {
  for (int64_t i = from; i < to; ++i) {
    for (int32_t c = 0; c < channelCount; ++c) {
      const uint32_t v = static_cast<uint32_t>(channels[c][i]);
      if constexpr (BYTES == 1) {
        *out++ = static_cast<uint8_t>(v + 128u);
      } else {
        for (int32_t b = 0; b < BYTES; ++b) *out++ = static_cast<uint8_t>(v >> (8 * b));
      }
    }
  }
}

FLAC__StreamDecoderReadStatus OnDecoderRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                            size_t* bytes, void* context) {
  FlacReader* reader = static_cast<FlacReader*>(context);
  const int32_t want = *bytes > (1u << 30) ? (1 << 30) : static_cast<int32_t>(*bytes);
  const int32_t got = PlatformRead(reader->file, buffer, want);
  *bytes = static_cast<size_t>(got);
  if (got > 0) return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  return PlatformReadFailed(reader->file) ? FLAC__STREAM_DECODER_READ_STATUS_ABORT
                                          : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderWriteStatus OnDecoderFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const channels[], void* context) {
  FlacReader* reader = static_cast<FlacReader*>(context);
  const FlacFormat& format = reader->format;
  const FLAC__FrameHeader& header = frame->header;
  const int64_t first = static_cast<int64_t>(header.number.sample_number);
  const int64_t end = first + header.blocksize;
  // The buffer is empty when a step starts (FlacRead steps only then).
  if (++reader->stepFrames > 1) FillsLostFrames(reader);
  if (end <= reader->nextFrame) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;  // seen already
  if (first > reader->nextFrame && (first - reader->nextFrame >= FLAC_MAX_JUMP_FRAMES ||
                                    (format.totalFrames > 0 && first >= format.totalFrames))) {
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;  // a damaged frame number
  }
  if (first > reader->nextFrame) {
    AddGap(reader, reader->nextFrame, first - reader->nextFrame);
    reader->nextFrame = first;
  }
  const int64_t from = reader->nextFrame - first;
  const bool usable = header.channels == static_cast<uint32_t>(format.channels) &&
                      header.bits_per_sample == static_cast<uint32_t>(format.bitsPerSample) &&
                      reader->stepFrames == 1;
  if (!usable) {
    AddGap(reader, reader->nextFrame, end - reader->nextFrame);
  } else {
    uint8_t* out = reader->frameBytes;
    switch (format.bytesPerSample) {
      case 1: PutSamples<1>(out, channels, format.channels, from, header.blocksize); break;
      case 2: PutSamples<2>(out, channels, format.channels, from, header.blocksize); break;
      case 3: PutSamples<3>(out, channels, format.channels, from, header.blocksize); break;
      default: PutSamples<4>(out, channels, format.channels, from, header.blocksize); break;
    }
    reader->frameAt = 0;
    reader->frameLength = static_cast<int32_t>((header.blocksize - from) * format.blockAlign);
    reader->heldFirst = reader->nextFrame;
    reader->heldEnd = end;
  }
  reader->nextFrame = end;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// True when a block's stated length is that of what libFLAC read into it.
// A damaged header can state less than the block holds (libFLAC then reads
// what it can and leaves the rest); the encoder writes the block from what
// it holds under the length stated, a stream its own check (and any reader)
// then fails on, so such a block is not kept.
bool HoldsItsLength(const FLAC__StreamMetadata* block) {
  uint64_t length = block->length;
  switch (block->type) {
    case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
      const FLAC__StreamMetadata_VorbisComment& comment = block->data.vorbis_comment;
      length = 8 + uint64_t{comment.vendor_string.length};
      for (uint32_t i = 0; i < comment.num_comments; ++i) length += 4 + uint64_t{comment.comments[i].length};
      break;
    }
    case FLAC__METADATA_TYPE_PICTURE: {
      const FLAC__StreamMetadata_Picture& picture = block->data.picture;
      length = 32 + std::strlen(picture.mime_type) + std::strlen(reinterpret_cast<const char*>(picture.description)) +
               uint64_t{picture.data_length};
      break;
    }
    case FLAC__METADATA_TYPE_CUESHEET: {
      const FLAC__StreamMetadata_CueSheet& sheet = block->data.cue_sheet;
      length = (FLAC__STREAM_METADATA_CUESHEET_MEDIA_CATALOG_NUMBER_LEN + FLAC__STREAM_METADATA_CUESHEET_LEAD_IN_LEN +
                FLAC__STREAM_METADATA_CUESHEET_IS_CD_LEN + FLAC__STREAM_METADATA_CUESHEET_RESERVED_LEN +
                FLAC__STREAM_METADATA_CUESHEET_NUM_TRACKS_LEN) /
               8;
      for (uint32_t t = 0; t < sheet.num_tracks; ++t) {
        length += (FLAC__STREAM_METADATA_CUESHEET_TRACK_OFFSET_LEN + FLAC__STREAM_METADATA_CUESHEET_TRACK_NUMBER_LEN +
                   FLAC__STREAM_METADATA_CUESHEET_TRACK_ISRC_LEN + FLAC__STREAM_METADATA_CUESHEET_TRACK_TYPE_LEN +
                   FLAC__STREAM_METADATA_CUESHEET_TRACK_PRE_EMPHASIS_LEN +
                   FLAC__STREAM_METADATA_CUESHEET_TRACK_RESERVED_LEN +
                   FLAC__STREAM_METADATA_CUESHEET_TRACK_NUM_INDICES_LEN) /
                      8 +
                  uint64_t{sheet.tracks[t].num_indices} *
                      ((FLAC__STREAM_METADATA_CUESHEET_INDEX_OFFSET_LEN +
                        FLAC__STREAM_METADATA_CUESHEET_INDEX_NUMBER_LEN +
                        FLAC__STREAM_METADATA_CUESHEET_INDEX_RESERVED_LEN) /
                       8);
      }
      break;
    }
    default:
      break;
  }
  return length == block->length;
}

void OnDecoderMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block,
                       void* context) {
  FlacReader* reader = static_cast<FlacReader*>(context);
  if (block->type == FLAC__METADATA_TYPE_STREAMINFO) {
    const FLAC__StreamMetadata_StreamInfo& info = block->data.stream_info;
    FlacFormat& format = reader->format;
    format.channels = static_cast<int32_t>(info.channels);
    format.sampleRate = static_cast<int32_t>(info.sample_rate);
    format.bitsPerSample = static_cast<int32_t>(info.bits_per_sample);
    format.bytesPerSample = (format.bitsPerSample + 7) / 8;
    format.blockAlign = format.channels * format.bytesPerSample;
    format.totalFrames = static_cast<int64_t>(info.total_samples);
    format.hasMd5 = false;
    for (uint8_t byte : info.md5sum) format.hasMd5 = format.hasMd5 || byte != 0;
    std::memcpy(reader->streamMd5, info.md5sum, sizeof reader->streamMd5);
    reader->haveStreamInfo = true;
    return;
  }
  if (!reader->keepMetadata || block->type == FLAC__METADATA_TYPE_SEEKTABLE ||
      reader->keptCount == FLAC_METADATA_CAPACITY || !HoldsItsLength(block)) {
    return;
  }
  FLAC__StreamMetadata* copy = FLAC__metadata_object_clone(block);
  if (copy != nullptr) reader->kept[reader->keptCount++] = copy;
}

void OnDecoderError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {
  // A frame that fails shows as the gap before the next good one.
}

// One decoder step: a frame into the buffer, gaps, or the end.
void DecodeStep(FlacReader* reader) {
  FLAC__StreamDecoder* decoder = reader->decoder;
  reader->stepFrames = 0;
  reader->heldFirst = 0;
  reader->heldEnd = 0;
  const bool stepped = FLAC__stream_decoder_process_single(decoder);
  const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder);
  // libFLAC reports a step that a failed read aborted (while it looked for
  // a frame's sync code) as done: the state tells.
  const bool going = state == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC || state == FLAC__STREAM_DECODER_READ_FRAME;
  if (stepped && going) return;
  reader->ended = true;
  reader->failed = !stepped || state != FLAC__STREAM_DECODER_END_OF_STREAM;
  if (reader->failed) return;
  reader->streamEndFrame = reader->nextFrame;
  AddGap(reader, reader->nextFrame, reader->format.totalFrames - reader->nextFrame);
  if (reader->format.totalFrames > reader->nextFrame) reader->nextFrame = reader->format.totalFrames;
}

// Digests bytes of the WAV data as given. libFLAC digests a sample in the
// same bytes, but an 8-bit one signed: without the WAV data's offset of 128.
void DigestGiven(FlacReader* reader, const uint8_t* bytes, int32_t count) {
  if (!reader->format.hasMd5) return;
  if (reader->format.bytesPerSample != 1) {
    Md5Add(&reader->digest, bytes, count);
    return;
  }
  uint8_t signedBytes[256];
  for (int32_t at = 0; at < count; at += static_cast<int32_t>(sizeof signedBytes)) {
    const int32_t n = count - at < static_cast<int32_t>(sizeof signedBytes) ? count - at
                                                                              : static_cast<int32_t>(sizeof signedBytes);
    for (int32_t i = 0; i < n; ++i) signedBytes[i] = static_cast<uint8_t>(bytes[at + i] ^ 0x80u);
    Md5Add(&reader->digest, signedBytes, n);
  }
}

// Every byte of the audio given: the verdict on what was given, gaps
// included. (libFLAC's own check digests every frame it decodes, a frame
// that repeats an earlier one too, which the audio given leaves out.)
void DecideMd5(FlacReader* reader) {
  if (reader->failed || reader->md5 != FLAC_MD5_UNCHECKED) return;
  if (!reader->format.hasMd5) {
    reader->md5 = FLAC_MD5_ABSENT;
    return;
  }
  uint8_t digest[16];
  Md5Finish(&reader->digest, digest);
  reader->md5 = std::memcmp(digest, reader->streamMd5, sizeof digest) == 0 ? FLAC_MD5_MATCHED : FLAC_MD5_MISMATCHED;
}

// True when the file starts as a FLAC stream does: "fLaC", or an ID3v2 tag
// (which libFLAC skips). Rewinds it.
bool LooksLikeFlac(PlatformFile* file, bool* readFailed) {
  uint8_t magic[4] = {};
  const int32_t got = PlatformRead(file, magic, 4);
  *readFailed = PlatformReadFailed(file) || !PlatformSeek(file, 0);
  return got == 4 && (std::memcmp(magic, "fLaC", 4) == 0 || std::memcmp(magic, "ID3", 3) == 0);
}

FlacReader* FailOpen(FlacReader* reader, FlacOpenStatus* status, FlacOpenStatus why) {
  *status = why;
  FlacCloseRead(reader);
  return nullptr;
}

// ---- writing ----------------------------------------------------------------

FLAC__StreamEncoderWriteStatus OnEncoderWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                              size_t bytes, uint32_t, uint32_t, void* context) {
  FlacWriter* writer = static_cast<FlacWriter*>(context);
  while (bytes > 0) {
    const int32_t piece = bytes > (1u << 30) ? (1 << 30) : static_cast<int32_t>(bytes);
    if (!PlatformWrite(writer->file, buffer, piece)) {
      writer->failed = true;
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    writer->position += piece;
    buffer += piece;
    bytes -= static_cast<size_t>(piece);
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus OnEncoderSeek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                            void* context) {
  FlacWriter* writer = static_cast<FlacWriter*>(context);
  if (!PlatformSeek(writer->file, static_cast<int64_t>(offset))) {
    return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  }
  writer->position = static_cast<int64_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus OnEncoderTell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                            void* context) {
  *offset = static_cast<FLAC__uint64>(static_cast<FlacWriter*>(context)->position);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

int32_t TakeSample(const uint8_t* at, int32_t bytes) {
  uint32_t v = 0;
  for (int32_t b = 0; b < bytes; ++b) v |= static_cast<uint32_t>(at[b]) << (8 * b);
  if (bytes == 1) return static_cast<int32_t>(v) - 128;
  const int32_t unused = 32 - 8 * bytes;  // sign-extend from the top byte given
  return static_cast<int32_t>(v << unused) >> unused;
}

// Encodes frameCount whole frames from bytes (at most FLAC_ENCODE_BLOCK_FRAMES).
bool EncodeFrames(FlacWriter* writer, const uint8_t* bytes, int32_t frameCount) {
  const int32_t width = writer->format.bytesPerSample;
  const int32_t sampleCount = frameCount * writer->format.channels;
  FLAC__int32* samples = writer->samples;
  if (width == 2) {
    for (int32_t i = 0; i < sampleCount; ++i, bytes += 2) {
      samples[i] = static_cast<int16_t>(bytes[0] | bytes[1] << 8);
    }
  } else {
    for (int32_t i = 0; i < sampleCount; ++i, bytes += width) samples[i] = TakeSample(bytes, width);
  }
  if (!FLAC__stream_encoder_process_interleaved(writer->encoder, samples,
                                                static_cast<uint32_t>(frameCount))) {
    writer->failed = true;
    return false;
  }
  writer->framesWritten += frameCount;
  return true;
}

void FreeWriter(FlacWriter* writer) {
  if (writer->encoder != nullptr) FLAC__stream_encoder_delete(writer->encoder);
  for (int32_t i = 0; i < writer->blockCount; ++i) FLAC__metadata_object_delete(writer->blocks[i]);
  delete[] writer->samples;
  delete writer;
}

}  // namespace

// ---- the reader -------------------------------------------------------------

FlacReader* FlacOpenRead(const char* path, bool keepMetadata, FlacOpenStatus* status) {
  PlatformFile* file = PlatformOpenRead(path);
  if (file == nullptr) {
    // Something that is there but is not a file (a folder, a pipe) holds no
    // FLAC stream; it is never opened, so never waited on.
    const PlatformPathKind kind = PlatformKindOf(path);
    *status = kind == PATH_FOLDER || kind == PATH_OTHER ? FLAC_OPEN_NOT_FLAC : FLAC_OPEN_CANNOT_READ;
    return nullptr;
  }
  FlacReader* reader = new (std::nothrow) FlacReader{};
  if (reader == nullptr) {
    PlatformClose(file);
    *status = FLAC_OPEN_FAILED;
    return nullptr;
  }
  reader->file = file;
  reader->keepMetadata = keepMetadata;
  reader->md5 = FLAC_MD5_UNCHECKED;
  reader->streamEndFrame = -1;
  bool readFailed = false;
  if (!LooksLikeFlac(file, &readFailed)) {
    return FailOpen(reader, status, readFailed ? FLAC_OPEN_CANNOT_READ : FLAC_OPEN_NOT_FLAC);
  }
  reader->decoder = FLAC__stream_decoder_new();
  FLAC__StreamDecoder* decoder = reader->decoder;
  if (decoder == nullptr) return FailOpen(reader, status, FLAC_OPEN_FAILED);
  if (keepMetadata) FLAC__stream_decoder_set_metadata_respond_all(decoder);
  // No seek, tell or length callbacks: the audio is read once, in order.
  if (FLAC__stream_decoder_init_stream(decoder, OnDecoderRead, nullptr, nullptr, nullptr, nullptr,
                                       OnDecoderFrame, OnDecoderMetadata, OnDecoderError,
                                       reader) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return FailOpen(reader, status, FLAC_OPEN_FAILED);
  }
  const bool read = FLAC__stream_decoder_process_until_end_of_metadata(decoder);
  if (PlatformReadFailed(file)) return FailOpen(reader, status, FLAC_OPEN_CANNOT_READ);
  if (!read || !reader->haveStreamInfo) return FailOpen(reader, status, FLAC_OPEN_NOT_FLAC);
  const FlacFormat& format = reader->format;
  const int32_t bits = format.bitsPerSample;
  if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || format.channels < 1 ||
      format.channels > FLAC_MAX_CHANNELS) {
    return FailOpen(reader, status, FLAC_OPEN_UNSUPPORTED);
  }
  reader->frameBytes =
      new (std::nothrow) uint8_t[static_cast<size_t>(FLAC_MAX_BLOCK_FRAMES) * format.blockAlign];
  if (reader->frameBytes == nullptr) return FailOpen(reader, status, FLAC_OPEN_FAILED);
  Md5Start(&reader->digest);
  *status = FLAC_OPEN_OK;
  return reader;
}

const FlacFormat& FlacReaderFormat(const FlacReader* reader) { return reader->format; }

int32_t FlacRead(FlacReader* reader, uint8_t* buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const int32_t room = count - done;
    if (reader->pendingGapBytes > 0) {
      const int32_t fill =
          reader->pendingGapBytes < room ? static_cast<int32_t>(reader->pendingGapBytes) : room;
      std::memset(buffer + done, reader->format.bitsPerSample == 8 ? 0x80 : 0, static_cast<size_t>(fill));
      DigestGiven(reader, buffer + done, fill);
      reader->pendingGapBytes -= fill;
      done += fill;
    } else if (reader->frameAt < reader->frameLength) {
      const int32_t left = reader->frameLength - reader->frameAt;
      const int32_t take = left < room ? left : room;
      std::memcpy(buffer + done, reader->frameBytes + reader->frameAt, static_cast<size_t>(take));
      DigestGiven(reader, buffer + done, take);
      reader->frameAt += take;
      done += take;
    } else if (reader->ended) {
      DecideMd5(reader);
      break;
    } else {
      DecodeStep(reader);
    }
  }
  return done;
}

bool FlacReadFailed(const FlacReader* reader) { return reader->failed; }

int64_t FlacStreamEndFrame(const FlacReader* reader) { return reader->streamEndFrame; }

int32_t FlacGapCount(const FlacReader* reader) { return reader->gapCount; }

const FlacGap* FlacGaps(const FlacReader* reader) { return reader->gaps; }

FlacMd5Result FlacReaderMd5(const FlacReader* reader) { return reader->md5; }

void FlacCloseRead(FlacReader* reader) {
  if (reader == nullptr) return;
  if (reader->decoder != nullptr) FLAC__stream_decoder_delete(reader->decoder);
  if (reader->file != nullptr) PlatformClose(reader->file);
  for (int32_t i = 0; i < reader->keptCount; ++i) FLAC__metadata_object_delete(reader->kept[i]);
  delete[] reader->frameBytes;
  delete reader;
}

// ---- the writer -------------------------------------------------------------

FlacWriter* FlacOpenWrite(const char* path, const FlacReader* like, int64_t totalFrames) {
  FlacWriter* writer = new (std::nothrow) FlacWriter{};
  if (writer == nullptr) return nullptr;
  const FlacFormat& format = like->format;
  writer->format = format;
  writer->samples =
      new (std::nothrow) FLAC__int32[static_cast<size_t>(FLAC_ENCODE_BLOCK_FRAMES) * format.channels];
  writer->encoder = FLAC__stream_encoder_new();
  if (writer->samples == nullptr || writer->encoder == nullptr) {
    FreeWriter(writer);
    return nullptr;
  }
  // The seek table first, then like's blocks in its order. The encoder marks
  // the last block, so it gets copies.
  if (totalFrames > 0 && format.sampleRate > 0) {
    FLAC__StreamMetadata* table = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
    if (table == nullptr ||
        !FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
            table, static_cast<uint32_t>(format.sampleRate) * FLAC_SEEK_POINT_SECONDS,
            static_cast<FLAC__uint64>(totalFrames)) ||
        !FLAC__metadata_object_seektable_template_sort(table, true)) {
      if (table != nullptr) FLAC__metadata_object_delete(table);
      FreeWriter(writer);
      return nullptr;
    }
    writer->seekTable = table;
    writer->blocks[writer->blockCount++] = table;
  }
  for (int32_t i = 0; i < like->keptCount; ++i) {
    FLAC__StreamMetadata* copy = FLAC__metadata_object_clone(like->kept[i]);
    if (copy == nullptr) {
      FreeWriter(writer);
      return nullptr;
    }
    writer->blocks[writer->blockCount++] = copy;
  }
  FLAC__StreamEncoder* encoder = writer->encoder;
  bool set = FLAC__stream_encoder_set_verify(encoder, true) &&
             FLAC__stream_encoder_set_channels(encoder, static_cast<uint32_t>(format.channels)) &&
             FLAC__stream_encoder_set_bits_per_sample(encoder, static_cast<uint32_t>(format.bitsPerSample)) &&
             FLAC__stream_encoder_set_sample_rate(encoder, static_cast<uint32_t>(format.sampleRate)) &&
             FLAC__stream_encoder_set_compression_level(encoder, FLAC_COMPRESSION_LEVEL) &&
             // The streamable subset stops at 24 bits per sample.
             FLAC__stream_encoder_set_streamable_subset(encoder, format.bitsPerSample <= 24) &&
             FLAC__stream_encoder_set_total_samples_estimate(encoder,
                                                             static_cast<FLAC__uint64>(totalFrames > 0 ? totalFrames : 0)) &&
             FLAC__stream_encoder_set_metadata(encoder, writer->blockCount > 0 ? writer->blocks : nullptr,
                                               static_cast<uint32_t>(writer->blockCount));
  writer->file = set ? PlatformOpenWrite(path) : nullptr;
  if (writer->file == nullptr) {
    FreeWriter(writer);
    return nullptr;
  }
  if (FLAC__stream_encoder_init_stream(encoder, OnEncoderWrite, OnEncoderSeek, OnEncoderTell, nullptr,
                                       writer) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    PlatformClose(writer->file);
    FreeWriter(writer);
    return nullptr;
  }
  return writer;
}

bool FlacWrite(FlacWriter* writer, const uint8_t* bytes, int32_t count) {
  const int32_t align = writer->format.blockAlign;
  if (writer->failed) return false;
  if (writer->carryLength > 0) {
    const int32_t need = align - writer->carryLength;
    const int32_t take = count < need ? count : need;
    std::memcpy(writer->carry + writer->carryLength, bytes, static_cast<size_t>(take));
    writer->carryLength += take;
    bytes += take;
    count -= take;
    if (writer->carryLength < align) return true;
    writer->carryLength = 0;
    if (!EncodeFrames(writer, writer->carry, 1)) return false;
  }
  while (count >= align) {
    const int32_t whole = count / align;
    const int32_t frames = whole < FLAC_ENCODE_BLOCK_FRAMES ? whole : FLAC_ENCODE_BLOCK_FRAMES;
    if (!EncodeFrames(writer, bytes, frames)) return false;
    bytes += frames * align;
    count -= frames * align;
  }
  std::memcpy(writer->carry, bytes, static_cast<size_t>(count));
  writer->carryLength = count;
  return true;
}

bool FlacCloseWrite(FlacWriter* writer) {
  bool clean = !writer->failed && writer->carryLength == 0;
  // Points laid out past the frames written point nowhere: make them
  // placeholders, which sort to the end of the table.
  if (writer->seekTable != nullptr) {
    FLAC__StreamMetadata_SeekTable& table = writer->seekTable->data.seek_table;
    for (uint32_t i = 0; i < table.num_points; ++i) {
      FLAC__StreamMetadata_SeekPoint& point = table.points[i];
      if (point.sample_number != FLAC__STREAM_METADATA_SEEKPOINT_PLACEHOLDER &&
          point.sample_number >= static_cast<FLAC__uint64>(writer->framesWritten)) {
        point.sample_number = FLAC__STREAM_METADATA_SEEKPOINT_PLACEHOLDER;
        point.stream_offset = 0;
        point.frame_samples = 0;
      }
    }
  }
  clean = FLAC__stream_encoder_finish(writer->encoder) && clean;
  clean = PlatformClose(writer->file) && clean && !writer->failed;
  FreeWriter(writer);
  return clean;
}
