// The report files of a run, written into one folder: for each merged file
// NAME, NAME.disagreements.csv (see disagreement_report.h) and
// NAME.timeline.svg (see timeline_svg.h); with the checksums (UseVerifyReport)
// also verify.csv for the whole run (verify_report.h), and the stretches that
// identical captures decided alone as Copies rows at the end of each
// NAME.disagreements.csv (copies_report.h). Each is written under a temporary
// name in that folder and moved over its final name only once complete and
// closed, so a failed write never leaves a half-written report, and a
// report of the same name from an earlier run is replaced whole.
#pragma once

#include <cstdint>

#include "engine/batch.h"
#include "engine/merge.h"
#include "platform/platform.h"
#include "platform/safe_replace.h"
#include "report/copies_report.h"
#include "report/disagreement_report.h"
#include "report/verify_report.h"
#include "report/timeline_svg.h"
#include "shared/slots.h"
#include "verify/repair.h"

// Rows are gathered in a block and written a block at a time: a report can
// have hundreds of thousands of them.
constexpr int32_t CSV_BLOCK_CAPACITY = 1 << 16;

// A Suspect row whose place among the rows has come while its words may
// still change (with --align, a change of shift not found yet inside its
// stretch): held at offset `at` of the CSV block, the rows after it written
// behind, until the vote has passed its last word. Rows held at once at
// most; past that the first ones are placed as their words then stand.
struct HeldSuspect {
  int32_t capture;
  int32_t index;  // its stretch among the capture's
  int32_t at;
};
constexpr int32_t HELD_SUSPECT_CAPACITY = 32;

// The reports of one run; one report is open at a time. Its buffers are
// fixed and large: keep it in static storage. Filled by UseReportFolder and
// the batch's calls only.
struct ReportRun {
  char folder[TEXT_CAPACITY];  // ends with its separator
  char csvTempPath[TEXT_CAPACITY];
  char svgTempPath[TEXT_CAPACITY];
  // Given the final path of each report file that could not be written.
  void (*failed)(const char* path, void* context);
  void* failedContext;
  // The report being written: its merged file's name and the final paths.
  char name[NAME_CAPACITY];
  char csvPath[TEXT_CAPACITY];
  char svgPath[TEXT_CAPACITY];
  bool pathsFit;
  SafeReplace csv;  // its file is null when the CSV could not be begun
  uint8_t csvBlock[CSV_BLOCK_CAPACITY];
  int32_t csvBlockUsed;
  StretchBuilder stretches;
  TimelineBins timeline;
  SampleClock clock;
  int32_t sourceCount;
  VoteObserver observer;  // the merge's events, to this run
  // The captures' shift maps (null: none) and, per capture, its next change
  // to be written as a row.
  const ShiftMap* shiftMaps;
  int32_t nextShift[MAX_SOURCES];
  // The captures' suspect stretches (null: none), per capture the next to
  // be written as a Suspect row, and the rows held (HeldSuspect). The vote's
  // length as it stands, and the word the vote has passed for certain (the
  // end of its last event).
  const CaptureSuspects* suspects;
  int32_t nextSuspect[MAX_SOURCES];
  int32_t heldCount;
  HeldSuspect held[HELD_SUSPECT_CAPACITY];
  int64_t totalWords;
  int64_t votedTo;
  // With the checksums: the copies' stretches of the report being written,
  // the checksums of its file (set before it ends), and verify.csv, whose
  // temporary file gets each file's rows as the file ends (verifyBegun once
  // begun), however many files the run merges.
  bool verify;
  char verifyTempPath[TEXT_CAPACITY];
  char verifyPath[TEXT_CAPACITY];
  CopiesBuilder copies;
  const VerifyResult* verifyResult;
  const RepairResult* repair;  // the file's repair, or null
  SafeReplace verifyCsv;
  bool verifyBegun;
  char verifyRows[VERIFY_ROWS_CAPACITY];
};

// Wires the reports into options: every file set merged from then on gets
// its report files in folder (resolved against the current folder, as the
// work space is), through options.mergeStarting, mergeEnded and context,
// which point to run. failed (optional) is called with the final path of
// each report file that could not be written; nothing of that file is left
// under either name. A merge that does not complete leaves no report. False,
// with options unchanged, when folder is not a folder and cannot be created
// (with the folders it lies in), or its paths
// do not fit.
bool UseReportFolder(BatchOptions& options, ReportRun& run, const char* folder,
                     void (*failed)(const char* path, void* context), void* context);

// Adds the checksums to a run wired by UseReportFolder: verify.csv and the
// Copies rows.
void UseVerifyReport(ReportRun& run);

// The checksums of the file whose report is being written, before its
// mergeEnded: its Copies rows come from them, and its rows of verify.csv.
void AddVerifyRows(ReportRun& run, const char* name, const VerifyResult& result, TrackPosition position,
                   const StreamVerdicts* verdicts);

// The repair of the file whose report is being written, before its
// mergeEnded: its Repaired rows, after every other row.
void AddRepairRows(ReportRun& run, const RepairResult& repair);

// Writes verify.csv with the rows added so far (at the end of a run, also one
// that stopped or failed). False, after calling failed, when it could not be
// written; true without UseVerifyReport.
bool WriteVerifyCsv(ReportRun& run);
