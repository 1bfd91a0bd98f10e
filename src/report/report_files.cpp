#include "report/report_files.h"

#include <cstring>

#include "shared/text_buffer.h"
#include "verify/verify_pass.h"

namespace {

// The words capture k's suspect stretch i takes its vote from, as its
// timing stands; false for none.
bool SuspectWords(const ReportRun& run, int32_t k, int32_t i, StretchWords* words) {
  const CaptureSuspects& suspects = run.suspects[k];
  return StretchVoteWords(suspects.stretches.stretches[i], suspects.frameBytes, suspects.timing, run.totalWords,
                          words);
}

// Its words are known for good: the timing does not change (no --align),
// or the vote has passed them.
bool SuspectKnown(const ReportRun& run, int32_t k, const StretchWords& words) {
  return run.suspects[k].timing.shiftMap == nullptr || words.lastWord < run.votedTo;
}

char* BlockEnd(ReportRun& run) { return reinterpret_cast<char*>(run.csvBlock + run.csvBlockUsed); }

// Puts held row h in at its place (the rows after it move on), as its words
// stand; none where it now takes none. The block keeps room for every held
// row (MakeRoom).
void PlaceHeld(ReportRun& run, int32_t h) {
  const HeldSuspect held = run.held[h];
  for (int32_t j = h; j + 1 < run.heldCount; ++j) run.held[j] = run.held[j + 1];
  --run.heldCount;
  StretchWords words;
  if (!SuspectWords(run, held.capture, held.index, &words)) return;
  char row[STRETCH_ROW_CAPACITY];
  const int32_t length = FormatSuspectRow(held.capture, words, run.suspects[held.capture].positions[held.index],
                                          run.clock, row, STRETCH_ROW_CAPACITY);
  std::memmove(run.csvBlock + held.at + length, run.csvBlock + held.at,
               static_cast<size_t>(run.csvBlockUsed - held.at));
  std::memcpy(run.csvBlock + held.at, row, static_cast<size_t>(length));
  run.csvBlockUsed += length;
  // Those held after it come after its row.
  for (int32_t j = h; j < run.heldCount; ++j) run.held[j].at += length;
}

// Places the held rows whose words are known now, or all of them.
void PlaceKnownHeld(ReportRun& run, bool all) {
  for (int32_t h = 0; h < run.heldCount;) {
    const HeldSuspect& held = run.held[h];
    StretchWords words;
    if (all || !SuspectWords(run, held.capture, held.index, &words) || SuspectKnown(run, held.capture, words)) {
      PlaceHeld(run, h);
    } else {
      ++h;
    }
  }
}

// Writes the block out as far as no held row waits in it; where one waits
// at its start, the held rows are placed as they stand first.
void FlushCsv(ReportRun& run) {
  if (run.heldCount > 0 && run.held[0].at == 0) PlaceKnownHeld(run, true);
  const int32_t through = run.heldCount > 0 ? run.held[0].at : run.csvBlockUsed;
  // A failed write stays on the stream and shows when it is closed.
  if (run.csv.file != nullptr) PlatformWrite(run.csv.file, run.csvBlock, through);
  std::memmove(run.csvBlock, run.csvBlock + through, static_cast<size_t>(run.csvBlockUsed - through));
  run.csvBlockUsed -= through;
  for (int32_t h = 0; h < run.heldCount; ++h) run.held[h].at -= through;
}

// Room for one more row and every held one: the rows before the first held
// one written out, and where that is not enough, every held row placed.
void MakeRoom(ReportRun& run) {
  while (run.csvBlockUsed > CSV_BLOCK_CAPACITY - STRETCH_ROW_CAPACITY * (run.heldCount + 1)) FlushCsv(run);
}

// The first word of a change's row.
int64_t ShiftWord(const ReportRun& run, const ShiftChange& change) {
  return change.frame * (run.clock.frameBytes > 0 ? run.clock.frameBytes : 2) / 2;
}

// Capture k's next suspect stretch that takes words, and its words; false
// when it has none left.
bool NextSuspect(ReportRun& run, int32_t k, StretchWords* words) {
  if (run.suspects == nullptr) return false;
  const FrameStretches& stretches = run.suspects[k].stretches;
  for (; run.nextSuspect[k] < stretches.count; ++run.nextSuspect[k]) {
    if (SuspectWords(run, k, run.nextSuspect[k], words)) return true;
  }
  return false;
}

// Writes capture k's next Suspect row (words), or holds it until its words
// are known.
void WriteSuspect(ReportRun& run, int32_t k, const StretchWords& words) {
  const int32_t i = run.nextSuspect[k]++;
  if (!SuspectKnown(run, k, words)) {
    if (run.heldCount == HELD_SUSPECT_CAPACITY) PlaceHeld(run, 0);
    MakeRoom(run);
    run.held[run.heldCount++] = HeldSuspect{k, i, run.csvBlockUsed};
    return;
  }
  MakeRoom(run);
  run.csvBlockUsed +=
      FormatSuspectRow(k, words, run.suspects[k].positions[i], run.clock, BlockEnd(run), STRETCH_ROW_CAPACITY);
}

// Writes the rows of the changes of shift and of the suspect stretches that
// start at word or before, in order of their words (at the same word a
// change first, then the lower capture's).
void WriteRowsUpTo(ReportRun& run, int64_t word) {
  for (;;) {
    int32_t first = -1;
    bool suspect = false;
    int64_t firstAt = 0;
    StretchWords firstWords{};
    for (int32_t k = 0; k < run.sourceCount; ++k) {
      if (run.shiftMaps != nullptr && run.nextShift[k] < run.shiftMaps[k].changeCount) {
        const int64_t at = ShiftWord(run, run.shiftMaps[k].changes[run.nextShift[k]]);
        if (at <= word && (first < 0 || at < firstAt || (at == firstAt && suspect))) {
          first = k;
          suspect = false;
          firstAt = at;
        }
      }
      StretchWords words;
      if (NextSuspect(run, k, &words) && words.firstWord <= word && (first < 0 || words.firstWord < firstAt)) {
        first = k;
        suspect = true;
        firstAt = words.firstWord;
        firstWords = words;
      }
    }
    if (first < 0) return;
    if (suspect) {
      WriteSuspect(run, first, firstWords);
      continue;
    }
    MakeRoom(run);
    run.csvBlockUsed += FormatShiftRow(first, run.shiftMaps[first].changes[run.nextShift[first]++], run.clock,
                                       BlockEnd(run), STRETCH_ROW_CAPACITY);
  }
}

void WriteStretch(ReportRun& run, const Stretch& stretch) {
  WriteRowsUpTo(run, stretch.firstWord);
  MakeRoom(run);
  run.csvBlockUsed += FormatStretchRow(stretch, run.clock, run.sourceCount, BlockEnd(run), STRETCH_ROW_CAPACITY);
}

void OnEvents(const VoteEvent* events, int32_t count, void* context) {
  ReportRun& run = *static_cast<ReportRun*>(context);
  // The vote has passed every word of these events.
  for (int32_t i = 0; i < count; ++i) {
    const int64_t end = events[i].firstWord + events[i].wordCount;
    if (end > run.votedTo) run.votedTo = end;
  }
  if (run.heldCount > 0) PlaceKnownHeld(run, false);
  for (int32_t i = 0; i < count; ++i) {
    if (run.verify) AddCopiesEvent(run.copies, events[i], run.sourceCount);
    AddTimelineEvent(run.timeline, events[i]);
    Stretch closed;
    if (AddStretchEvent(run.stretches, events[i], &closed)) WriteStretch(run, closed);
  }
}

void OnTotalWords(int64_t totalWords, void* context) {
  ReportRun& run = *static_cast<ReportRun*>(context);
  run.totalWords = totalWords;
  ReviseTimeline(run.timeline, totalWords);
}

bool MakePath(const ReportRun& run, char* buffer, const char* name, const char* suffix) {
  return CopyText(buffer, TEXT_CAPACITY, run.folder) && AppendText(buffer, TEXT_CAPACITY, name) &&
         AppendText(buffer, TEXT_CAPACITY, suffix);
}

// Begins the report of the merged file name: begins the CSV and returns the
// observer the merge feeds it through.
const VoteObserver* BeginReport(const char* name, const MergedFileFormat& format, void* context) {
  ReportRun& run = *static_cast<ReportRun*>(context);
  CopyText(run.name, NAME_CAPACITY, name);
  run.pathsFit = MakePath(run, run.csvPath, name, ".disagreements.csv") &&
                 MakePath(run, run.svgPath, name, ".timeline.svg");
  run.sourceCount = format.sourceCount;
  run.clock = SampleClock{format.frameBytes, format.hasFormat ? format.sampleRate : 0};
  StartStretches(run.stretches);
  StartCopies(run.copies, VerifySameSoFar);
  run.verifyResult = nullptr;
  run.repair = nullptr;
  StartTimeline(run.timeline, format.totalWords, format.sourceCount);
  run.shiftMaps = format.shiftMaps;
  run.suspects = format.suspects;
  run.heldCount = 0;
  run.totalWords = format.totalWords;
  run.votedTo = 0;
  for (int32_t k = 0; k < MAX_SOURCES; ++k) {
    run.nextShift[k] = 0;
    run.nextSuspect[k] = 0;
  }
  run.csv.file = nullptr;
  if (run.pathsFit) BeginReplace(run.csv, run.csvTempPath, run.csvPath);
  run.csvBlockUsed = 0;
  if (run.csv.file != nullptr) {
    PlatformWrite(run.csv.file, reinterpret_cast<const uint8_t*>(STRETCH_CSV_HEADER),
                  BoundedLength(STRETCH_CSV_HEADER, TEXT_CAPACITY));
  }
  run.observer = VoteObserver{OnEvents, &run, OnTotalWords};
  return &run.observer;
}

// Ends the report begun last. Once merged, finishes the CSV and writes the
// timeline; else throws both away.
void EndReport(const char*, bool merged, void* context) {
  ReportRun& run = *static_cast<ReportRun*>(context);
  if (!merged) {
    AbandonReplace(run.csv);
    return;
  }
  Stretch last;
  if (EndStretches(run.stretches, &last)) WriteStretch(run, last);
  WriteRowsUpTo(run, INT64_MAX);
  PlaceKnownHeld(run, true);
  // The changes of shift, found as the merge went: their marks.
  for (int32_t k = 0; run.shiftMaps != nullptr && k < run.sourceCount; ++k) {
    const ShiftMap& map = run.shiftMaps[k];
    for (int32_t c = 0; c < map.changeCount; ++c) {
      AddTimelineShift(run.timeline, k, ShiftWord(run, map.changes[c]), map.changes[c].deltaFrames);
    }
  }
  if (run.verify && run.verifyResult != nullptr) {
    const int32_t kept = KeepCopies(run.copies, run.verifyResult->sameAs, run.sourceCount);
    for (int32_t i = 0; i < kept; ++i) WriteStretch(run, run.copies.stretches[i]);
  }
  for (int32_t i = 0; run.repair != nullptr && i < run.repair->stretchRows; ++i) {
    const RepairStretch& repaired = run.repair->stretches[i];
    WriteStretch(run, Stretch{STRETCH_REPAIRED, repaired.firstWord, repaired.lastWord, repaired.words,
                              repaired.captures});
  }
  FlushCsv(run);
  const bool csvWritten = CommitReplace(run.csv);
  SafeReplace svg{nullptr, nullptr, nullptr};
  if (run.pathsFit) BeginReplace(svg, run.svgTempPath, run.svgPath);
  bool svgWritten = false;
  if (svg.file != nullptr && WriteTimelineSvg(svg.file, run.timeline, run.clock, run.name)) {
    svgWritten = CommitReplace(svg);
  } else {
    AbandonReplace(svg);
  }
  if (run.failed == nullptr) return;
  if (!csvWritten) run.failed(run.csvPath, run.failedContext);
  if (!svgWritten) run.failed(run.svgPath, run.failedContext);
}

// Creates path and the folders it lies in, as far as they are missing; true
// when path is a folder afterwards. A step that fails (a drive, a share's
// server) is passed over: the last one decides.
bool CreateFolderPath(char* path) {
  if (PlatformIsDirectory(path)) return true;
  const int32_t length = BoundedLength(path, TEXT_CAPACITY);
  // Each separator after the first character ends a folder to make; the
  // path is cut there for a moment.
  for (int32_t at = 0; at <= length;) {
    if (at > 0 && (at == length || path[at] == PLATFORM_SEPARATOR)) {
      const char kept = path[at];
      path[at] = 0;
      PlatformCreateFolder(path);
      path[at] = kept;
    }
    // A separator byte after a lead byte is the trail of its character.
    at += at < length && PlatformIsLeadByte(static_cast<uint8_t>(path[at])) ? 2 : 1;
  }
  return PlatformIsDirectory(path);
}

}  // namespace

bool UseReportFolder(BatchOptions& options, ReportRun& run, const char* folder,
                     void (*failed)(const char* path, void* context), void* context) {
  char* path = run.folder;
  if (PlatformFullPath(folder, path, TEXT_CAPACITY) == 0) CopyText(path, TEXT_CAPACITY, folder);
  if (!CreateFolderPath(path)) return false;
  const int32_t length = BoundedLength(path, TEXT_CAPACITY);
  if (length > 0 && path[length - 1] != PLATFORM_SEPARATOR) {
    const char separator[2] = {PLATFORM_SEPARATOR, 0};
    if (!AppendText(path, TEXT_CAPACITY, separator)) return false;
  }
  if (!MakeTempPath(run.csvTempPath, TEXT_CAPACITY, path, ".quorvalen-", "-csv.tmp") ||
      !MakeTempPath(run.svgTempPath, TEXT_CAPACITY, path, ".quorvalen-", "-svg.tmp") ||
      !MakeTempPath(run.verifyTempPath, TEXT_CAPACITY, path, ".quorvalen-", "-verify.tmp") ||
      !MakePath(run, run.verifyPath, "verify", ".csv")) {
    return false;
  }
  RemoveStaleTempFiles(path, ".quorvalen-", "-csv.tmp");
  RemoveStaleTempFiles(path, ".quorvalen-", "-svg.tmp");
  RemoveStaleTempFiles(path, ".quorvalen-", "-verify.tmp");
  run.failed = failed;
  run.failedContext = context;
  run.csv = SafeReplace{nullptr, nullptr, nullptr};
  run.verify = false;
  run.verifyCsv = SafeReplace{nullptr, nullptr, nullptr};
  run.verifyBegun = false;
  options.mergeStarting = BeginReport;
  options.mergeEnded = EndReport;
  options.context = &run;
  return true;
}

void UseVerifyReport(ReportRun& run) { run.verify = true; }

// Begins verify.csv's temporary file with the header, the first time.
void BeginVerifyCsv(ReportRun& run) {
  if (run.verifyBegun) return;
  run.verifyBegun = true;
  PlatformFile* file = BeginReplace(run.verifyCsv, run.verifyTempPath, run.verifyPath);
  if (file != nullptr) {
    PlatformWrite(file, reinterpret_cast<const uint8_t*>(VERIFY_CSV_HEADER),
                  BoundedLength(VERIFY_CSV_HEADER, TEXT_CAPACITY));
  }
}

// A failed write stays on the stream: the commit at the end fails and says so.
void AddVerifyRows(ReportRun& run, const char* name, const VerifyResult& result, TrackPosition position,
                   const StreamVerdicts* verdicts) {
  run.verifyResult = &result;
  const int32_t used = FormatVerifyRows(name, result, position, verdicts, run.verifyRows, VERIFY_ROWS_CAPACITY);
  BeginVerifyCsv(run);
  if (run.verifyCsv.file != nullptr) {
    PlatformWrite(run.verifyCsv.file, reinterpret_cast<const uint8_t*>(run.verifyRows), used);
  }
}

void AddRepairRows(ReportRun& run, const RepairResult& repair) { run.repair = &repair; }

bool WriteVerifyCsv(ReportRun& run) {
  if (!run.verify) return true;
  BeginVerifyCsv(run);
  if (run.verifyCsv.file != nullptr && CommitReplace(run.verifyCsv)) return true;
  AbandonReplace(run.verifyCsv);
  if (run.failed != nullptr) run.failed(run.verifyPath, run.failedContext);
  return false;
}
