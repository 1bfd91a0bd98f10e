// The timeline picture of one merged file: its length across, one lane per
// capture with marks where that capture disagreed with the outcome, and
// lanes for the NG and Poor positions, NG also laid over every capture's
// lane, and a tick on a capture's lane where its shift changes. Drawn as
// SVG text by this code.
#pragma once

#include <cstdint>

#include "engine/merge.h"
#include "platform/platform.h"
#include "report/disagreement_report.h"

// The file's words are binned into this many columns, however long it is:
// a 74-minute file gives columns of about 9 s, and thousands of marks stay
// readable. Each column is drawn TIMELINE_COLUMN_WIDTH pixels wide.
constexpr int32_t TIMELINE_COLUMNS = 480;
constexpr int32_t TIMELINE_COLUMN_WIDTH = 2;

// Counts per column: positions of each kind and each capture's disagreements.
struct TimelineBins {
  int64_t totalWords;
  int32_t sourceCount;
  int64_t ng[TIMELINE_COLUMNS];
  int64_t poor[TIMELINE_COLUMNS];
  int64_t disagreements[MAX_SOURCES][TIMELINE_COLUMNS];
  // Per capture and column, the changes of its shift there: bit 0 one that
  // makes it early (frames it lacks), bit 1 one that makes it late.
  uint8_t shiftMarks[MAX_SOURCES][TIMELINE_COLUMNS];
  int32_t cursor;  // the column the last event started in
};

// Empties bins for a file of totalWords words and sourceCount captures.
void StartTimeline(TimelineBins& bins, int64_t totalWords, int32_t sourceCount);

// The file is totalWords words long after all (its timing made it longer
// or shorter as it was merged): each column's counts so far go to the
// column of its first word at the new length.
void ReviseTimeline(TimelineBins& bins, int64_t totalWords);

// Adds an event's words to the columns they fall in (words beyond
// totalWords are left out).
void AddTimelineEvent(TimelineBins& bins, const VoteEvent& event);

// Marks a change of capture's shift at word (< totalWords): early when
// deltaFrames < 0, else late.
void AddTimelineShift(TimelineBins& bins, int32_t capture, int64_t word, int32_t deltaFrames);

// The first word of column (column TIMELINE_COLUMNS is the end).
int64_t ColumnStart(const TimelineBins& bins, int32_t column);

// How dark a column's mark is, 0 (none) to 5: any disagreement at all, then
// at least 0.1 %, 1 %, 10 % and 50 % of the column's words. A single click
// in a long file stays visible; a capture that is off everywhere is black.
int32_t MarkLevel(int64_t count, int64_t columnWords);

// Writes the picture to file (open for writing, empty): title (ASCII shown,
// other bytes as '?'), lanes, and a time axis in m:ss (in frames without a
// sample rate). Every line is formatted in a fixed buffer. False when a
// write failed.
bool WriteTimelineSvg(PlatformFile* file, const TimelineBins& bins, const SampleClock& clock,
                      const char* title);
