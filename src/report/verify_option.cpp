#include "report/verify_option.h"

#include <cinttypes>
#include <cstdio>

#include "shared/message_table.h"
#include "shared/slots.h"

namespace {

const SampleObserver* StartSamples(const char*, int32_t fileIndex, int32_t fileCount, const MergedFileFormat& format,
                                   const WavLayout* layouts, void* context) {
  VerifyRun& run = *static_cast<VerifyRun*>(context);
  run.position = TrackPositionOf(layouts[0], fileIndex, fileCount, run.disc);
  VerifySpan spans[MAX_SOURCES];
  for (int32_t k = 0; k < format.sourceCount && k < MAX_SOURCES; ++k) {
    spans[k] = VerifySpan{layouts[k].dataStart, layouts[k].heldBytes};
  }
  StartVerifyPass(format.sourceCount, spans, MergedSampleBytes(layouts[0], format.totalWords), run.position);
  return VerifyPassObserver();
}

// One warning per group of captures with the same samples: their letters
// and the file's name.
void WarnCopies(VerifyRun& run, const char* name) {
  const VerifyResult& result = run.result;
  for (int32_t j = 0; j < result.sourceCount; ++j) {
    if (result.sameAs[j] != j) continue;
    char detail[TEXT_CAPACITY];
    int32_t used = 0;
    int32_t members = 0;
    for (int32_t k = j; k < result.sourceCount; ++k) {
      if (result.sameAs[k] != j) continue;
      ++members;
      used += std::snprintf(detail + used, sizeof detail - static_cast<size_t>(used), "%c ", 'a' + k);
    }
    if (members < 2) continue;
    std::snprintf(detail + used, sizeof detail - static_cast<size_t>(used), "%s", name);
    if (run.warn != nullptr) run.warn(MessageText(MSG_CAPTURES_IDENTICAL, run.language), detail, run.context);
  }
}

void EndSamples(const char* name, bool merged, void* context) {
  VerifyRun& run = *static_cast<VerifyRun*>(context);
  FinishVerifyPass(&run.result);
  if (!merged) return;
  if (run.linesReady != nullptr &&
      FormatVerifyLines(run.result, run.position, run.text, VERIFY_TEXT_CAPACITY) > 0) {
    run.linesReady(run.text, run.context);
  }
  WarnCopies(run, name);
  if (run.reports != nullptr) AddVerifyRows(*run.reports, name, run.result, run.position);
  if (run.position == TRACK_NOT_CD) run.discIsCd = false;
  if (run.discTracks < DISC_MAX_TRACKS) run.discTrackBytes[run.discTracks] = run.result.merged.sampleBytes;
  ++run.discTracks;
}

}  // namespace

TrackPosition TrackPositionOf(const WavLayout& a, int32_t fileIndex, int32_t fileCount, bool disc) {
  if (!a.hasFormat || a.bitsPerSample != 16 || !IsCdAudio(a.channels, a.sampleRate, a.blockAlign)) {
    return TRACK_NOT_CD;
  }
  if (!disc) return TRACK_MIDDLE;
  const bool first = fileIndex == 0;
  const bool last = fileIndex == fileCount - 1;
  return first && last ? TRACK_ONLY : first ? TRACK_FIRST : last ? TRACK_LAST : TRACK_MIDDLE;
}

void UseVerify(BatchOptions& options, VerifyRun& run) {
  run.discTracks = 0;
  run.discIsCd = true;
  options.samplesStarting = StartSamples;
  options.samplesEnded = EndSamples;
  options.samplesContext = &run;
  if (run.reports != nullptr) UseVerifyReport(*run.reports);
}

bool FormatDiscLine(const VerifyRun& run, char* text, int32_t capacity) {
  if (capacity > 0) text[0] = 0;
  if (!run.disc || !run.discIsCd || run.discTracks < 1 || run.discTracks > DISC_MAX_TRACKS) return false;
  int64_t sectors[DISC_MAX_TRACKS];
  for (int32_t k = 0; k < run.discTracks; ++k) {
    if (run.discTrackBytes[k] % CD_SECTOR_BYTES != 0) return false;
    sectors[k] = run.discTrackBytes[k] / CD_SECTOR_BYTES;
  }
  DiscToc toc;
  if (!TocOfTracks(sectors, run.discTracks, &toc)) return false;
  const DiscIds ids = DiscIdsOf(toc);
  char name[64];
  if (FormatResponseName(ids, name, sizeof name) == 0) return false;
  const int n = std::snprintf(text, static_cast<size_t>(capacity), "disc %s, CDDB %08" PRIx32 "\n", name, ids.cddb);
  if (n <= 0 || n >= capacity) {
    if (capacity > 0) text[0] = 0;
    return false;
  }
  return true;
}
