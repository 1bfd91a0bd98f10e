// The report files of a run, written into one folder: for each merged file
// NAME, NAME.disagreements.csv (see disagreement_report.h) and
// NAME.timeline.svg (see timeline_svg.h). Each is written under a temporary
// name in that folder and moved over its final name only once complete and
// closed, so a failed write never leaves a half-written report, and a
// report of the same name from an earlier run is replaced whole.
#pragma once

#include <cstdint>

#include "engine/batch.h"
#include "engine/merge.h"

// Takes folder (an existing folder; a separator is added when it lacks one)
// for the reports that follow. False when it does not fit a path buffer.
bool StartReports(const char* folder);

// Begins the report of the merged file name: opens the CSV under its
// temporary name and returns the observer the merge feeds it through. The
// observer is valid until EndReport.
const VoteObserver* BeginReport(const char* name, const MergedFileFormat& format);

// Ends the report begun last. With merged, finishes the CSV and writes the
// timeline, calling failed with the final path of each file that could not
// be written (nothing of it is left under either name); returns whether both
// were written. Without merged (the merge did not complete) both are
// thrown away and it returns false without calling failed.
bool EndReport(bool merged, void (*failed)(const char* path, void* context), void* context);
