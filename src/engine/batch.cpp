#include "engine/batch.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/capture_offset.h"
#include "engine/flac_capture.h"
#include "engine/flac_set.h"
#include "engine/merge.h"
#include "engine/shift_map.h"
#include "engine/wav_layout.h"
#include "engine/workspace_path.h"
#include "platform/platform.h"
#include "platform/safe_replace.h"
#include "shared/message_table.h"
#include "shared/slots.h"
#include "shared/text_buffer.h"

namespace {

// The temporary file's name in the work-space folder: prefix, process id, suffix.
const char* const TEMP_PREFIX = ".quorvalen-";
const char* const TEMP_SUFFIX = ".tmp";
// A FLAC set's temporary files, with the same prefix: each capture's samples
// ("-a.tmp" with its letter) and the merged samples.
const char* const CAPTURE_TEMP_SUFFIX = "-a.tmp";
constexpr int32_t CAPTURE_TEMP_LETTER_AT = 1;
const char* const MERGED_TEMP_SUFFIX = "-merged.tmp";
// summary.txt's while a run of every name writes it out as it goes.
const char* const SUMMARY_TEMP_SUFFIX = "-summary.tmp";
// The work space's lock file: while a run holds its lock, no other run,
// of the window or the command line, merges there.
const char* const LOCK_NAME = ".quorvalen.lock";

// summary.txt gets every result line, also those the result text has no room
// for; a result line never exceeds TEXT_CAPACITY bytes, so MAX_NAMES of them
// always fit. A run of every name (allNames) writes the text out to
// summary.txt's temporary file after each MAX_NAMES names (and whenever the
// next line would not fit); the file replaces summary.txt only at the run's
// end, as ever.
constexpr int32_t SUMMARY_CAPACITY = MAX_NAMES * TEXT_CAPACITY;

struct Run {
  int32_t language;
  char* resultText;
  bool resultFull;  // the result text ends with its "lines left out" line
  int32_t summaryLength;
  const BatchCallbacks* callbacks;
  int32_t fileIndex;
  int32_t fileCount;
  const BatchOptions* options;  // null: the window's run
  char workspaceDir[WORKSPACE_CAPACITY];  // ends with its separator
  FirstNames names;
  char summaryText[SUMMARY_CAPACITY];
  char lineBuffer[TEXT_CAPACITY];  // the line AppendLine appends
  char shownDetail[TEXT_CAPACITY];  // a line's detail as the window's text
  char resultLine[TEXT_CAPACITY];  // the file set's result line
  // The file set being merged: a capture's file (SetCapture puts its letter
  // at letterAt), then the final and the temporary name of what is written.
  char sourcePath[TEXT_CAPACITY];
  int32_t letterAt;
  char outputPath[TEXT_CAPACITY];
  char tempPath[TEXT_CAPACITY];
  // A FLAC set's captures, their samples files and the merged samples'.
  char capturePaths[MAX_SOURCES][TEXT_CAPACITY];
  char captureTempPaths[MAX_SOURCES][TEXT_CAPACITY];
  char mergedTempPath[TEXT_CAPACITY];
  FlacSet flacSet;
  // summary.txt's path, and its temporary file once the summary text has
  // been written out to it (summaryBegun).
  char summaryPath[TEXT_CAPACITY];
  char summaryTempPath[TEXT_CAPACITY];
  SafeReplace summaryReplace;
  bool summaryBegun;
  // The room the file set in progress takes on the disk at its fullest (0:
  // not known yet), for the line that says a full disk stopped it.
  int64_t roomBytes;
  // The file index of the first name of the listing in run.names.
  int32_t listedFrom;
  // The work space's lock file, and its path again while the run holds it
  // ("" otherwise): what an interrupt that ends the program removes.
  char lockPath[TEXT_CAPACITY];
  char heldLockPath[TEXT_CAPACITY];
  PlatformLock lock;
};

// The run's buffers are fixed for the life of the process, and far too large
// for a thread's stack: one run at a time.
Run TheRun;

void ShowResult(const Run& run) { run.callbacks->showResultText(run.resultText, run.callbacks->context); }

// Where the last whole line of text[0 .. used) starts.
int32_t StartOfLastLine(const char* text, int32_t used) {
  int32_t at = used - 2;  // before the last line's CR LF
  while (at > 0 && text[at - 1] != '\n') --at;
  return at > 0 ? at : 0;
}

// Appends message text, detail and CR LF to the result text. The result text
// keeps whole lines only. While result lines come, it keeps room for one
// short line saying that later lines were left out. An error line (one with a
// message) ends the run, so it needs no such room; and it must be seen, so
// where it does not fit, result lines give way to it.
// The callback gets the detail as it came (a path, on Windows UTF-8); the
// result text gets shown, the window's text of it.
void AppendLine(Run& run, const char* message, const char* detail, const char* shown) {
  run.lineBuffer[0] = 0;
  AppendText(run.lineBuffer, TEXT_CAPACITY - 2, message);
  AppendText(run.lineBuffer, TEXT_CAPACITY - 2, shown);
  AppendText(run.lineBuffer, TEXT_CAPACITY, "\r\n");
  if (run.callbacks->lineAppended != nullptr) {
    run.callbacks->lineAppended(message, detail, run.callbacks->context);
  }
  const bool errorLine = message[0] != 0;
  const char* full = MessageText(MSG_RESULT_FULL, run.language);
  const int32_t markerLength = BoundedLength(full, TEXT_CAPACITY) + 2;
  int32_t used = BoundedLength(run.resultText, TEXT_CAPACITY);
  const int32_t length = BoundedLength(run.lineBuffer, TEXT_CAPACITY);
  if (!run.resultFull && used + length + (errorLine ? 0 : markerLength) < TEXT_CAPACITY) {
    AppendBytes(run.resultText, TEXT_CAPACITY, run.lineBuffer, length);
    return;
  }
  if (!errorLine) {
    if (!run.resultFull) {
      AppendText(run.resultText, TEXT_CAPACITY, full);
      AppendText(run.resultText, TEXT_CAPACITY, "\r\n");
      run.resultFull = true;
    }
    return;
  }
  if (run.resultFull) used -= markerLength;  // the marker goes back behind the kept lines
  while (used > 0 && used + markerLength + length >= TEXT_CAPACITY) {
    used = StartOfLastLine(run.resultText, used);
  }
  run.resultText[used] = 0;
  AppendText(run.resultText, TEXT_CAPACITY, full);
  AppendText(run.resultText, TEXT_CAPACITY, "\r\n");
  AppendBytes(run.resultText, TEXT_CAPACITY, run.lineBuffer, length);
  run.resultFull = true;
}

void AppendToSummary(Run& run, const char* message, const char* detail);

// A line of message and detail: in the result text and summary.txt, the
// detail as the window's text (a path or name converted to it, unless
// detailIsText), to the callback as it came.
void AddLine(Run& run, const char* message, const char* detail, bool detailIsText) {
  const char* shown = detail;
  if (!detailIsText && detail[0] != 0 && PlatformTextFromPath(detail, run.shownDetail, TEXT_CAPACITY) > 0) {
    shown = run.shownDetail;
  }
  AppendToSummary(run, message, shown);
  AppendLine(run, message, detail, shown);
}

// An error line, which ends the run: in the result text, and in summary.txt
// after the lines so far.
void Report(Run& run, int32_t message, const char* path) {
  AddLine(run, MessageText(message, run.language), path, false);
}

bool JoinPath(char* buffer, const char* folder, const char* name) {
  return CopyText(buffer, TEXT_CAPACITY, folder) && AppendText(buffer, TEXT_CAPACITY, name);
}

// The merged file could not be written whole: on a full disk, the line says
// so, and how much room the file set needs in all (in MB, rounded up). The
// disk is full when a write said so, or when it has less room left than
// the set needs (not every system's writes tell).
void ReportWriteFailed(Run& run) {
  const int64_t free = PlatformFreeBytes(run.workspaceDir);
  const bool full = PlatformDiskWasFull() || (free >= 0 && free < run.roomBytes);
  if (!full || run.roomBytes <= 0) {
    Report(run, MSG_WRITE_FAILED, run.outputPath);
    return;
  }
  char detail[TEXT_CAPACITY + 24];
  std::snprintf(detail, sizeof detail, "%" PRId64 " %s", (run.roomBytes + 999999) / 1000000, run.outputPath);
  Report(run, MSG_DISK_FULL, detail);
}

// Makes the source path name capture k's file of the set.
void SetCapture(Run& run, int32_t k) { run.sourcePath[run.letterAt] = static_cast<char>('a' + k); }

void FormatResultLine(Run& run, const char* name, int32_t sourceCount, const MergeCounts& counts) {
  int32_t length = std::snprintf(run.resultLine, TEXT_CAPACITY, "%s: NG=%" PRId32 ", Poor=%" PRId32,
                                 name, counts.ngCount, counts.poorCount);
  for (int32_t k = 0; k < sourceCount && length > 0 && length < TEXT_CAPACITY; ++k) {
    length += std::snprintf(run.resultLine + length, static_cast<size_t>(TEXT_CAPACITY - length),
                            ", %c=%" PRId32, 'a' + k, counts.disagreeCounts[k]);
  }
}

// Writes the summary text so far out to summary.txt's temporary file, begun
// here the first time. A failed write stays on the stream: the commit at the
// end fails and says so.
void WriteOutSummary(Run& run) {
  if (!run.summaryBegun) {
    run.summaryBegun = true;
    BeginReplace(run.summaryReplace, run.summaryTempPath, run.summaryPath);
  }
  if (run.summaryReplace.file != nullptr) {
    PlatformWrite(run.summaryReplace.file, reinterpret_cast<const uint8_t*>(run.summaryText), run.summaryLength);
  }
  run.summaryLength = 0;
}

void AppendToSummary(Run& run, const char* message, const char* detail) {
  const int32_t messageLength = BoundedLength(message, TEXT_CAPACITY);
  const int32_t length = BoundedLength(detail, TEXT_CAPACITY);
  if (run.summaryLength + messageLength + length + 2 >= SUMMARY_CAPACITY) WriteOutSummary(run);
  if (run.summaryLength + messageLength + length + 2 < SUMMARY_CAPACITY) {
    std::memcpy(run.summaryText + run.summaryLength, message, static_cast<size_t>(messageLength));
    run.summaryLength += messageLength;
    std::memcpy(run.summaryText + run.summaryLength, detail, static_cast<size_t>(length));
    std::memcpy(run.summaryText + run.summaryLength + length, "\r\n", 2);
    run.summaryLength += length + 2;
  }
}

void AppendResultLine(Run& run, const char* line) {
  AddLine(run, "", line, false);
}

// The line after the result lines that says how many names were left out.
void ReportLeftOut(Run& run, int32_t leftOut) {
  char count[16];
  std::snprintf(count, sizeof count, "%" PRId32, leftOut);
  const char* message = MessageText(MSG_FILES_LEFT_OUT, run.language);
  AddLine(run, message, count, true);
  ShowResult(run);
}

// Letter folders from the first letter without the file on: warned about,
// as the captures end before them.
void CheckUnusedFolders(Run& run, int32_t count) {
  if (run.options->foldersUnused == nullptr) return;
  char letters[2 * MAX_SOURCES];
  int32_t used = 0;
  char folder[TEXT_CAPACITY];
  for (int32_t k = count; k < MAX_SOURCES; ++k) {
    const char name[2] = {static_cast<char>('a' + k), 0};
    if (!JoinPath(folder, run.workspaceDir, name) || !PlatformIsDirectory(folder)) continue;
    if (used > 0) letters[used++] = ' ';
    letters[used++] = name[0];
  }
  if (used == 0) return;
  letters[used] = 0;
  SetCapture(run, count);
  run.options->foldersUnused(letters, run.sourcePath, run.options->shiftedContext);
}

void ForwardProgress(int64_t done, int64_t total, void* context) {
  const Run& run = *static_cast<const Run*>(context);
  if (run.callbacks->progress == nullptr) return;
  run.callbacks->progress(BatchProgress{run.fileIndex, run.fileCount, done, total},
                          run.callbacks->context);
}

// The captures of one file set, open for reading: closed however the set
// ends.
struct CaptureFiles {
  PlatformFile* files[MAX_SOURCES] = {};
  int32_t count = 0;
  CaptureFiles() = default;
  CaptureFiles(const CaptureFiles&) = delete;
  CaptureFiles& operator=(const CaptureFiles&) = delete;
  ~CaptureFiles() { Close(); }
  void Close() {
    for (int32_t k = 0; k < count; ++k) PlatformClose(files[k]);
    count = 0;
  }
};

// True when every capture could be read as far as it was read; else the
// first that failed is reported, and the file it gave is not the merge of
// the captures: a read error looks like an early end.
bool ReadWhole(Run& run, const CaptureFiles& captures, bool report = true) {
  for (int32_t k = 0; k < captures.count; ++k) {
    if (!PlatformReadFailed(captures.files[k])) continue;
    if (!report) return false;
    SetCapture(run, k);
    Report(run, MSG_READ_FAILED, run.sourcePath);
    return false;
  }
  return true;
}

// The shift maps of the file set being merged and the merge's segments
// made of them: fixed for the life of the process, one set at a time.
ShiftMap SetShiftMaps[MAX_SOURCES];
SourceSegment SetSegments[MAX_SOURCES][SHIFT_SEGMENT_CAPACITY];
SourceMap SetSourceMaps[MAX_SOURCES];
// A FLAC set's segments: its gaps and its shift maps'.
SourceMap FlacSetMaps[MAX_SOURCES];
// The suspect stretches of the file set being merged, as the options give
// them (none without), and a WAV set's segments of them under its timing.
FrameStretch SetSuspects[MAX_SOURCES][SUSPECT_STRETCH_CAPACITY];
int32_t SetSuspectPositions[MAX_SOURCES][SUSPECT_STRETCH_CAPACITY];
CaptureSuspects SetCaptureSuspects[MAX_SOURCES];
SourceSegment SetSuspectSegments[MAX_SOURCES][NoVoteSegmentCapacity(SUSPECT_STRETCH_CAPACITY)];
SourceMap SetSuspectMaps[MAX_SOURCES];

// Asks the options for the suspect stretches of every capture of the set.
// True when some capture has one.
bool TakeSuspects(const Run& run, const char* name, const WavLayout* layouts, int32_t count) {
  const BatchOptions* options = run.options;
  bool any = false;
  for (int32_t k = 0; k < count; ++k) {
    int32_t taken = 0;
    if (options != nullptr && options->suspectStretches != nullptr) {
      taken = options->suspectStretches(name, run.fileIndex, k, SetSuspects[k], SetSuspectPositions[k],
                                        SUSPECT_STRETCH_CAPACITY, options->suspectContext);
      taken = taken < 0 ? 0 : taken > SUSPECT_STRETCH_CAPACITY ? SUSPECT_STRETCH_CAPACITY : taken;
    }
    SetCaptureSuspects[k] = CaptureSuspects{{SetSuspects[k], taken}, SetSuspectPositions[k], FrameBytesOf(layouts[k]),
                                            CaptureTiming{0, nullptr}};
    any = any || taken > 0;
  }
  return any;
}

// A WAV capture's segments: its suspect stretches (its own frames) under
// its timing as it stands.
SourceMap SuspectSegments(int32_t k) {
  const CaptureSuspects& suspects = SetCaptureSuspects[k];
  const int32_t count = NoVoteSegments(&suspects.stretches, 1, suspects.frameBytes, suspects.timing,
                                       SetSuspectSegments[k], NoVoteSegmentCapacity(SUSPECT_STRETCH_CAPACITY));
  return SourceMap{SetSuspectSegments[k], count};
}

// The shift maps as the merge goes (its TimingSource): found one checkpoint
// spacing ahead of the vote, in what the merge has asked to be read ahead.
struct LiveMaps {
  Run* run;
  int32_t count;
  int32_t frameBytes;
  bool apply;            // the merge follows the maps
  FlacSet* flacSet;      // a FLAC set's captures (their gaps), or null
  bool suspects;         // some capture has suspect stretches (SetCaptureSuspects)
  int64_t shiftBytes[MAX_SOURCES];   // the shifts the merge started with
  int32_t changeCounts[MAX_SOURCES]; // the changes the segments were made of
  int32_t startShifts[MAX_SOURCES];
  bool full[MAX_SOURCES];
};
LiveMaps TheLiveMaps;

// A FLAC set's segments: each capture's gaps and suspect stretches, under
// its shift map where the maps are applied (live), else at shift 0.
void MakeFlacSegments(FlacSet& set, int32_t count, const LiveMaps* live) {
  for (int32_t k = 0; k < count; ++k) {
    FlacSetMaps[k] = live != nullptr ? FlacVoteSegments(set.captures[k], live->shiftBytes[k], &SetSourceMaps[k],
                                                        SetCaptureSuspects[k].stretches)
                                     : FlacVoteSegments(set.captures[k], 0, nullptr, SetCaptureSuspects[k].stretches);
  }
}

// The segments of every capture's map as it stands, for the merge; true
// when they changed.
bool MakeSegments(LiveMaps& live) {
  bool changed = false;
  for (int32_t k = 0; k < live.count; ++k) {
    const ShiftMap& map = SetShiftMaps[k];
    if (map.changeCount == live.changeCounts[k] && map.startShift == live.startShifts[k] && map.full == live.full[k]) {
      continue;
    }
    live.changeCounts[k] = map.changeCount;
    live.startShifts[k] = map.startShift;
    live.full[k] = map.full;
    changed = true;
    // A shift from the start found once the vote had begun: from word 0 on.
    const int64_t startBytes = static_cast<int64_t>(map.startShift) * live.frameBytes;
    SetSourceMaps[k] = SourceMap{SetSegments[k], ShiftMapSegments(map, live.frameBytes, SetSegments[k],
                                                                  startBytes != live.shiftBytes[k])};
    if (live.suspects && live.flacSet == nullptr) SetSuspectMaps[k] = SuspectSegments(k);
  }
  if (changed && live.flacSet != nullptr) MakeFlacSegments(*live.flacSet, live.count, &live);
  return changed;
}

bool AdvanceLiveMaps(int64_t throughWord, const ReadAheadRequest& readAhead, void* context) {
  LiveMaps& live = *static_cast<LiveMaps*>(context);
  SetShiftMapReads(&readAhead);
  const int64_t frame = 2 * throughWord / live.frameBytes + SHIFT_MAP_LOOKAHEAD_FRAMES;
  AdvanceShiftMaps(frame);
  SetShiftMapReads(nullptr);
  return live.apply && MakeSegments(live);
}

const TimingSource LiveTiming{AdvanceLiveMaps, &TheLiveMaps};

// A FLAC set decoded as it is voted (FlacStream), as its vote goes: the
// merge's timing waits, before each block, until every capture is decoded
// past the block's bytes (under the furthest shift its map has), so that
// the gaps that lie in them are known, listed before their bytes, and made
// segments; it notes a capture that failed, read a byte its window no
// longer held, listed more gaps than can be kept (the last would grow over
// bytes voted) or ended otherwise than its STREAMINFO said, and ends the
// vote at once (its rings give no more). The shift maps, where the options
// make them, advance as for any set.
struct FlacStreamVote {
  FlacStream* stream = nullptr;
  FlacSet* set = nullptr;
  int32_t count = 0;
  bool live = false;   // the shift maps advance (checkShifts)
  bool apply = false;  // and are applied
  int32_t frameBytes = 0;
  bool unfit = false;    // the vote is not that of the decoded captures: the set is merged from samples files
  bool decodeFailed = false;  // some capture could not be read on: the vote ends
  bool ended = false;    // the rings give no more
  bool failed = false;   // a capture failed to read, and was reported
};
FlacStreamVote TheStreamVote;

// The furthest capture k's map moves its reads ahead of the vote's words.
int64_t FurthestShiftBytes(const FlacStreamVote& vote, int32_t k) {
  if (!vote.apply) return 0;
  const ShiftMap& map = SetShiftMaps[k];
  int64_t furthest = TheLiveMaps.shiftBytes[k];
  const int64_t start = static_cast<int64_t>(map.startShift) * vote.frameBytes;
  if (start > furthest) furthest = start;
  for (int32_t c = 0; c < map.changeCount; ++c) {
    const int64_t shift = static_cast<int64_t>(map.changes[c].shiftFrames) * vote.frameBytes;
    if (shift > furthest) furthest = shift;
  }
  return furthest > 0 ? furthest : 0;
}

// No more bytes for the vote: each ring stops, its decoder going on to its
// end (what it ends with is judged after the vote).
void EndStreamVote(FlacStreamVote& vote) {
  if (vote.ended) return;
  vote.ended = true;
  for (int32_t k = 0; k < vote.count; ++k) {
    if (vote.stream->ringOpen[k]) DecodeRingStop(vote.stream->rings[k], true);
  }
}

bool AdvanceStreamVote(int64_t throughWord, const ReadAheadRequest& readAhead, void* context) {
  FlacStreamVote& vote = *static_cast<FlacStreamVote*>(context);
  bool changed = vote.live && AdvanceLiveMaps(throughWord, readAhead, &TheLiveMaps);
  if (vote.ended) return changed;
  bool gaps = false;
  for (int32_t k = 0; k < vote.count; ++k) {
    if (!vote.stream->ringOpen[k]) continue;
    FlacCapture& capture = vote.set->captures[k];
    const int32_t known = capture.gapCount;
    const FlacGap last = known > 0 ? capture.gaps[known - 1] : FlacGap{};
    const int64_t through = 2 * throughWord + FurthestShiftBytes(vote, k) + 2;
    const DecodeRingState state = WaitFlacStream(*vote.stream, k, through, capture);
    gaps = gaps || state.gapCount != known ||
           (known > 0 && capture.gaps[known - 1].frameCount != last.frameCount);
    if (state.missed || state.gapCount >= FLAC_GAP_CAPACITY) vote.unfit = true;
    if (state.failed) vote.decodeFailed = true;
    if (state.finished && !state.failed && !FlacCaptureAsExpected(vote.stream->decoded[k], capture)) vote.unfit = true;
  }
  if (vote.unfit || vote.decodeFailed) {
    EndStreamVote(vote);
    return changed;
  }
  if (gaps) {
    MakeFlacSegments(*vote.set, vote.count, vote.apply ? &TheLiveMaps : nullptr);
    changed = true;
  }
  return changed;
}

const TimingSource StreamTiming{AdvanceStreamVote, &TheStreamVote};

// What the stream's vote stands on, once it is done: every decoder run to
// its end, the first capture that failed to read (reported: the set ends
// at an error) and whether every capture gave what the vote took it for.
// True when the vote stands: the MD5 warnings of the captures read to
// their end then follow.
bool FlacStreamVoted(Run& run, FlacStreamVote& vote) {
  // A read its window no longer held, after the last block's look.
  for (int32_t k = 0; k < vote.count; ++k) {
    if (vote.stream->ringOpen[k] && WaitFlacStream(*vote.stream, k, 0, vote.set->captures[k]).missed) vote.unfit = true;
  }
  EndStreamVote(vote);
  EndFlacStream(*vote.stream, vote.count);
  for (int32_t k = 0; k < vote.count; ++k) {
    const FlacOpenStatus status = vote.set->captures[k].status;
    if (status != FLAC_OPEN_CANNOT_READ && status != FLAC_OPEN_FAILED &&
        !(status == FLAC_OPEN_OK && vote.stream->decoded[k].readFailed)) {
      continue;
    }
    vote.failed = true;
    SetCapture(run, k);
    Report(run, MSG_READ_FAILED, run.sourcePath);
    return false;
  }
  for (int32_t k = 0; k < vote.count; ++k) {
    if (vote.set->captures[k].status != FLAC_OPEN_OK) continue;
    if (!FlacCaptureAsExpected(vote.stream->decoded[k], vote.set->captures[k])) vote.unfit = true;
  }
  if (vote.unfit) return false;
  const BatchOptions* options = run.options;
  for (int32_t k = 0; options != nullptr && options->captureWarning != nullptr && k < vote.count; ++k) {
    if (vote.set->captures[k].status != FLAC_OPEN_OK || vote.stream->decoded[k].md5 != FLAC_MD5_MISMATCHED) continue;
    SetCapture(run, k);
    options->captureWarning(run.sourcePath, MSG_FLAC_MD5_MISMATCH, options->shiftedContext);
  }
  return true;
}

// What the shift maps read before the merge begins: each capture's runs
// from where the visit's first run ends, asked for in order.
struct PrefixReads {
  PlatformFile* const* sources;
  int64_t runBytes;
  int64_t advised[MAX_SOURCES];
  int64_t fileEnd[MAX_SOURCES];
};
PrefixReads ThePrefixReads;

void ReadPrefixThrough(int32_t k, int64_t end, void* context) {
  PrefixReads& reads = *static_cast<PrefixReads*>(context);
  AskRunsThrough(reads.sources[k], &reads.advised[k], end, reads.fileEnd[k], reads.runBytes);
}

// The observers a merge is given, and how the merge is timed.
struct MergeObservers {
  const VoteObserver* votes;
  const SampleObserver* samples;
  const TimingSource* timing;
  int64_t advisedBytes;  // what has been read ahead of every capture
};

struct FlacStreamVote;

// How a file set's vote is set up besides its captures.
struct VoteSetup {
  int64_t readAheadBytes;     // the read-ahead budget, all captures together
  int64_t firstRun;           // the bytes of each capture the visit asked to be read ahead
  int32_t notCaptureMessage;  // the warning for a capture other than a that is none
  FlacSet* flacSet;           // a FLAC set's captures (their gaps), or null
  // A FLAC set decoded as it is voted, or null: its gaps and ends learnt
  // through the merge's timing, and what its decoders ended with judged
  // once the vote is done (FlacStreamVoted).
  FlacStreamVote* stream = nullptr;
};

// The shift maps of a file set begun for its merge (StartAlignment), what
// they read before the vote asked for after the first run the visit asked.
void StartLiveMaps(PlatformFile* const* sources, const WavLayout* layouts, int32_t count, int64_t firstRun,
                   int64_t runBytes) {
  PrefixReads& reads = ThePrefixReads;
  reads.sources = sources;
  reads.runBytes = runBytes;
  for (int32_t k = 0; k < count; ++k) {
    reads.advised[k] = firstRun;
    reads.fileEnd[k] = layouts[k].fileSize;
  }
  const ReadAheadRequest request{ReadPrefixThrough, &reads};
  const int64_t firstFrames = (firstRun - layouts[0].dataStart) / FrameBytesOf(layouts[0]);
  StartAlignment(sources, count, layouts, SetShiftMaps, &request, firstFrames);
}

// The shift warnings of a file set, once its maps are done: each capture's
// shift from the start, and its changes part way.
void WarnShifts(Run& run, const WavLayout& a, int32_t count) {
  const BatchOptions* options = run.options;
  for (int32_t k = 0; k < count; ++k) {
    const ShiftMap& map = SetShiftMaps[k];
    SetCapture(run, k);
    if (map.startShift != 0 && options->captureShifted != nullptr) {
      options->captureShifted(run.sourcePath, map.startShift, k == 0 ? MSG_CAPTURE_A_SHIFTED : MSG_CAPTURE_SHIFTED,
                              options->shiftedContext);
    }
    if (map.changeCount > 0 && options->shiftChanges != nullptr) {
      options->shiftChanges(run.sourcePath, map, a.hasFormat ? a.sampleRate : 0, options->applyShifts,
                            options->shiftedContext);
    }
  }
}

// Begins a file set's shift maps for its merge: their shifts from the start
// and their segments so far where they are applied (the rest found as the
// merge goes, through the timing), composed with the captures' suspect
// stretches where some has one (suspects). shiftBytes all 0 and
// *sourceMaps null unless shifts are applied.
void BeginLiveMaps(Run& run, const CaptureFiles& captures, const WavLayout* layouts, const VoteSetup& setup,
                   bool suspects, int64_t* shiftBytes, const SourceMap** sourceMaps, MergeObservers& observers) {
  const BatchOptions* options = run.options;
  const int32_t count = captures.count;
  StartLiveMaps(captures.files, layouts, count, setup.firstRun, MergeRunBytes(setup.readAheadBytes, count));
  LiveMaps& live = TheLiveMaps;
  live.run = &run;
  live.count = count;
  live.frameBytes = FrameBytesOf(layouts[0]);
  live.apply = options->applyShifts;
  live.flacSet = setup.flacSet;
  live.suspects = suspects;
  for (int32_t k = 0; k < count; ++k) {
    live.shiftBytes[k] = options->applyShifts ? static_cast<int64_t>(SetShiftMaps[k].startShift) * live.frameBytes : 0;
    shiftBytes[k] = live.shiftBytes[k];
    live.changeCounts[k] = -1;
    live.startShifts[k] = SetShiftMaps[k].startShift;
    live.full[k] = false;
    // Where the merge follows the maps, so do the suspect stretches.
    if (options->applyShifts) SetCaptureSuspects[k].timing = CaptureTiming{live.shiftBytes[k], &SetSourceMaps[k]};
  }
  if (options->applyShifts) {
    MakeSegments(live);
    *sourceMaps = setup.flacSet != nullptr ? FlacSetMaps : suspects ? SetSuspectMaps : SetSourceMaps;
  }
  observers.timing = &LiveTiming;
  int64_t advised = ThePrefixReads.advised[0];
  for (int32_t k = 1; k < count; ++k) {
    advised = ThePrefixReads.advised[k] < advised ? ThePrefixReads.advised[k] : advised;
  }
  observers.advisedBytes = advised;
}

// A capture other than a that is not a WAV (notCaptureMessage), or whose
// format differs from a's: warned about.
void WarnFormats(Run& run, const WavLayout* layouts, int32_t count, int32_t notCaptureMessage) {
  const BatchOptions* options = run.options;
  if (options->captureWarning == nullptr) return;
  const WavLayout& a = layouts[0];
  for (int32_t k = 1; k < count; ++k) {
    const WavLayout& b = layouts[k];
    int32_t message = -1;
    if (!b.chunked) {
      message = notCaptureMessage;
    } else if (b.hasFormat != a.hasFormat || b.channels != a.channels || b.sampleRate != a.sampleRate ||
               b.bitsPerSample != a.bitsPerSample) {
      message = MSG_FORMAT_DIFFERS;
    }
    if (message < 0) continue;
    SetCapture(run, k);
    options->captureWarning(run.sourcePath, message, options->shiftedContext);
  }
}

// The observers of the merge of name, as the options start them.
void StartObservers(Run& run, const char* name, const WavLayout* layouts, int32_t count, const int64_t* shiftBytes,
                    const SourceMap* sourceMaps, bool suspects, MergeObservers& observers) {
  const BatchOptions* options = run.options;
  const WavLayout& a = layouts[0];
  const MergedFileFormat format{
      .sourceCount = count,
      .totalWords = VoteWords(layouts, count, options->applyShifts ? shiftBytes : nullptr,
                              SourceMapsInUse(sourceMaps, count)),
      .hasFormat = a.hasFormat,
      .channels = a.hasFormat ? a.channels : 0,
      .sampleRate = a.hasFormat ? a.sampleRate : 0,
      .frameBytes = FrameBytesOf(a),
      .shiftMaps = options->checkShifts ? SetShiftMaps : nullptr,
      .shiftsApplied = options->applyShifts,
      .suspects = suspects ? SetCaptureSuspects : nullptr,
  };
  if (options->mergeStarting != nullptr) observers.votes = options->mergeStarting(name, format, options->context);
  if (options->samplesStarting != nullptr) {
    observers.samples =
        options->samplesStarting(name, run.fileIndex, run.fileCount, format, layouts, options->samplesContext);
  }
}

// The word of digital silence: 8-bit samples are unsigned, their silence 128.
uint16_t FillWordOf(const WavLayout& layout) {
  return layout.hasFormat && layout.bitsPerSample == 8 ? 0x8080 : 0;
}

// The vote of one file set into output, with what the options add (the
// shift maps, the format warnings before it and the shift warnings after,
// the observers), and what the options do with the merged samples once
// voted. *mergedBytes: the merged file's sample bytes.
MergeCounts VoteFileSet(Run& run, const char* name, const CaptureFiles& captures, const WavLayout* layouts,
                        PlatformFile* output, int32_t noSourceCounts, const VoteSetup& setup, int64_t* mergedBytes) {
  const int32_t count = captures.count;
  const BatchOptions* options = run.options;
  int64_t shiftBytes[MAX_SOURCES] = {};
  const SourceMap* sourceMaps = nullptr;
  MergeObservers observers{nullptr, nullptr, nullptr, setup.firstRun};
  int64_t samplesAt = -1;
  const bool suspects = TakeSuspects(run, name, layouts, count);
  if (options != nullptr && options->checkShifts) {
    BeginLiveMaps(run, captures, layouts, setup, suspects, shiftBytes, &sourceMaps, observers);
  }
  // A FLAC set's gaps and suspect stretches are segments of their own;
  // where shifts are applied they come with the maps'.
  if (setup.flacSet != nullptr && sourceMaps == nullptr) {
    MakeFlacSegments(*setup.flacSet, count, nullptr);
    sourceMaps = FlacSetMaps;
  } else if (suspects && sourceMaps == nullptr) {
    for (int32_t k = 0; k < count; ++k) SetSuspectMaps[k] = SuspectSegments(k);
    sourceMaps = SetSuspectMaps;
  }
  if (setup.stream != nullptr) {
    FlacStreamVote& vote = *setup.stream;
    vote.live = observers.timing != nullptr;
    vote.apply = vote.live && options->applyShifts;
    vote.frameBytes = FrameBytesOf(layouts[0]);
    observers.timing = &StreamTiming;
  }
  if (options != nullptr) {
    // A FLAC set decoded as it is voted is warned about once its vote
    // stands, after its captures' MD5 verdicts.
    if (setup.stream == nullptr) WarnFormats(run, layouts, count, setup.notCaptureMessage);
    StartObservers(run, name, layouts, count, shiftBytes, sourceMaps, suspects, observers);
  }
  const bool applied = options != nullptr && options->applyShifts;
  const MergeProgress progress{ForwardProgress, &run};
  const MergeOptions mergeOptions{
      .progress = &progress,
      .observer = observers.votes,
      .shiftBytes = applied ? shiftBytes : nullptr,
      .readAheadBytes = setup.readAheadBytes,
      .advisedBytes = observers.advisedBytes,
      .sourceMaps = sourceMaps,
      .fillWord = FillWordOf(layouts[0]),
      .samples = observers.samples,
      .timing = observers.timing,
      .samplesAt = &samplesAt,
  };
  const MergeCounts counts = MergeFileSet(captures.files, layouts, count, output, noSourceCounts, mergeOptions);
  if (setup.stream != nullptr) {
    if (!FlacStreamVoted(run, *setup.stream)) return counts;
    if (options != nullptr) WarnFormats(run, layouts, count, setup.notCaptureMessage);
  }
  if (options != nullptr && options->checkShifts) WarnShifts(run, layouts[0], count);
  // The vote writes a pad byte after an odd count of sample bytes: the
  // merged samples are as many as the vote's length says.
  *mergedBytes = MergedSampleBytes(
      layouts[0], VoteWords(layouts, count, applied ? shiftBytes : nullptr, SourceMapsInUse(sourceMaps, count)));
  if (options != nullptr && options->samplesVoted != nullptr && samplesAt >= 0 && !PlatformWriteFailed(output) &&
      ReadWhole(run, captures, false)) {
    options->samplesVoted(name, output, samplesAt, *mergedBytes, options->samplesContext);
  }
  return counts;
}

void EndMerge(const Run& run, const char* name, bool merged) {
  if (run.options != nullptr && run.options->samplesEnded != nullptr) {
    run.options->samplesEnded(name, merged, run.options->samplesContext);
  }
  if (run.options != nullptr && run.options->mergeEnded != nullptr) {
    run.options->mergeEnded(name, merged, run.options->context);
  }
}

// The end of a file set whose vote is done and whose captures were read
// whole: written (its merged file committed under its final name), its
// result line; else the error line. True: the run goes on.
bool FinishFileSet(Run& run, const char* name, int32_t count, const MergeCounts& counts, bool written) {
  if (!written) {
    ReportWriteFailed(run);
    EndMerge(run, name, false);
    return false;
  }
  FormatResultLine(run, name, count, counts);
  AppendResultLine(run, run.resultLine);
  if (run.options != nullptr && run.options->fileMerged != nullptr) {
    run.options->fileMerged(name, count, counts, run.resultLine, run.options->shiftedContext);
  }
  ShowResult(run);
  EndMerge(run, name, true);
  return true;
}

// The end of a file set that failed after its vote began (reported).
bool AbandonFileSet(const Run& run, const char* name) {
  EndMerge(run, name, false);
  return false;
}

// A FLAC set's samples files, removed however the set ends.
struct FlacTemporaries {
  const Run& run;
  int32_t count;
  ~FlacTemporaries() {
    for (int32_t k = 0; k < count; ++k) PlatformRemoveFile(run.captureTempPaths[k]);
    PlatformRemoveFile(run.mergedTempPath);
  }
};

// The room a FLAC set takes at its fullest, as the merged file is encoded:
// every capture's samples file (as STREAMINFO counts its frames) and the
// merged FLAC file, counted as large as its samples (a FLAC stream is never
// much larger); with samplesVoted, which is given the merged samples as a
// file, those samples once more.
int64_t FlacSetRoom(const Run& run, int32_t count) {
  int64_t room = 0;
  const int32_t mergedCopies = run.options != nullptr && run.options->samplesVoted != nullptr ? 2 : 1;
  for (int32_t k = 0; k < count; ++k) {
    const FlacCapture& capture = run.flacSet.captures[k];
    const int64_t stated = capture.format.totalFrames * capture.format.blockAlign;
    const int64_t bytes = stated > capture.bytes ? stated : capture.bytes;
    room += k == 0 ? (1 + mergedCopies) * bytes : bytes;
  }
  return room;
}

// The most frames a FLAC set's merge may hold: its longest capture's, and
// the room its shifts may take. The merged file's seek table is laid out
// over them before the vote tells how many it holds.
int64_t FlacSetFrames(const FlacSet& set, int32_t count) {
  int64_t frames = 0;
  for (int32_t k = 0; k < count; ++k) {
    const FlacCapture& capture = set.captures[k];
    if (capture.status != FLAC_OPEN_OK || capture.format.blockAlign <= 0) continue;
    const int64_t bytes = capture.declaredBytes > capture.bytes ? capture.declaredBytes : capture.bytes;
    const int64_t held = bytes / capture.format.blockAlign;
    frames = held > frames ? held : frames;
  }
  return frames + FLAC_SET_SLACK_FRAMES;
}

// A FLAC set's merged output: the encoder's ring, into which the vote
// gives the merged samples and from which they are encoded as they come
// (streamed), or, where samplesVoted is to be given them as a file (to mend
// them), a samples file encoded once the vote is done.
struct FlacOutput {
  bool streamed;
  PlatformFile* merged;
};

FlacRingEncoder TheFlacEncoder;

// Opens the merged output of a set of frames frames at most, like readerA.
// False after reporting why.
bool OpenFlacOutput(Run& run, const FlacReader* readerA, int64_t frames, FlacOutput* output) {
  output->streamed = run.options->samplesVoted == nullptr;
  output->merged = nullptr;
  if (output->streamed) {
    if (!StartFlacRingEncoder(TheFlacEncoder, readerA, run.tempPath, frames)) {
      ReportWriteFailed(run);
      return false;
    }
    output->merged = TheFlacEncoder.ring;
    return true;
  }
  output->merged = PlatformOpenWrite(run.mergedTempPath);
  if (output->merged != nullptr) return true;
  Report(run, MSG_NO_OUTPUT, run.outputPath);
  return false;
}

// Ends a merged output that is not kept: the encoder's file removed, or
// the merged samples file.
void DropFlacOutput(const Run& run, const FlacOutput& output) {
  if (output.streamed) {
    if (FinishFlacRingEncoder(TheFlacEncoder, 0, run.tempPath)) PlatformRemoveFile(run.tempPath);
    return;
  }
  PlatformClose(output.merged);
  PlatformRemoveFile(run.mergedTempPath);
}

// Ends a merged output of mergedBytes voted (voteWritten: every write into
// it went through): the FLAC file encoded and moved over the output's name.
// True when it is.
bool CommitFlacOutput(const Run& run, const FlacOutput& output, int64_t mergedBytes, bool voteWritten,
                      const FlacReader* readerA) {
  bool written = false;
  if (output.streamed) {
    written = FinishFlacRingEncoder(TheFlacEncoder, mergedBytes, run.tempPath) && voteWritten;
    if (!written) PlatformRemoveFile(run.tempPath);
  } else {
    written = PlatformClose(output.merged) && EncodeFlacSamples(run.mergedTempPath, mergedBytes, readerA, run.tempPath);
    PlatformRemoveFile(run.mergedTempPath);
  }
  return written && CommitWrittenFile(run.tempPath, run.outputPath, true);
}

// The vote over a FLAC set's decoded captures and the FLAC file of its
// outcome: the merged samples encoded as the vote gives them, on a thread
// of their own; where samplesVoted is to be given them (to mend them), they
// go to a samples file first. False after reporting an error that ends the
// run.
bool MergeFlacSamples(Run& run, const char* name, int32_t count, int32_t noSourceCounts, int64_t readAheadBytes,
                      const FlacReader* readerA) {
  FlacSet& set = run.flacSet;
  // A samples file that could not be written is a merged file that could
  // not be: the disk is full, or gone.
  run.roomBytes = FlacSetRoom(run, count);
  for (int32_t k = 0; k < count; ++k) {
    if (!set.captures[k].writeFailed) continue;
    ReportWriteFailed(run);
    return false;
  }
  for (int32_t k = 0; k < count; ++k) {
    const FlacCapture& capture = set.captures[k];
    if (!capture.readFailed && capture.status != FLAC_OPEN_CANNOT_READ && capture.status != FLAC_OPEN_FAILED) {
      continue;
    }
    SetCapture(run, k);
    Report(run, MSG_READ_FAILED, run.sourcePath);
    return false;
  }
  WavLayout layouts[MAX_SOURCES];
  CaptureFiles captures;
  for (int32_t k = 0; k < count; ++k) {
    layouts[k] = FlacSamplesLayout(set.captures[k]);
    captures.files[k] = PlatformOpenRead(run.captureTempPaths[k]);
    if (captures.files[k] == nullptr) {
      SetCapture(run, k);
      Report(run, MSG_READ_FAILED, run.sourcePath);
      return false;
    }
    captures.count = k + 1;
  }
  const BatchOptions* options = run.options;
  if (options->captureWarning != nullptr) {
    for (int32_t k = 0; k < count; ++k) {
      if (set.captures[k].md5 != FLAC_MD5_MISMATCHED) continue;
      SetCapture(run, k);
      options->captureWarning(run.sourcePath, MSG_FLAC_MD5_MISMATCH, options->shiftedContext);
    }
  }
  FlacOutput output;
  if (!OpenFlacOutput(run, readerA, FlacSetFrames(set, count), &output)) return false;
  int64_t mergedBytes = 0;
  const MergeCounts counts = VoteFileSet(run, name, captures, layouts, output.merged, noSourceCounts,
                                         VoteSetup{readAheadBytes, 0, MSG_CAPTURE_NOT_FLAC, &set}, &mergedBytes);
  const bool voteWritten = !PlatformWriteFailed(output.merged);
  if (!ReadWhole(run, captures)) {
    DropFlacOutput(run, output);
    return AbandonFileSet(run, name);
  }
  captures.Close();
  const bool written = CommitFlacOutput(run, output, mergedBytes, voteWritten, readerA);
  return FinishFileSet(run, name, count, counts, written);
}

// The bytes a capture's ring may be read back from the furthest asked for:
// a block read again, and what the shift maps read behind their furthest
// window (the checkpoint before, its search room and windows) and the
// block the vote reads behind them (their look-ahead), at frames of
// frameBytes.
int64_t FlacStreamBehind(int32_t frameBytes) {
  const int64_t frames = CHECKPOINT_SPACING_FRAMES + SHIFT_MAP_LOOKAHEAD_FRAMES + 4 * SHIFT_SEARCH_FRAMES;
  return 2 * int64_t{2 * MERGE_BLOCK_WORDS} + frames * frameBytes + CHANGE_SEARCH_BYTES + CHECKPOINT_BYTES;
}

// The ring of each of rings captures: an even share of the read budget, in
// whole pieces; 0 where that is too little to hold what the vote reads back
// (FlacStreamBehind) and a piece ahead. *behind: the part of it that may be
// read back, at least that much, up to half of it.
int64_t FlacStreamRingBytes(int64_t readAheadBytes, int32_t rings, int32_t frameBytes, int64_t* behind) {
  const int64_t share = readAheadBytes / (rings > 0 ? rings : 1);
  const int64_t capacity = share - share % FLAC_SET_PIECE_BYTES;
  const int64_t needed = FlacStreamBehind(frameBytes);
  if (capacity - FLAC_SET_PIECE_BYTES < needed) return 0;
  *behind = capacity / 2 > needed ? capacity / 2 : needed;
  if (*behind > capacity - FLAC_SET_PIECE_BYTES) *behind = capacity - FLAC_SET_PIECE_BYTES;
  return capacity;
}

// How a FLAC set decoded as it is voted ended.
enum FlacStreamOutcome : int32_t {
  STREAM_MERGED = 0,  // merged, or an error reported that lets the run go on
  STREAM_ERROR = 1,   // an error that ends the run, reported
  STREAM_UNFIT = 2,   // nothing reported: the set is to be merged from samples files
};

// Merges a FLAC set with each capture decoded on a thread of its own as the
// vote reads it (FlacStream): no file but the merged one (and with
// samplesVoted, the merged samples') is written. The merged samples are
// encoded as the vote gives them, as from samples files.
FlacStreamOutcome MergeFlacStreamed(Run& run, const char* name, int32_t count, int32_t noSourceCounts,
                                    int64_t readAheadBytes, FlacReader* readerA, const char* const* capturePaths) {
  static FlacStream stream;
  FlacSet& set = run.flacSet;
  if (!OpenFlacStream(stream, set, readerA, capturePaths, count)) return STREAM_UNFIT;
  int32_t rings = 0;
  int32_t frameBytes = FlacReaderFormat(readerA).blockAlign;
  for (int32_t k = 0; k < count; ++k) {
    if (stream.readers[k] == nullptr) continue;
    ++rings;
    const int32_t own = FlacReaderFormat(stream.readers[k]).blockAlign;
    frameBytes = own > frameBytes ? own : frameBytes;
  }
  int64_t behind = 0;
  const int64_t capacity = FlacStreamRingBytes(readAheadBytes, rings, frameBytes, &behind);
  if (capacity == 0) {
    EndFlacStream(stream, 0);
    return STREAM_UNFIT;
  }
  // The room the set takes: the merged file, counted as large as its
  // samples, and with samplesVoted those samples once more.
  run.roomBytes = (run.options->samplesVoted == nullptr ? 1 : 2) * set.captures[0].bytes;
  // The merged file's encoder starts before the decoders: it takes a's
  // metadata from readerA, which a's decoder then reads on.
  FlacOutput output;
  if (!OpenFlacOutput(run, readerA, FlacSetFrames(set, count), &output)) {
    EndFlacStream(stream, 0);
    return STREAM_ERROR;
  }
  if (!StartFlacStream(stream, capacity, behind)) {
    EndFlacStream(stream, 0);
    DropFlacOutput(run, output);
    return STREAM_UNFIT;
  }
  FlacStreamVote& vote = TheStreamVote;
  vote = FlacStreamVote{.stream = &stream, .set = &set, .count = count};
  WavLayout layouts[MAX_SOURCES];
  CaptureFiles captures;
  for (int32_t k = 0; k < count; ++k) {
    layouts[k] = FlacSamplesLayout(set.captures[k]);
    captures.files[k] = stream.ringOpen[k] ? PlatformOpenSource(FlacStreamSource(stream, k, capturePaths[k]))
                                           : PlatformOpenNothing();
    if (captures.files[k] == nullptr) {
      // Read as a capture that cannot be opened.
      set.captures[k].status = FLAC_OPEN_CANNOT_READ;
      EndStreamVote(vote);
      break;
    }
    captures.count = k + 1;
  }
  // A capture that cannot be read is known before the vote: none is made,
  // the captures before it decoded to their end for the first that fails.
  for (int32_t k = 0; k < count && !vote.ended; ++k) {
    const FlacOpenStatus status = set.captures[k].status;
    if (status == FLAC_OPEN_CANNOT_READ || status == FLAC_OPEN_FAILED) EndStreamVote(vote);
  }
  int64_t mergedBytes = 0;
  MergeCounts counts{};
  const bool voting = !vote.ended;
  if (voting) {
    counts = VoteFileSet(run, name, captures, layouts, output.merged, noSourceCounts,
                         VoteSetup{readAheadBytes, 0, MSG_CAPTURE_NOT_FLAC, &set, &vote}, &mergedBytes);
  } else {
    FlacStreamVoted(run, vote);
  }
  EndFlacStream(stream, count);
  const bool voteWritten = !PlatformWriteFailed(output.merged);
  if (vote.failed || vote.unfit || !ReadWhole(run, captures)) {
    DropFlacOutput(run, output);
    // The observers are told of a vote that began (VoteFileSet started them).
    if (voting) EndMerge(run, name, false);
    return vote.unfit ? STREAM_UNFIT : STREAM_ERROR;
  }
  captures.Close();
  const bool written = CommitFlacOutput(run, output, mergedBytes, voteWritten, readerA);
  return FinishFileSet(run, name, count, counts, written) ? STREAM_MERGED : STREAM_ERROR;
}

// Merges a FLAC set of count captures. Capture a must be a FLAC file: its
// format and metadata make the merged file's. False after reporting an
// error that ends the run.
bool MergeFlacName(Run& run, const char* name, int32_t count, int32_t noSourceCounts, int64_t readAheadBytes) {
  SetCapture(run, 0);
  FlacOpenStatus status = FLAC_OPEN_FAILED;
  FlacReader* readerA = FlacOpenRead(run.sourcePath, true, &status);
  if (readerA == nullptr) {
    const bool notFlac = status == FLAC_OPEN_NOT_FLAC || status == FLAC_OPEN_UNSUPPORTED;
    Report(run, notFlac ? MSG_NOT_FLAC : MSG_READ_FAILED, run.sourcePath);
    return false;
  }
  JoinPath(run.outputPath, run.workspaceDir, name);
  // Refused before anything is decoded, as a WAV set's output is.
  if (!PlatformIsReplaceable(run.outputPath)) {
    FlacCloseRead(readerA);
    Report(run, MSG_NO_OUTPUT, run.outputPath);
    return false;
  }
  const char* capturePaths[MAX_SOURCES];
  const char* samplePaths[MAX_SOURCES];
  for (int32_t k = 0; k < count; ++k) {
    SetCapture(run, k);
    CopyText(run.capturePaths[k], TEXT_CAPACITY, run.sourcePath);
    capturePaths[k] = run.capturePaths[k];
    samplePaths[k] = run.captureTempPaths[k];
  }
  const FlacStreamOutcome outcome =
      MergeFlacStreamed(run, name, count, noSourceCounts, readAheadBytes, readerA, capturePaths);
  if (outcome != STREAM_UNFIT) {
    FlacCloseRead(readerA);
    return outcome == STREAM_MERGED;
  }
  // Decoded again from the start, each capture into a samples file.
  FlacCloseRead(readerA);
  SetCapture(run, 0);
  readerA = FlacOpenRead(run.sourcePath, true, &status);
  if (readerA == nullptr) {
    Report(run, MSG_READ_FAILED, run.sourcePath);
    return false;
  }
  bool merged = false;
  {
    const FlacTemporaries temporaries{run, count};
    DecodeFlacSet(run.flacSet, readerA, capturePaths, samplePaths, count);
    merged = MergeFlacSamples(run, name, count, noSourceCounts, readAheadBytes, readerA);
  }
  FlacCloseRead(readerA);
  return merged;
}

// Merges a WAV set: each capture visited once (its first run asked for and
// its header walked; the shift maps read from that run and the runs after
// it, as the merge asks for them), voted into the merged file's temporary
// name, moved over the final name. False after reporting an error that ends
// the run.
bool MergeWavName(Run& run, const char* name, CaptureFiles& captures, int32_t noSourceCounts,
                  int64_t readAheadBytes) {
  const int32_t count = captures.count;
  const int64_t firstRun = MergeRunBytes(readAheadBytes, count);
  WavLayout layouts[MAX_SOURCES];
  for (int32_t k = 0; k < count; ++k) {
    PlatformPrefetch(captures.files[k], 0, firstRun);
    layouts[k] = FindSamples(captures.files[k]);
  }
  if (!ReadWhole(run, captures)) return false;
  // Capture a gives the merged file its header and tags: without a data
  // chunk it has neither, and nothing is made of the set.
  if (!layouts[0].chunked) {
    SetCapture(run, 0);
    Report(run, MSG_NOT_WAV, run.sourcePath);
    return false;
  }
  JoinPath(run.outputPath, run.workspaceDir, name);
  // The merged file is about capture a's size: its header, samples and tail.
  run.roomBytes = layouts[0].fileSize;
  SafeReplace replace;
  PlatformFile* output = BeginReplace(replace, run.tempPath, run.outputPath);
  if (output == nullptr) {
    Report(run, MSG_NO_OUTPUT, run.outputPath);
    return false;
  }
  int64_t mergedBytes = 0;
  const MergeCounts counts = VoteFileSet(run, name, captures, layouts, output, noSourceCounts,
                                         VoteSetup{readAheadBytes, firstRun, MSG_CAPTURE_NOT_WAV, nullptr}, &mergedBytes);
  if (!ReadWhole(run, captures)) {
    AbandonReplace(replace);
    return AbandonFileSet(run, name);
  }
  captures.Close();
  return FinishFileSet(run, name, count, counts, CommitReplace(replace));
}

// Opens the captures of name in a, b, c ... up to the first letter without
// it. Something of the name that is not a file (a folder, a pipe, a device)
// is a capture that holds nothing: as a, not a WAV or FLAC file; later, a
// capture that is not one. It is never opened, so never waited on. False
// after reporting why they cannot be merged.
bool OpenCaptures(Run& run, const char* name, CaptureFiles& captures) {
  const char folder[3] = {'a', PLATFORM_SEPARATOR, 0};
  if (!JoinPath(run.sourcePath, run.workspaceDir, folder) || !AppendText(run.sourcePath, TEXT_CAPACITY, name)) {
    Report(run, MSG_NO_INPUT, run.sourcePath);
    return false;
  }
  while (captures.count < MAX_SOURCES) {
    SetCapture(run, captures.count);
    PlatformFile* source = PlatformOpenRead(run.sourcePath);
    if (source == nullptr) {
      // The captures end at the first letter without this file. A capture
      // file that is there but cannot be opened (held by another program,
      // no permission) must not silently leave the vote.
      const PlatformPathKind kind = PlatformKindOf(run.sourcePath);
      if (kind == PATH_NOTHING) break;
      if (kind != PATH_FILE) source = PlatformOpenNothing();
      if (source == nullptr) {
        Report(run, MSG_READ_FAILED, run.sourcePath);
        return false;
      }
    }
    captures.files[captures.count++] = source;
  }
  if (captures.count < MIN_SOURCES) {
    Report(run, MSG_NO_INPUT, run.sourcePath);  // its letter is the one that failed
    return false;
  }
  return true;
}

// Merges one name into the work-space folder. False after reporting an error
// that ends the run.
bool MergeName(Run& run, const char* name, int32_t noSourceCounts) {
  run.roomBytes = 0;
  PlatformForgetDiskFull();
  CaptureFiles captures;
  if (!OpenCaptures(run, name, captures)) return false;
  const int32_t count = captures.count;
  if (run.options != nullptr && count < MAX_SOURCES) CheckUnusedFolders(run, count);
  // The read-ahead: the command line's --memory, else the default, as the
  // window's.
  const int32_t megabytes = run.options != nullptr && run.options->memoryMegabytes > 0
                                ? run.options->memoryMegabytes
                                : MERGE_DEFAULT_MEMORY_MB;
  const int64_t readAheadBytes = static_cast<int64_t>(megabytes) << 20;
  if (run.options != nullptr && run.options->flacCaptures && HasAffixes(name, "", ".flac")) {
    captures.Close();
    return MergeFlacName(run, name, count, noSourceCounts, readAheadBytes);
  }
  return MergeWavName(run, name, captures, noSourceCounts, readAheadBytes);
}

// The work-space folder: the path up to its last separator, which must lie
// at position 2 or later (run.letterAt: where a capture's letter goes).
// False after reporting that there is none.
bool NoLeadBytes(uint8_t) { return false; }

// The work-space folder of workspaceText, the window's text (a path, where
// the command line gives one: options->workspaceIsPath), as a path. False
// after reporting a text that names none.
bool TakeWorkspaceFolder(Run& run, const char* workspaceText) {
  const bool isPath = run.options != nullptr && run.options->workspaceIsPath;
  bool (*const leadByte)(uint8_t) = isPath ? NoLeadBytes : PlatformIsLeadByte;
  char folder[WORKSPACE_CAPACITY];  // as the text gives it
  const int32_t length = BoundedLength(workspaceText, WORKSPACE_CAPACITY);
  if (length >= WORKSPACE_CAPACITY) {
    const int32_t cut = CutToCharacters(workspaceText, length, WORKSPACE_CAPACITY - 1, leadByte);
    std::memcpy(folder, workspaceText, static_cast<size_t>(cut));
    folder[cut] = 0;
    AddLine(run, MessageText(MSG_NO_WORKSPACE, run.language), folder, !isPath);
    return false;
  }
  std::memcpy(folder, workspaceText, static_cast<size_t>(length));
  folder[length] = 0;
  const int32_t separator = FindSeparatorPosition(folder, length, PLATFORM_SEPARATOR, leadByte);
  if (separator < 2) {
    AddLine(run, MessageText(MSG_NO_WORKSPACE, run.language), folder, !isPath);
    return false;
  }
  folder[separator + 1] = 0;
  const int32_t pathLength = isPath ? (CopyText(run.workspaceDir, WORKSPACE_CAPACITY, folder) ? separator + 1 : 0)
                                    : PlatformPathFromText(folder, run.workspaceDir, WORKSPACE_CAPACITY);
  if (pathLength == 0) {
    AddLine(run, MessageText(MSG_NO_WORKSPACE, run.language), folder, !isPath);
    return false;
  }
  run.letterAt = pathLength;
  return true;
}

// The suffix of capture k's samples file ("-a.tmp" with its letter).
void CaptureTempSuffix(char* suffix, int32_t capacity, int32_t k) {
  CopyText(suffix, capacity, CAPTURE_TEMP_SUFFIX);
  suffix[CAPTURE_TEMP_LETTER_AT] = static_cast<char>('a' + k);
}

// What runs that were killed left behind in the work space.
void RemoveLeftovers(const Run& run) {
  RemoveStaleTempFiles(run.workspaceDir, TEMP_PREFIX, TEMP_SUFFIX);
  for (int32_t k = 0; k < MAX_SOURCES; ++k) {
    char suffix[8];
    CaptureTempSuffix(suffix, sizeof suffix, k);
    RemoveStaleTempFiles(run.workspaceDir, TEMP_PREFIX, suffix);
  }
  RemoveStaleTempFiles(run.workspaceDir, TEMP_PREFIX, MERGED_TEMP_SUFFIX);
  RemoveStaleTempFiles(run.workspaceDir, TEMP_PREFIX, SUMMARY_TEMP_SUFFIX);
}

// True when the work-space folder has a sub-folder a.
bool HoldsFolderA(Run& run) {
  const char folder[2] = {'a', 0};
  return JoinPath(run.sourcePath, run.workspaceDir, folder) && PlatformIsDirectory(run.sourcePath);
}

// When the work-space folder is itself a capture folder (a one-letter
// folder beside a folder a, as a file inside a capture folder names it):
// the folder that holds them into parent, true.
bool IsCaptureFolder(const Run& run, char* parent) {
  const int32_t length = run.letterAt;  // the folder, its separator included
  if (length < 3 || run.workspaceDir[length - 2] < 'a' || run.workspaceDir[length - 2] > 'z') return false;
  const int32_t separator = FindSeparatorPosition(run.workspaceDir, length - 1, PLATFORM_SEPARATOR, PlatformIsLeadByte);
  if (separator != length - 3) return false;
  std::memcpy(parent, run.workspaceDir, static_cast<size_t>(separator + 1));
  parent[separator + 1] = 0;
  const char folderA[2] = {'a', 0};
  char path[TEXT_CAPACITY];
  return JoinPath(path, parent, folderA) && PlatformIsDirectory(path);
}

// The names of sub-folder a that come after the bound (all without one):
// every one counted, the first MAX_NAMES in order kept, whatever order the
// system lists them in.
void ListNamesAfter(Run& run, const char* after) {
  const char folder[3] = {'a', PLATFORM_SEPARATOR, 0};
  JoinPath(run.sourcePath, run.workspaceDir, folder);
  StartFirstNames(run.names, after);
  PlatformListNames(run.sourcePath, "", ".wav", AddName, &run.names);
  if (run.options != nullptr && run.options->flacCaptures) {
    PlatformListNames(run.sourcePath, "", ".flac", AddName, &run.names);
  }
}

// The next names after the last one kept: false when there are none.
bool ListNextNames(Run& run) {
  if (run.names.kept == 0) return false;
  char last[NAME_CAPACITY];
  CopyText(last, NAME_CAPACITY, NameAt(run.names, run.names.kept - 1));
  ListNamesAfter(run, last);
  return run.names.kept > 0;
}

// The names of sub-folder a, the first MAX_NAMES of them kept. False after
// reporting that there is none, or that the folder given is a capture
// folder.
bool ListNames(Run& run) {
  ListNamesAfter(run, nullptr);
  if (run.names.kept > 0) return true;
  char parent[TEXT_CAPACITY];
  if (!HoldsFolderA(run) && IsCaptureFolder(run, parent)) {
    Report(run, MSG_CAPTURE_FOLDER, parent);
  } else {
    Report(run, MSG_NO_INPUT, run.workspaceDir);
  }
  return false;
}

// The temporary names in the work-space folder under which each file is
// written until it is complete, and a FLAC set's samples files.
void MakeTempPaths(Run& run) {
  MakeTempPath(run.tempPath, TEXT_CAPACITY, run.workspaceDir, TEMP_PREFIX, TEMP_SUFFIX);
  for (int32_t k = 0; k < MAX_SOURCES; ++k) {
    char suffix[8];
    CaptureTempSuffix(suffix, sizeof suffix, k);
    MakeTempPath(run.captureTempPaths[k], TEXT_CAPACITY, run.workspaceDir, TEMP_PREFIX, suffix);
  }
  MakeTempPath(run.mergedTempPath, TEXT_CAPACITY, run.workspaceDir, TEMP_PREFIX, MERGED_TEMP_SUFFIX);
  MakeTempPath(run.summaryTempPath, TEXT_CAPACITY, run.workspaceDir, TEMP_PREFIX, SUMMARY_TEMP_SUFFIX);
  JoinPath(run.summaryPath, run.workspaceDir, "summary.txt");
}

bool SummaryWritten(const Run& run) {
  if (run.options != nullptr && run.options->summaryWritten != nullptr) {
    run.options->summaryWritten(run.summaryPath, run.options->shiftedContext);
  }
  return true;
}

bool WriteSummary(Run& run) {
  if (run.summaryBegun) {
    // Written out in part already: the rest, then the commit.
    WriteOutSummary(run);
    if (run.summaryReplace.file != nullptr && CommitReplace(run.summaryReplace)) return SummaryWritten(run);
    AbandonReplace(run.summaryReplace);
  } else {
    SafeReplace replace;
    PlatformFile* file = BeginReplace(replace, run.tempPath, run.summaryPath);
    if (file != nullptr) {
      // A failed write stays on the stream and makes CommitReplace fail.
      PlatformWrite(file, reinterpret_cast<const uint8_t*>(run.summaryText), run.summaryLength);
      if (CommitReplace(replace)) return SummaryWritten(run);
    }
  }
  Report(run, MSG_SUMMARY_FAILED, run.summaryPath);
  return false;
}

// Merges the names listed, in order (with all, each next MAX_NAMES listed
// after them, to the last). The continue flag is consulted after each file
// only: the file in progress is always finished; *stopped when names were
// left so. False after reporting an error that ends the run.
bool MergeNames(Run& run, int32_t noSourceCounts, int32_t* continueFlag, bool all, bool* stopped) {
  for (run.fileIndex = 0; run.fileIndex < run.fileCount;) {
    run.listedFrom = run.fileIndex;
    for (int32_t i = 0; i < run.names.kept && run.fileIndex < run.fileCount; ++i) {
      if (!MergeName(run, NameAt(run.names, i), noSourceCounts)) return false;
      ++run.fileIndex;
      if (continueFlag != nullptr && std::atomic_ref<int32_t>(*continueFlag).load(std::memory_order_acquire) == 0) {
        *stopped = run.fileIndex < run.fileCount;
        return true;
      }
    }
    // Names taken away since the first listing end the run early.
    if (!all || run.fileIndex >= run.fileCount) return true;
    // Each hundred's lines go out to summary.txt's temporary file: the text
    // holds one hundred's.
    WriteOutSummary(run);
    if (!ListNextNames(run)) return true;
  }
  return true;
}

// The names left out, in order, to the command line (not into the result
// text or summary.txt): the names after those merged, MAX_NAMES a listing.
void NameLeftOut(Run& run) {
  const BatchOptions* options = run.options;
  if (options == nullptr || options->nameLeftOut == nullptr) return;
  while (ListNextNames(run)) {
    for (int32_t i = 0; i < run.names.kept; ++i) options->nameLeftOut(NameAt(run.names, i), options->shiftedContext);
  }
}

// Copies path into a buffer that a signal handler may read at any moment,
// on any thread: its first byte last, so that the handler sees "" or the
// whole path.
// WithdrawPath empties it.
void WithdrawPath(char* buffer) { std::atomic_ref<char>(buffer[0]).store(0, std::memory_order_seq_cst); }

void PublishPath(char* buffer, const char* path) {
  WithdrawPath(buffer);
  const int32_t length = BoundedLength(path, TEXT_CAPACITY - 1);
  if (length == 0) return;
  std::memcpy(buffer + 1, path + 1, static_cast<size_t>(length));  // its terminator included
  std::atomic_ref<char>(buffer[0]).store(path[0], std::memory_order_seq_cst);
}

// The report of a work space that another process holds: its id, where the
// language puts it, the message's and after the folder.
void ReportBusy(Run& run, uint32_t holder) {
  char id[16] = "?";
  if (holder != 0) std::snprintf(id, sizeof id, "%" PRIu32, holder);
  char message[512];
  std::snprintf(message, sizeof message, MessageText(MSG_WORKSPACE_BUSY, run.language), id);
  char tail[64];
  std::snprintf(tail, sizeof tail, MessageText(MSG_WORKSPACE_BUSY_TAIL, run.language), id);
  char detail[WORKSPACE_CAPACITY + sizeof tail];
  std::snprintf(detail, sizeof detail, "%s%s", run.workspaceDir, tail);
  AddLine(run, message, detail, false);
}

// The work space is the run's from before anything in it is touched to its
// end, whichever way the run ends: taken when made, let go (the lock file
// removed) when it goes. taken is false after reporting that another run
// holds the work space, or that its lock file's name bears something else.
// Where no lock file can be made (a folder missing, or one that cannot be
// written) the run goes on without: nothing can be written there either,
// and the run says so itself.
struct WorkspaceLock {
  Run& run;
  bool taken;
  explicit WorkspaceLock(Run& owner) : run(owner), taken(Take(owner)) {}
  ~WorkspaceLock() {
    WithdrawPath(run.heldLockPath);
    PlatformReleaseLock(&run.lock, run.lockPath);
  }
  WorkspaceLock(const WorkspaceLock&) = delete;
  WorkspaceLock& operator=(const WorkspaceLock&) = delete;

  static bool Take(Run& run) {
    run.lock = PlatformLock{};
    if (!JoinPath(run.lockPath, run.workspaceDir, LOCK_NAME)) return true;
    uint32_t holder = 0;
    switch (PlatformTakeLock(run.lockPath, &run.lock, &holder)) {
      case LOCK_TAKEN: PublishPath(run.heldLockPath, run.lockPath); return true;
      case LOCK_BUSY: ReportBusy(run, holder); return false;
      case LOCK_REFUSED: Report(run, MSG_LOCK_REFUSED, run.lockPath); return false;
      case LOCK_UNAVAILABLE: return true;
    }
    return true;
  }
};

// The run ends at an error: summary.txt holds the lines so far and the
// error line, as after an interrupt, so that an earlier run's does not
// stand for this one's. Nothing is written where there is no folder a (a
// capture folder, a folder of other files).
BatchStatus EndAtError(Run& run) {
  if (HoldsFolderA(run)) WriteSummary(run);
  return BATCH_FAILED;
}

}  // namespace

BatchStatus RunBatch(const char* workspaceText, int32_t language, int32_t noSourceCounts,
                     int32_t* continueFlag, char* resultText, const BatchCallbacks& callbacks,
                     const BatchOptions* options) {
  Run& run = TheRun;
  run.language = language;
  run.resultText = resultText;
  run.resultFull = false;
  run.summaryLength = 0;
  run.callbacks = &callbacks;
  run.fileIndex = 0;
  run.fileCount = 0;
  run.options = options;
  run.summaryBegun = false;
  run.listedFrom = 0;
  resultText[0] = 0;
  ShowResult(run);
  if (!TakeWorkspaceFolder(run, workspaceText)) return BATCH_FAILED;
  const WorkspaceLock lock(run);
  if (!lock.taken) return BATCH_FAILED;  // nothing of the work space touched, no summary.txt
  RemoveLeftovers(run);
  MakeTempPaths(run);
  if (!ListNames(run)) return EndAtError(run);
  const bool all = options != nullptr && options->allNames;
  const int32_t named = run.names.seen;
  if (options != nullptr && options->namesListed != nullptr && !options->namesListed(named, options->shiftedContext)) {
    return BATCH_REFUSED;
  }
  run.fileCount = all ? named : run.names.kept;
  bool stopped = false;
  if (!MergeNames(run, noSourceCounts, continueFlag, all, &stopped)) return EndAtError(run);
  const int32_t leftOut = all ? 0 : named - run.fileCount;
  if (leftOut > 0) {
    ReportLeftOut(run, leftOut);
    NameLeftOut(run);
  }
  if (!WriteSummary(run)) return BATCH_FAILED;
  if (stopped) return BATCH_STOPPED;
  return leftOut > 0 ? BATCH_LEFT_OUT : BATCH_DONE;
}

const char* BatchNameAt(int32_t fileIndex) {
  const int32_t i = fileIndex - TheRun.listedFrom;
  if (fileIndex < 0 || i < 0 || i >= TheRun.names.kept || fileIndex >= TheRun.fileCount) return nullptr;
  return NameAt(TheRun.names, i);
}

const char* RunTempPath(int32_t index) {
  if (index >= 1 && index <= MAX_SOURCES) return TheRun.captureTempPaths[index - 1];
  if (index == MAX_SOURCES + 1) return TheRun.mergedTempPath;
  if (index == MAX_SOURCES + 2) return TheRun.summaryTempPath;
  if (index == MAX_SOURCES + 3) return TheRun.heldLockPath;
  return TheRun.tempPath;
}
