#include "report/verify_option.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/wav_layout.h"
#include "platform/platform.h"
#include "report/suspect_option.h"
#include "shared/message_table.h"
#include "shared/slots.h"
#include "shared/text_buffer.h"
#include "verify/ar_offset.h"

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

// Whether a stream's sums equal everything the log's track gives.
bool MatchesLog(const RipperLog& log, const LogTrack& track, const StreamChecksums& stream) {
  const CopyChecksums& sums = stream.sums;
  const uint32_t crc = log.crcWithoutNulls ? sums.crc32NoZero : sums.crc32;
  if (crc != track.copyCrc) return false;
  if (track.hasCrcNoNulls && sums.crc32NoZero != track.crcNoNulls) return false;
  if (track.hasArV1 && (!sums.hasAccurateRip || sums.accurateRipV1 != track.arV1)) return false;
  return !track.hasArV2 || (sums.hasAccurateRip && sums.accurateRipV2 == track.arV2);
}

// The files a stream's track is read from at another offset: the track
// before it (0), its own (1), the one after (2); a missing one reads as
// zeros (the disc's edge, or a track the work space lacks).
struct TrackFiles {
  PlatformFile* files[3];
  int64_t dataStart[3];
  int64_t frames[3];
};

void OpenTrackFile(TrackFiles& track, int32_t k, const char* path) {
  track.files[k] = path != nullptr ? PlatformOpenRead(path) : nullptr;
  track.frames[k] = 0;
  if (track.files[k] == nullptr) return;
  const WavLayout layout = FindSamples(track.files[k]);
  track.dataStart[k] = layout.dataStart;
  track.frames[k] = layout.chunked ? layout.heldBytes / 4 : 0;
}

// Reads count frames of file k from frame from on into frames, zeros where
// it has none.
bool ReadFramesOf(TrackFiles& track, int32_t k, int64_t from, int32_t count, uint32_t* frames) {
  for (int32_t i = 0; i < count; ++i) frames[i] = 0;
  const int64_t first = from < 0 ? 0 : from;
  const int64_t end = from + count < track.frames[k] ? from + count : track.frames[k];
  if (track.files[k] == nullptr || end <= first) return true;
  const int32_t bytes = static_cast<int32_t>(4 * (end - first));
  uint8_t* into = reinterpret_cast<uint8_t*>(frames + (first - from));
  return PlatformSeek(track.files[k], track.dataStart[k] + 4 * first) && PlatformRead(track.files[k], into, bytes) == bytes;
}

bool ReadTrackFrames(int64_t from, int32_t count, uint32_t* frames, void* context) {
  TrackFiles& track = *static_cast<TrackFiles*>(context);
  const int64_t own = track.frames[1];
  int64_t at = from;
  int32_t done = 0;
  while (done < count) {
    const int32_t k = at < 0 ? 0 : at < own ? 1 : 2;
    const int64_t stop = k == 0 ? 0 : k == 1 ? own : at + (count - done);
    const int32_t piece = static_cast<int32_t>((stop - at) < (count - done) ? stop - at : count - done);
    const int64_t inFile = k == 0 ? track.frames[0] + at : k == 1 ? at : at - own;
    if (!ReadFramesOf(track, k, inFile, piece, frames + done)) return false;
    done += piece;
    at += piece;
  }
  return true;
}

// The path of a track's file in stream s: the merged file (s 0) or capture
// s - 1's; the merged file of a track not merged yet is capture a's.
bool StreamPath(const VerifyRun& run, int32_t s, const char* name, bool merged, char* path) {
  if (name == nullptr) return false;
  if (!CopyText(path, TEXT_CAPACITY, run.workspaceDir)) return false;
  const bool inCapture = s > 0 || !merged;
  const char folder[3] = {static_cast<char>('a' + (s > 0 ? s - 1 : 0)), PLATFORM_SEPARATOR, 0};
  return (!inCapture || AppendText(path, TEXT_CAPACITY, folder)) && AppendText(path, TEXT_CAPACITY, name);
}

// A stream no record holds at its own samples, at the other read offsets.
void SearchOffset(VerifyRun& run, int32_t s, const char* name) {
  static char paths[3][TEXT_CAPACITY];
  const char* names[3] = {BatchNameAt(run.fileIndex - 1), name, BatchNameAt(run.fileIndex + 1)};
  TrackFiles track{};
  for (int32_t k = 0; k < 3; ++k) {
    const bool merged = k < 2;  // the next track's merged file is not made yet
    OpenTrackFile(track, k, StreamPath(run, s, names[k], merged, paths[k]) ? paths[k] : nullptr);
  }
  if (track.frames[1] > 0) {
    const ArOffsetMatch found =
        FindArOffset(*run.response, run.fileIndex, run.position, track.frames[1], ReadTrackFrames, &track);
    if (found.found) {
      run.verdicts.ar[s] = found.match;
      run.verdicts.arOffset[s] = found.offset;
    }
  }
  for (PlatformFile* file : track.files) {
    if (file != nullptr) PlatformClose(file);
  }
}

// True when a reference for the merged files is given: a response, or a
// log that is no capture's own.
bool HasReference(const VerifyRun& run) {
  if (run.response != nullptr) return true;
  for (int32_t l = 0; l < run.logCount; ++l) {
    if (run.logOwners[l] < 0) return true;
  }
  return false;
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
  for (int32_t s = 0; s < VERIFY_STREAMS; ++s) verdicts.arOffset[s] = 0;
  for (int32_t s = 0; s < streams && verdicts.accurateRip && run.workspaceDir != nullptr && HasAffixes(name, "", ".wav"); ++s) {
    if (verdicts.ar[s].records == 0) SearchOffset(run, s, name);
  }
  verdicts.logCount = run.logCount;
  for (int32_t l = 0; l < run.logCount; ++l) {
    LogVerdict& verdict = verdicts.logs[l];
    const LogTrack* track = LogTrackOfName(*run.logs[l], name, run.fileIndex);
    verdict.label = run.logLabels[l];
    verdict.owner = run.logOwners[l];
    verdict.hasTrack = track != nullptr && track->hasCopyCrc;
    verdict.crc = verdict.hasTrack ? track->copyCrc : 0;
    for (int32_t s = 0; s < VERIFY_STREAMS; ++s) {
      verdict.matches[s] = verdict.hasTrack && s < streams && MatchesLog(*run.logs[l], *track, streamOf(s));
    }
    // A capture's own log speaks of its whole samples: where the vote left
    // parts of them out (a suspect stretch, a shift), they are read again.
    const int32_t own = verdict.owner + 1;
    if (verdict.hasTrack && own > 0 && own < streams && !CoversWhole(streamOf(own))) {
      StreamChecksums whole = streamOf(own);
      verdict.matches[own] = ReadCaptureChecksums(run.workspaceDir, name, verdict.owner, run.position, &whole.sums) &&
                             MatchesLog(*run.logs[l], *track, whole);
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
  if (verdicts != nullptr && HasReference(run) && !StreamConfirmed(*verdicts, 0) && run.notConfirmed != nullptr) {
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
