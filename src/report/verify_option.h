// The checksums of a run (the command line's --verify): each file set's made
// while it is merged (verify_pass.h), its lines handed over after its result
// line, the captures with the same samples warned about, and, with a report
// run, verify.csv's rows and the Copies rows.
#pragma once

#include <cstdint>

#include "engine/batch.h"
#include "verify/disc_id.h"
#include "verify/verify_pass.h"
#include "report/report_files.h"
#include "report/verify_report.h"
#include "verify/accuraterip_response.h"
#include "verify/repair.h"
#include "verify/ripper_log.h"

struct VerifyRun {
  bool disc;           // the names in order are one disc's tracks
  int32_t language;
  ReportRun* reports;  // null: no report files
  // Given the lines of a merged file (FormatVerifyLines) after its result line.
  void (*linesReady)(const char* text, void* context);
  // A warning line: message, then detail (the letters of captures with the
  // same samples, and the name).
  void (*warn)(const char* message, const char* detail, void* context);
  void* context;  // given to all three
  // Optional: an AccurateRip response to check every track against (the
  // names in order are its tracks), and what is told of a merged file that
  // no reference confirms.
  const ArResponse* response;
  void (*notConfirmed)(const char* name, void* context);
  // Optional: rippers' logs to compare every track with, and the names the
  // lines give them. A log that names its files has the track of the same
  // base name; one that names none, the track of the name's place.
  int32_t logCount;
  const RipperLog* logs[VERIFY_MAX_LOGS];
  const char* logLabels[VERIFY_MAX_LOGS];
  int32_t logOwners[VERIFY_MAX_LOGS];  // -1, or the capture whose own log it is
  // With a response: the work-space folder (with its separator), where a
  // stream no record holds at its own samples is looked for at other read
  // offsets, its WAV file and those of the tracks beside it read again.
  const char* workspaceDir;
  // --repair: a merged file that no reference confirms is searched, once
  // voted, for the captures' values that make it match one (repair.h).
  bool repair;
  // The file set being merged: its place among the names, and on its disc.
  int32_t fileIndex;
  TrackPosition position;
  StreamVerdicts verdicts;
  VerifyResult result;
  bool passFinished;        // result holds the pass's checksums
  SampleObserver observer;  // the pass's, keeping the disagreements for a repair
  RepairTrack repairTrack;
  RepairResult repairResult;
  char text[VERIFY_TEXT_CAPACITY];
  // The disc so far: how many files were merged, the sample bytes of the
  // first DISC_MAX_TRACKS, and whether every one was CD audio.
  int32_t discTracks;
  int64_t discTrackBytes[DISC_MAX_TRACKS];
  bool discIsCd;
};

// Where a file of the run stands on its disc: fileIndex of fileCount names,
// one disc with disc, else every file a middle track; TRACK_NOT_CD unless
// capture a is CD audio.
TrackPosition TrackPositionOf(const WavLayout& a, int32_t fileIndex, int32_t fileCount, bool disc);

// Wires the checksums into options (samplesStarting, samplesEnded,
// samplesContext), and into run.reports when it is set (UseVerifyReport;
// WriteVerifyCsv at the end of the run is the caller's).
void UseVerify(BatchOptions& options, VerifyRun& run);

// After a run of one disc (run.disc) that merged every name: "disc
// dBAR-004-0005a3f2-0021bd7c-2f0a8d04.bin, CDDB 2f0a8d04" and a line end,
// the disc's AccurateRip response name and CDDB id: from the table of
// contents of the first log that holds one, else of its tracks laid back to
// back from sector 0. False (text empty) unless every file was CD audio of
// whole sectors, at most DISC_MAX_TRACKS of them.
bool FormatDiscLine(const VerifyRun& run, char* text, int32_t capacity);

// The disc's ids as FormatDiscLine names them; false where it gives none.
bool DiscIdsOfRun(const VerifyRun& run, DiscIds* ids);
