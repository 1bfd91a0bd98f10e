// --verify on the command line: the checksums of each file set made while it
// is merged (verify_pass.h), printed after its result line on standard
// output, the captures with the same samples warned about, and, with
// --report, handed to the report files.
#pragma once

#include <cstdint>

#include "engine/batch.h"
#include "engine/verify_pass.h"
#include "report/report_files.h"
#include "report/verify_report.h"

struct VerifyConsole {
  bool disc;           // --disc: the names in order are one disc's tracks
  int32_t language;
  ReportRun* reports;  // null without --report
  // Prints a warning line: message, then detail.
  void (*warn)(const char* message, const char* detail, void* context);
  void* warnContext;
  // The file set being merged.
  TrackPosition position;
  VerifyResult result;
  char text[VERIFY_TEXT_CAPACITY];
};

// Where a file of the run stands on its disc: fileIndex of fileCount names,
// one disc with disc, else every file a middle track; TRACK_NOT_CD unless
// capture a is CD audio.
TrackPosition TrackPositionOf(const WavLayout& a, int32_t fileIndex, int32_t fileCount, bool disc);

// Wires the checksums into options (samplesStarting, samplesEnded,
// samplesContext).
void UseVerify(BatchOptions& options, VerifyConsole& console);
