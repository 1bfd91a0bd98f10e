/*
 * Builds repeatable FLAC test files and the bytes to check them against. Samples from Signal go
 * through WriteFlac into a file and through WavData into the bytes a lossless decode gives back,
 * so a test can compare the two. AudioStart finds where the metadata ends, which lets a test
 * damage audio and leave the headers whole.
 */
#include "flac_fixture.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include "platform/platform.h"

namespace flac_fixture {

std::vector<int32_t> Signal(int64_t frames, int32_t channels, int32_t bits, uint32_t seed) {
  std::vector<int32_t> samples(static_cast<size_t>(frames * channels));
  const int32_t limit = (1 << (bits - 1)) - 1;
  uint32_t state = seed * 2654435761u + 1;
  std::vector<int32_t> walk(static_cast<size_t>(channels), 0);
  for (size_t i = 0; i < samples.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    int32_t& value = walk[i % static_cast<size_t>(channels)];
    // The top byte of state gives a step from -128 to 127, so neighbouring samples stay close.
    value += static_cast<int32_t>(state >> 24) - 128;
    if (value > limit) value = limit;
    if (value < -limit) value = -limit;
    // Only the stored 8-bit sample is halved, to within -63 to 63; the walk goes on from the full
    // value.
    samples[i] = bits == 8 ? value / 2 : value;
  }
  return samples;
}

size_t AudioStart(const workspace_fixture::Bytes& file) {
  size_t at = 4;
  for (;;) {
    const bool last = (file[at] & 0x80) != 0;
    // The 24-bit big-endian length leaves out the 4-byte header: a 34-byte STREAMINFO at 4 leads
    // to 42.
    at += 4 + (static_cast<size_t>(file[at + 1]) << 16 | static_cast<size_t>(file[at + 2]) << 8 | file[at + 3]);
    if (last) return at;
  }
}

workspace_fixture::Bytes WavData(const std::vector<int32_t>& samples, int32_t bits) {
  workspace_fixture::Bytes bytes;
  const int32_t width = bits / 8;
  for (const int32_t sample : samples) {
    // 8-bit WAV data is unsigned, so -128 becomes 0; wider samples keep their two's complement
    // bits, -2 at 16 bits going out as FE FF.
    const uint32_t value = bits == 8 ? static_cast<uint32_t>(sample + 128) : static_cast<uint32_t>(sample);
    for (int32_t b = 0; b < width; ++b) bytes.push_back(static_cast<uint8_t>(value >> (8 * b)));
  }
  return bytes;
}

bool WriteFlac(const std::string& path, const std::vector<int32_t>& samples, const FlacSpec& spec) {
  workspace_fixture::MakeFolder(path.substr(0, path.find_last_of(PLATFORM_SEPARATOR)));
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__StreamMetadata* tags = nullptr;
  FLAC__stream_encoder_set_channels(encoder, static_cast<uint32_t>(spec.channels));
  FLAC__stream_encoder_set_bits_per_sample(encoder, static_cast<uint32_t>(spec.bits));
  FLAC__stream_encoder_set_sample_rate(encoder, static_cast<uint32_t>(spec.rate));
  FLAC__stream_encoder_set_blocksize(encoder, spec.blockSize);
  if (!spec.tags.empty()) {
    tags = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    for (const std::string& tag : spec.tags) {
      FLAC__StreamMetadata_VorbisComment_Entry entry;
      FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(
          &entry, tag.substr(0, tag.find('=')).c_str(), tag.substr(tag.find('=') + 1).c_str());
      // false means no copy: tags takes over the entry's memory and frees it when deleted.
      FLAC__metadata_object_vorbiscomment_append_comment(tags, entry, false);
    }
    FLAC__stream_encoder_set_metadata(encoder, &tags, 1);
  }
  bool ok = FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr) ==
            FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  const uint32_t frames = static_cast<uint32_t>(samples.size() / static_cast<size_t>(spec.channels));
  ok = ok && FLAC__stream_encoder_process_interleaved(encoder, samples.data(), frames);
  // Finish stands before ok so that it runs even after a failed step.
  ok = FLAC__stream_encoder_finish(encoder) && ok;
  FLAC__stream_encoder_delete(encoder);
  // The encoder refers to this block while it is in use, so it is freed last.
  if (tags != nullptr) FLAC__metadata_object_delete(tags);
  return ok;
}

}  // namespace flac_fixture
