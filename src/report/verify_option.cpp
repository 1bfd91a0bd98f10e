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
#include "engine/flac_capture.h"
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
  run.passFinished = false;
  run.verdicts.repair = RepairVerdict{};
  if (!run.repair) return VerifyPassObserver();
  run.observer = *VerifyPassObserver();
  run.observer.disagreement = KeepDisagreement;
  StartRepairKeep(format.sourceCount);
  return &run.observer;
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
// zeros (the disc's edge, or a track the work space lacks). A FLAC file is
// decoded from its start, again only where a read goes back.
struct TrackFiles {
  PlatformFile* files[3];
  FlacReader* flac[3];
  int64_t flacAt[3];  // the frame the FLAC decoder gives next
  const char* paths[3];
  int64_t dataStart[3];
  int64_t frames[3];
};

void OpenTrackFile(TrackFiles& track, int32_t k, const char* path) {
  track.files[k] = nullptr;
  track.flac[k] = nullptr;
  track.paths[k] = path;
  track.frames[k] = 0;
  if (path == nullptr) return;
  if (HasAffixes(path, "", ".flac")) {
    FlacOpenStatus status = FLAC_OPEN_FAILED;
    track.flac[k] = FlacOpenRead(path, false, &status);
    track.flacAt[k] = 0;
    if (track.flac[k] != nullptr && FlacReaderFormat(track.flac[k]).blockAlign == 4) {
      track.frames[k] = FlacReaderFormat(track.flac[k]).totalFrames;
    }
    return;
  }
  track.files[k] = PlatformOpenRead(path);
  if (track.files[k] == nullptr) return;
  const WavLayout layout = FindSamples(track.files[k]);
  track.dataStart[k] = layout.dataStart;
  track.frames[k] = layout.chunked ? layout.heldBytes / 4 : 0;
}

void CloseTrackFiles(TrackFiles& track) {
  for (int32_t k = 0; k < 3; ++k) {
    if (track.files[k] != nullptr) PlatformClose(track.files[k]);
    if (track.flac[k] != nullptr) FlacCloseRead(track.flac[k]);
  }
}

// Decodes count frames of FLAC file k from frame from on into bytes: from
// the start again where from lies behind the decoder, the frames before it
// decoded and passed over.
bool ReadFlacFrames(TrackFiles& track, int32_t k, int64_t from, int32_t count, uint8_t* bytes) {
  if (from < track.flacAt[k]) {
    FlacCloseRead(track.flac[k]);
    FlacOpenStatus status = FLAC_OPEN_FAILED;
    track.flac[k] = FlacOpenRead(track.paths[k], false, &status);
    track.flacAt[k] = 0;
    if (track.flac[k] == nullptr) return false;
  }
  static uint8_t skipped[1 << 16];
  while (track.flacAt[k] < from) {
    const int64_t left = 4 * (from - track.flacAt[k]);
    const int32_t want = left < static_cast<int64_t>(sizeof skipped) ? static_cast<int32_t>(left) : sizeof skipped;
    if (FlacRead(track.flac[k], skipped, want) != want) return false;
    track.flacAt[k] += want / 4;
  }
  if (FlacRead(track.flac[k], bytes, 4 * count) != 4 * count) return false;
  track.flacAt[k] += count;
  return true;
}

// Reads count frames of file k from frame from on into frames, zeros where
// it has none.
bool ReadFramesOf(TrackFiles& track, int32_t k, int64_t from, int32_t count, uint32_t* frames) {
  for (int32_t i = 0; i < count; ++i) frames[i] = 0;
  const int64_t first = from < 0 ? 0 : from;
  const int64_t end = from + count < track.frames[k] ? from + count : track.frames[k];
  if ((track.files[k] == nullptr && track.flac[k] == nullptr) || end <= first) return true;
  const int32_t bytes = static_cast<int32_t>(4 * (end - first));
  uint8_t* into = reinterpret_cast<uint8_t*>(frames + (first - from));
  if (track.flac[k] != nullptr) return ReadFlacFrames(track, k, first, static_cast<int32_t>(end - first), into);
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
  CloseTrackFiles(track);
}

// True when a reference confirms stream at its own samples: a record of
// the response, or a log that is no capture's own.
bool ConfirmedBy(const VerifyRun& run, const char* name, const StreamChecksums& stream) {
  const CopyChecksums& sums = stream.sums;
  if (run.response != nullptr && run.position != TRACK_NOT_CD &&
      MatchArTrack(*run.response, run.fileIndex, sums.accurateRipV1, sums.accurateRipV2).records > 0) {
    return true;
  }
  for (int32_t l = 0; l < run.logCount; ++l) {
    if (run.logOwners[l] >= 0) continue;
    const LogTrack* track = LogTrackOfName(*run.logs[l], name, run.fileIndex);
    if (track != nullptr && track->hasCopyCrc && MatchesLog(*run.logs[l], *track, stream)) return true;
  }
  return false;
}

void AddSet(RepairTrack& track, const RepairSet& set) {
  if (track.setCount < REPAIR_MAX_SETS) track.sets[track.setCount++] = set;
}

void AddCheck(RepairSet& set, int32_t kind, uint32_t value) {
  if (set.checkCount < REPAIR_SET_CHECKS) set.checks[set.checkCount++] = RepairCheck{kind, value};
}

// The references of the file's track, as sets of checksums the repaired
// track must all match: each record's checksum as either version, two
// records as one of each, each log's sums, and each log's with a record's.
void RepairSetsOf(const VerifyRun& run, const char* name, RepairTrack& track) {
  track.setCount = 0;
  uint32_t records[AR_MAX_RECORDS];
  int32_t recordCount = 0;
  const ArResponse* response = run.response;
  if (response != nullptr && run.position != TRACK_NOT_CD && run.fileIndex < response->trackCount) {
    for (int32_t r = 0; r < response->recordCount; ++r) {
      const ArTrackEntry& entry = response->records[r].tracks[run.fileIndex];
      if (entry.confidence >= 1) records[recordCount++] = entry.checksum;
    }
  }
  for (int32_t r = 0; r < recordCount; ++r) {
    for (const int32_t kind : {CHECK_AR_V1, CHECK_AR_V2}) {
      RepairSet set{};
      AddCheck(set, kind, records[r]);
      AddSet(track, set);
    }
  }
  for (int32_t r = 0; r < recordCount && recordCount <= 8; ++r) {
    for (int32_t q = 0; q < recordCount; ++q) {
      if (q == r) continue;
      RepairSet set{};
      AddCheck(set, CHECK_AR_V1, records[r]);
      AddCheck(set, CHECK_AR_V2, records[q]);
      AddSet(track, set);
    }
  }
  for (int32_t l = 0; l < run.logCount; ++l) {
    if (run.logOwners[l] >= 0) continue;
    const LogTrack* logTrack = LogTrackOfName(*run.logs[l], name, run.fileIndex);
    if (logTrack == nullptr || !logTrack->hasCopyCrc) continue;
    RepairSet set{};
    AddCheck(set, run.logs[l]->crcWithoutNulls ? CHECK_CRC32_NO_ZERO : CHECK_CRC32, logTrack->copyCrc);
    if (logTrack->hasCrcNoNulls) AddCheck(set, CHECK_CRC32_NO_ZERO, logTrack->crcNoNulls);
    if (logTrack->hasArV1) AddCheck(set, CHECK_AR_V1, logTrack->arV1);
    if (logTrack->hasArV2) AddCheck(set, CHECK_AR_V2, logTrack->arV2);
    AddSet(track, set);
    for (int32_t r = 0; r < recordCount && set.checkCount < REPAIR_SET_CHECKS; ++r) {
      for (const int32_t kind : {CHECK_AR_V1, CHECK_AR_V2}) {
        RepairSet both = set;
        AddCheck(both, kind, records[r]);
        AddSet(track, both);
      }
    }
  }
}

// The merged samples as the batch holds them open: read a piece at a time,
// written word by word.
struct MergedSamples {
  PlatformFile* file;
  int64_t at;     // file offset of the first sample byte
  int64_t bytes;  // sample bytes
  int64_t cachedFrom;  // the first word in cache, -1: none
  int32_t cachedWords;
  uint8_t cache[1 << 16];
};
MergedSamples TheMerged;

bool ReadMergedSampleWord(int64_t word, uint16_t* value, void* context) {
  MergedSamples& merged = *static_cast<MergedSamples*>(context);
  if (word < 0 || 2 * word + 2 > merged.bytes) return false;
  if (merged.cachedFrom < 0 || word < merged.cachedFrom || word >= merged.cachedFrom + merged.cachedWords) {
    const int64_t left = merged.bytes - 2 * word;
    const int32_t want = left < static_cast<int64_t>(sizeof merged.cache) ? static_cast<int32_t>(left & ~int64_t{1})
                                                                          : static_cast<int32_t>(sizeof merged.cache);
    merged.cachedFrom = -1;
    if (!PlatformSeek(merged.file, merged.at + 2 * word) || PlatformRead(merged.file, merged.cache, want) != want) {
      return false;
    }
    merged.cachedFrom = word;
    merged.cachedWords = want / 2;
  }
  const int64_t i = 2 * (word - merged.cachedFrom);
  *value = static_cast<uint16_t>(merged.cache[i] | merged.cache[i + 1] << 8);
  return true;
}

bool WriteMergedSampleWord(MergedSamples& merged, int64_t word, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  merged.cachedFrom = -1;
  return PlatformSeek(merged.file, merged.at + 2 * word) && PlatformWrite(merged.file, bytes, 2);
}

// The checksums of the merged samples as they are now, read whole.
bool SumsOfMerged(MergedSamples& merged, TrackPosition position, CopyChecksums* sums) {
  static ChecksumStream stream;
  StartChecksums(&stream, merged.bytes / 4, position);
  merged.cachedFrom = -1;
  if (!PlatformSeek(merged.file, merged.at)) return false;
  for (int64_t left = merged.bytes; left > 0;) {
    const int32_t want = left < static_cast<int64_t>(sizeof merged.cache) ? static_cast<int32_t>(left)
                                                                          : static_cast<int32_t>(sizeof merged.cache);
    if (PlatformRead(merged.file, merged.cache, want) != want) return false;
    FeedChecksums(&stream, merged.cache, want);
    left -= want;
  }
  *sums = FinishChecksums(stream);
  return true;
}

// Once a file set is voted: where no reference confirms the merged samples,
// the search for the captures' values that make them match one, and where
// it finds them, the merged samples hold them. A repair the whole file's
// sums do not confirm (a set of which the search could not check all) is
// undone.
void VotedSamples(const char* name, PlatformFile* file, int64_t samplesAt, int64_t sampleBytes, void* context) {
  VerifyRun& run = *static_cast<VerifyRun*>(context);
  if (!run.repair) return;
  FinishVerifyPass(&run.result);
  run.passFinished = true;
  const VerifyResult& result = run.result;
  if (!CoversWhole(result.merged) || result.merged.sampleBytes != sampleBytes ||
      ConfirmedBy(run, name, result.merged)) {
    return;
  }
  RepairTrack& track = run.repairTrack;
  track.sampleBytes = sampleBytes;
  track.position = run.position;
  track.sums = result.merged.sums;
  track.sourceCount = result.sourceCount;
  track.confirmedCaptures = 0;
  for (int32_t k = 0; k < result.sourceCount; ++k) {
    if (CoversWhole(result.sources[k]) && ConfirmedBy(run, name, result.sources[k])) {
      track.confirmedCaptures |= 1u << k;
    }
  }
  RepairSetsOf(run, name, track);
  MergedSamples& merged = TheMerged;
  merged.file = file;
  merged.at = samplesAt;
  merged.bytes = sampleBytes;
  merged.cachedFrom = -1;
  track.readWord = ReadMergedSampleWord;
  track.readContext = &merged;
  RepairResult& found = run.repairResult;
  SearchRepair(track, &found);
  RepairVerdict& verdict = run.verdicts.repair;
  verdict.tried = true;
  verdict.status = found.status;
  verdict.openPositions = found.openPositions;
  if (found.status != REPAIR_FOUND) return;
  // The vote's values, to put back if the file's sums say no.
  const int64_t count = RepairChangeCount();
  const uint64_t* changes = RepairChanges();
  static uint16_t before[REPAIR_KEEP_BYTES / 16];
  bool written = count <= static_cast<int64_t>(sizeof before / sizeof before[0]);
  for (int64_t c = 0; c < count && written; ++c) {
    written = ReadMergedSampleWord(static_cast<int64_t>(changes[c] >> 16), &before[c], &merged);
  }
  for (int64_t c = 0; c < count && written; ++c) {
    written = WriteMergedSampleWord(merged, static_cast<int64_t>(changes[c] >> 16), static_cast<uint16_t>(changes[c]));
  }
  StreamChecksums repaired = result.merged;
  if (written && SumsOfMerged(merged, run.position, &repaired.sums) && ConfirmedBy(run, name, repaired)) {
    run.result.merged = repaired;
    verdict.words = found.changedWords;
    verdict.stretches = found.stretchCount;
    return;
  }
  for (int64_t c = 0; c < count && written; ++c) {
    WriteMergedSampleWord(merged, static_cast<int64_t>(changes[c] >> 16), before[c]);
  }
  verdict.status = REPAIR_NO_MATCH;
  found.status = REPAIR_NO_MATCH;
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
  const bool readable = HasAffixes(name, "", ".wav") || HasAffixes(name, "", ".flac");
  for (int32_t s = 0; s < streams && verdicts.accurateRip && run.workspaceDir != nullptr && readable; ++s) {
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
  if (!run.passFinished) FinishVerifyPass(&run.result);
  run.passFinished = true;
  if (!merged) return;
  const StreamVerdicts* verdicts = nullptr;
  if (run.response != nullptr || run.logCount > 0) {
    JudgeStreams(run, name);
    verdicts = &run.verdicts;
    // The vote's samples are those of a record at another read offset:
    // nothing was wrong with them.
    RepairVerdict& repair = run.verdicts.repair;
    if (repair.tried && repair.status != REPAIR_FOUND && StreamConfirmed(run.verdicts, 0)) repair.tried = false;
  }
  if (run.linesReady != nullptr &&
      FormatVerifyLines(run.result, run.position, verdicts, run.text, VERIFY_TEXT_CAPACITY) > 0) {
    run.linesReady(run.text, run.context);
  }
  WarnCopies(run, name);
  if (verdicts != nullptr && HasReference(run) && !StreamConfirmed(*verdicts, 0) && run.notConfirmed != nullptr) {
    run.notConfirmed(name, run.context);
  }
  if (run.reports != nullptr) {
    AddVerifyRows(*run.reports, name, run.result, run.position, verdicts);
    if (run.verdicts.repair.tried && run.verdicts.repair.status == REPAIR_FOUND) {
      AddRepairRows(*run.reports, run.repairResult);
    }
  }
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
  options.samplesVoted = VotedSamples;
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
