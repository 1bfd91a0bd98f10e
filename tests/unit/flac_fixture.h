// FLAC captures made from samples with libFLAC's encoder, for the tests of
// FLAC sets (the unit and the fault-injection tests): no tool needed, so
// they run under Wine too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "workspace_fixture.h"

namespace flac_fixture {

struct FlacSpec {
  int32_t channels = 2;
  int32_t bits = 16;
  int32_t rate = 44100;
  uint32_t blockSize = 1152;
  std::vector<std::string> tags;  // NAME=value, as a Vorbis comment block
};

// A random walk in every channel, the same for a seed; samples interleaved.
std::vector<int32_t> Signal(int64_t frames, int32_t channels, int32_t bits, uint32_t seed);

// The samples as the data chunk of a WAV holds them.
workspace_fixture::Bytes WavData(const std::vector<int32_t>& samples, int32_t bits);

// The byte offset of a FLAC file's first audio frame: after "fLaC" and the
// last metadata block.
size_t AudioStart(const workspace_fixture::Bytes& file);

// Encodes the samples into a FLAC file at path (its folders made first).
bool WriteFlac(const std::string& path, const std::vector<int32_t>& samples, const FlacSpec& spec);

}  // namespace flac_fixture
