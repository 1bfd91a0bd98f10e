#include "report/verify_option.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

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

// The track of log that the file name stands for: the one of the same base
// name where the log names its files, else the one at the file's place on
// the disc; null for none.
const LogTrack* TrackOfLog(const RipperLog& log, const char* name, int32_t fileIndex) {
  bool named = false;
  for (int32_t t = 0; t < log.trackCount; ++t) named = named || log.tracks[t].baseName[0] != 0;
  char base[LOG_NAME_CAPACITY];
  LogBaseName(name, base);
  for (int32_t t = 0; t < log.trackCount; ++t) {
    const LogTrack& track = log.tracks[t];
    if (named ? std::strcmp(track.baseName, base) == 0 : track.number == fileIndex + 1) return &track;
  }
  return nullptr;
}

// Whether a stream's sums equal everything the log's track gives.
bool MatchesLog(const RipperLog& log, const LogTrack& track, const StreamChecksums& stream) {
  const CopyChecksums& sums = stream.sums;
  const uint32_t crc = log.crcWithoutNulls ? sums.crc32NoZero : sums.crc32;
  if (crc != track.copyCrc) return false;
  if (track.hasCrcNoNulls && sums.crc32NoZero != track.crcNoNulls) return false;
  if (track.hasArV1 && (!sums.hasAccurateRip || sums.accurateRipV1 != track.arV1)) return false;
  return !track.hasArV2 || (sums.hasAccurateRip && sums.accurateRipV2 == track.arV2);
}

// What the response and the logs say of each stream of the file just merged.
void JudgeStreams(VerifyRun& run, const char* name) {
  StreamVerdicts& verdicts = run.verdicts;
  const VerifyResult& result = run.result;
  const ArMatch none{false, false, 0, 0};
  verdicts.response = run.response != nullptr;
  verdicts.accurateRip = verdicts.response && run.position != TRACK_NOT_CD;
  const auto streamOf = [&](int32_t s) -> const StreamChecksums& { return s == 0 ? result.merged : result.sources[s - 1]; };
  const int32_t streams = result.sourceCount + 1;
  for (int32_t s = 0; s < VERIFY_STREAMS; ++s) {
    verdicts.ar[s] = none;
    if (s >= streams || !verdicts.accurateRip) continue;
    const CopyChecksums& sums = streamOf(s).sums;
    verdicts.ar[s] = MatchArTrack(*run.response, run.fileIndex, sums.accurateRipV1, sums.accurateRipV2);
  }
  verdicts.logCount = run.logCount;
  for (int32_t l = 0; l < run.logCount; ++l) {
    LogVerdict& verdict = verdicts.logs[l];
    const LogTrack* track = TrackOfLog(*run.logs[l], name, run.fileIndex);
    verdict.label = run.logLabels[l];
    verdict.hasTrack = track != nullptr && track->hasCopyCrc;
    verdict.crc = verdict.hasTrack ? track->copyCrc : 0;
    for (int32_t s = 0; s < VERIFY_STREAMS; ++s) {
      verdict.matches[s] = verdict.hasTrack && s < streams && MatchesLog(*run.logs[l], *track, streamOf(s));
    }
  }
}

void EndSamples(const char* name, bool merged, void* context) {
  VerifyRun& run = *static_cast<VerifyRun*>(context);
  FinishVerifyPass(&run.result);
  if (!merged) return;
  const StreamVerdicts* verdicts = nullptr;
  if (run.response != nullptr || run.logCount > 0) {
    JudgeStreams(run, name);
    verdicts = &run.verdicts;
  }
  if (run.linesReady != nullptr &&
      FormatVerifyLines(run.result, run.position, verdicts, run.text, VERIFY_TEXT_CAPACITY) > 0) {
    run.linesReady(run.text, run.context);
  }
  WarnCopies(run, name);
  if (verdicts != nullptr && !StreamConfirmed(*verdicts, 0) && run.notConfirmed != nullptr) {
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
  for (int32_t l = 0; l < run.logCount; ++l) {
    if (!run.logs[l]->hasToc) continue;
    *ids = DiscIdsOf(run.logs[l]->toc);
    return true;
  }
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
