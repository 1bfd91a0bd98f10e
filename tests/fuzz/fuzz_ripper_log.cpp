// The rippers' log reader on arbitrary bytes. Whatever it takes must hold
// together: at most DISC_MAX_TRACKS tracks numbered 1 to 99, names ended
// within their room, a table of contents numbered from 1 whose tracks end
// before the lead-out, suspect stretches within their room, in order, none
// empty or touching another. And the text is read the same whatever its encoding:
// bytes below 0x80 (no NUL) read as UTF-8 and as UTF-16LE with a
// byte-order mark give the same log.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "verify/ripper_log.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_ripper_log: %s\n", what);
  std::abort();
}

RipperLog First;
RipperLog Second;

void CheckWhole(const RipperLog& log) {
  if (log.trackCount < 1 || log.trackCount > DISC_MAX_TRACKS) Fail("track count out of range");
  for (int32_t t = 0; t < log.trackCount; ++t) {
    const LogTrack& track = log.tracks[t];
    if (track.number < 1 || track.number > DISC_MAX_TRACKS) Fail("track number out of range");
    if (std::memchr(track.baseName, 0, LOG_NAME_CAPACITY) == nullptr) Fail("a name not ended");
    if (track.suspectCount < 0 || track.suspectCount > LOG_SUSPECT_CAPACITY) Fail("suspect count out of range");
    for (int32_t i = 0; i < track.suspectCount; ++i) {
      const LogStretch& s = track.suspects[i];
      if (s.firstFrame < 0 || s.frameCount <= 0 || s.positions < 1) Fail("an empty suspect stretch");
      if (i > 0 && s.firstFrame <= track.suspects[i - 1].firstFrame + track.suspects[i - 1].frameCount) {
        Fail("suspect stretches out of order or touching");
      }
    }
  }
  if (!log.hasToc) return;
  if (log.toc.trackCount < 1 || log.toc.trackCount > DISC_MAX_TRACKS) Fail("TOC track count out of range");
  for (int32_t k = 0; k < log.toc.trackCount; ++k) {
    if (log.toc.tracks[k].start < 0 || log.toc.tracks[k].start >= log.toc.leadOut) Fail("a track past the lead-out");
  }
}

bool Same(const RipperLog& a, const RipperLog& b) {
  if (a.kind != b.kind || a.crcWithoutNulls != b.crcWithoutNulls || a.trackCount != b.trackCount ||
      a.hasToc != b.hasToc) {
    return false;
  }
  if (a.hasToc && (a.toc.trackCount != b.toc.trackCount || a.toc.leadOut != b.toc.leadOut)) return false;
  for (int32_t t = 0; t < a.trackCount; ++t) {
    const LogTrack& x = a.tracks[t];
    const LogTrack& y = b.tracks[t];
    if (x.number != y.number || std::strcmp(x.baseName, y.baseName) != 0 || x.hasCopyCrc != y.hasCopyCrc ||
        x.copyCrc != y.copyCrc || x.arV1 != y.arV1 || x.arV2 != y.arV2 || x.crcNoNulls != y.crcNoNulls ||
        x.suspectCount != y.suspectCount) {
      return false;
    }
    for (int32_t i = 0; i < x.suspectCount; ++i) {
      if (x.suspects[i].firstFrame != y.suspects[i].firstFrame || x.suspects[i].frameCount != y.suspects[i].frameCount ||
          x.suspects[i].positions != y.suspects[i].positions) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > LOG_MAX_BYTES / 2) return 0;
  const LogParseStatus status = ParseRipperLog(data, static_cast<int64_t>(size), &First);
  if (status == LOG_PARSED) CheckWhole(First);
  bool ascii = size > 0 && !(size >= 2 && data[0] == 0xFF && data[1] == 0xFE) &&
               !(size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF);
  for (size_t i = 0; ascii && i < size; ++i) ascii = data[i] != 0 && data[i] < 0x80;
  if (!ascii) return 0;
  std::vector<uint8_t> wide{0xFF, 0xFE};
  for (size_t i = 0; i < size; ++i) {
    wide.push_back(data[i]);
    wide.push_back(0);
  }
  const LogParseStatus again = ParseRipperLog(wide.data(), static_cast<int64_t>(wide.size()), &Second);
  if (again != status) Fail("taken in one encoding and not the other");
  if (status == LOG_PARSED) {
    ParseRipperLog(data, static_cast<int64_t>(size), &First);
    if (!Same(First, Second)) Fail("read otherwise as UTF-16LE");
  }
  return 0;
}
