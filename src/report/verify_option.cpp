#include "report/verify_option.h"

#include <cinttypes>
#include <cstdio>

#include "shared/message_table.h"
#include "shared/slots.h"

namespace {

const SampleObserver* StartSamples(const char*, int32_t fileIndex, int32_t fileCount, const MergedFileFormat& format,
                                   const WavLayout* layouts, void* context) {
  VerifyRun& run = *static_cast<VerifyRun*>(context);
  run.fileIndex = fileIndex;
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

// What the response says of each stream of the file just merged.
void JudgeStreams(VerifyRun& run) {
  StreamVerdicts& verdicts = run.verdicts;
  const ArMatch none{false, false, 0, 0};
  verdicts.accurateRip = run.position != TRACK_NOT_CD;
  verdicts.merged = none;
  for (int32_t k = 0; k < MAX_SOURCES; ++k) verdicts.sources[k] = none;
  if (!verdicts.accurateRip) return;
  const auto match = [&](const StreamChecksums& stream) {
    return MatchArTrack(*run.response, run.fileIndex, stream.sums.accurateRipV1, stream.sums.accurateRipV2);
  };
  verdicts.merged = match(run.result.merged);
  for (int32_t k = 0; k < run.result.sourceCount; ++k) verdicts.sources[k] = match(run.result.sources[k]);
}

void EndSamples(const char* name, bool merged, void* context) {
  VerifyRun& run = *static_cast<VerifyRun*>(context);
  FinishVerifyPass(&run.result);
  if (!merged) return;
  const StreamVerdicts* verdicts = nullptr;
  if (run.response != nullptr) {
    JudgeStreams(run);
    verdicts = &run.verdicts;
  }
  if (run.linesReady != nullptr &&
      FormatVerifyLines(run.result, run.position, verdicts, run.text, VERIFY_TEXT_CAPACITY) > 0) {
    run.linesReady(run.text, run.context);
  }
  WarnCopies(run, name);
  if (verdicts != nullptr && !Confirmed(verdicts->merged) && run.notConfirmed != nullptr) {
    run.notConfirmed(name, run.context);
  }
  if (run.reports != nullptr) AddVerifyRows(*run.reports, name, run.result, run.position, verdicts);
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

bool DiscIdsOfRun(const VerifyRun& run, DiscIds* ids) {
  if (!run.disc || !run.discIsCd || run.discTracks < 1 || run.discTracks > DISC_MAX_TRACKS) return false;
  int64_t sectors[DISC_MAX_TRACKS];
  for (int32_t k = 0; k < run.discTracks; ++k) {
    if (run.discTrackBytes[k] % CD_SECTOR_BYTES != 0) return false;
    sectors[k] = run.discTrackBytes[k] / CD_SECTOR_BYTES;
  }
  DiscToc toc;
  if (!TocOfTracks(sectors, run.discTracks, &toc)) return false;
  *ids = DiscIdsOf(toc);
  return true;
}

bool FormatDiscLine(const VerifyRun& run, char* text, int32_t capacity) {
  if (capacity > 0) text[0] = 0;
  DiscIds ids;
  char name[64];
  if (!DiscIdsOfRun(run, &ids) || FormatResponseName(ids, name, sizeof name) == 0) return false;
  const int n = std::snprintf(text, static_cast<size_t>(capacity), "disc %s, CDDB %08" PRIx32 "\n", name, ids.cddb);
  if (n <= 0 || n >= capacity) {
    if (capacity > 0) text[0] = 0;
    return false;
  }
  return true;
}
