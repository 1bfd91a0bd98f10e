/*
 * Counts vote events into a fixed number of columns spread over the merged file, then draws the
 * counts as an SVG of lanes. StartTimeline sets the length and clears the bins, the Add functions
 * fill them, ReviseTimeline moves the counts when the length changes, and WriteTimelineSvg only
 * reads them. ColumnStart alone decides where a column begins, and both the filling and the
 * drawing rely on it. A cursor kept in the bins makes finding a column cheap while words rise.
 * Later shapes cover earlier ones, so the drawing order matters: lanes, red bands, shift marks,
 * axis.
 */
#include "report/timeline_svg.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr int32_t LEFT = 64;       // room for the lane names
constexpr int32_t TOP = 52;        // title and key above the lanes
constexpr int32_t LANE_HEIGHT = 18;
// Four more than the lane height, which leaves a gap of four between lanes.
constexpr int32_t LANE_PITCH = 22;
constexpr int32_t AXIS_HEIGHT = 34;
constexpr int32_t PLOT_WIDTH = TIMELINE_COLUMNS * TIMELINE_COLUMN_WIDTH;
constexpr int32_t WIDTH = LEFT + PLOT_WIDTH + 24;
// Put cuts a longer line, which would break the markup, so a text added to the drawing has to fit
// with its numbers filled in.
constexpr int32_t LINE_CAPACITY = 512;
constexpr int32_t KEY_HEIGHT = 18;  // the key line under the axis, when shifts are marked
const char* const SHIFT_COLOUR = "#7b3294";

// Mark heights and colours by level (index 0 unused): light and short for a
// few disagreements, dark and full for many.
constexpr int32_t MARK_HEIGHT[6] = {0, 5, 8, 11, 14, 18};
const char* const CAPTURE_COLOUR[6] = {"", "#9ecae1", "#6baed6", "#3182bd", "#08519c", "#08306b"};
const char* const NG_COLOUR[6] = {"", "#fc9272", "#fb6a4a", "#ef3b2c", "#cb181d", "#99000d"};
const char* const POOR_COLOUR[6] = {"", "#fdd0a2", "#fdae6b", "#fd8d3c", "#e6550d", "#a63603"};

// Writes through one fixed line buffer; remembers a failed write.
struct SvgWriter {
  PlatformFile* file;
  // Stays true once set, so the callers can go on writing and look at it once at the end.
  bool failed;
  char line[LINE_CAPACITY];
};

// length is what snprintf returned: negative on an error, and for a cut line the length it would
// have had, not what the buffer holds.
void Put(SvgWriter& writer, int32_t length) {
  if (length <= 0) return;
  if (length >= LINE_CAPACITY) length = LINE_CAPACITY - 1;  // cut, never overrun
  if (!PlatformWrite(writer.file, reinterpret_cast<const uint8_t*>(writer.line), length)) writer.failed = true;
}

#define SVG_LINE(writer, ...) Put(writer, std::snprintf((writer).line, LINE_CAPACITY, __VA_ARGS__))

int32_t ColumnX(int32_t column) { return LEFT + column * TIMELINE_COLUMN_WIDTH; }

// One lane: its name and a mark for every run of columns of the same level.
void DrawLane(SvgWriter& writer, const TimelineBins& bins, const int64_t* counts, int32_t lane,
              const char* name, const char* const* colours) {
  const int32_t top = TOP + lane * LANE_PITCH;
  SVG_LINE(writer, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#f4f4f4\"/>\n", LEFT, top,
           PLOT_WIDTH, LANE_HEIGHT);
  SVG_LINE(writer, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", LEFT - 8, top + 13, name);
  int32_t column = 0;
  while (column < TIMELINE_COLUMNS) {
    // The level comes from the share of the column's own words, as columns can differ in width by
    // a word. Neighbours of equal level become one rectangle: columns 3 to 5 at level 2 give one
    // mark three columns wide.
    const int32_t level = MarkLevel(counts[column], ColumnStart(bins, column + 1) - ColumnStart(bins, column));
    int32_t end = column + 1;
    while (end < TIMELINE_COLUMNS &&
           MarkLevel(counts[end], ColumnStart(bins, end + 1) - ColumnStart(bins, end)) == level) {
      ++end;
    }
    if (level > 0) {
      const int32_t height = MARK_HEIGHT[level];
      // Marks stand on the lane's floor: level 1, 5 high, starts 13 below the lane's top.
      SVG_LINE(writer, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n", ColumnX(column),
               top + LANE_HEIGHT - height, (end - column) * TIMELINE_COLUMN_WIDTH, height, colours[level]);
    }
    column = end;
  }
}

// The tick step: the smallest of these that gives at most ten ticks.
int64_t TickStep(int64_t span, const int64_t* steps, int32_t stepCount) {
  // For a span of 245 seconds, 15 still gives 16 and 30 gives 8, so the step is 30. The steps must
  // be in rising order.
  for (int32_t i = 0; i < stepCount; ++i) {
    if (span / steps[i] <= 10) return steps[i];
  }
  // Past the table, a multiple of its last step: with 3600 last and a span of 40000, 40000 / 36000
  // + 1 = 2, so the step is 7200.
  return steps[stepCount - 1] * (span / (10 * steps[stepCount - 1]) + 1);
}

void DrawAxis(SvgWriter& writer, const TimelineBins& bins, const SampleClock& clock, int32_t y) {
  SVG_LINE(writer, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#444\"/>\n", LEFT, y,
           LEFT + PLOT_WIDTH, y);
  // Without words only the line is drawn; the tick positions below divide by the total.
  if (bins.totalWords <= 0) return;
  // An unknown frame size counts as one word of two bytes per frame.
  const int32_t frameBytes = clock.frameBytes > 0 ? clock.frameBytes : 2;
  // Rounded up, so that a last partial frame counts: 5 words at 4 bytes a frame are 10 bytes, so 3
  // frames.
  const int64_t frames = (2 * bins.totalWords + frameBytes - 1) / frameBytes;
  // Ticks in frames: at whole seconds with a sample rate, else at round frame numbers.
  int64_t step;
  if (clock.sampleRate > 0) {
    static const int64_t SECONDS[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
    // The 13 here and the 22 below are the lengths of the tables and have to change with them.
    step = TickStep(frames / clock.sampleRate, SECONDS, 13) * clock.sampleRate;
  } else {
    static const int64_t ROUND[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000,
                                    50000, 100000, 200000, 500000, 1000000, 2000000, 5000000, 10000000};
    step = TickStep(frames, ROUND, 22);
  }
  for (int64_t frame = 0; frame <= frames; frame += step) {
    const int64_t word = frame * frameBytes / 2;
    // Multiplied before dividing, in 64 bits, so that the fraction is not lost: a word halfway
    // through the file lands in the middle of the plot.
    const auto x = static_cast<int32_t>(LEFT + word * PLOT_WIDTH / bins.totalWords);
    char label[24];
    if (clock.sampleRate > 0) {
      // m:ss, the milliseconds of a whole second left off.
      const int32_t length = FormatClockTime(frame, clock.sampleRate, label, sizeof label);
      if (length >= 4) label[length - 4] = 0;
    } else {
      std::snprintf(label, sizeof label, "%" PRId64, frame);
    }
    SVG_LINE(writer, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#444\"/>\n", x, y, x, y + 5);
    SVG_LINE(writer, "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", x, y + 18, label);
  }
  if (clock.sampleRate <= 0) {
    SVG_LINE(writer, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">frame</text>\n", LEFT - 8, y + 18);
  }
}

}  // namespace

void StartTimeline(TimelineBins& bins, int64_t totalWords, int32_t sourceCount) {
  bins.totalWords = totalWords < 0 ? 0 : totalWords;
  // The count is held within the arrays' size, which lets the loops over captures index them
  // without a check.
  bins.sourceCount = sourceCount < 0 ? 0 : (sourceCount > MAX_SOURCES ? MAX_SOURCES : sourceCount);
  bins.cursor = 0;
  for (int32_t c = 0; c < TIMELINE_COLUMNS; ++c) {
    bins.ng[c] = 0;
    bins.poor[c] = 0;
    for (int32_t k = 0; k < MAX_SOURCES; ++k) {
      bins.disagreements[k][c] = 0;
      bins.shiftMarks[k][c] = 0;
    }
  }
}

// Rounded up: with 10 columns and 25 words, column 1 starts at word 3 and column 2 at word 5.
// column may be TIMELINE_COLUMNS, which gives totalWords, the end of the last column. With fewer
// words than columns, some columns start where the next one does and hold no word.
int64_t ColumnStart(const TimelineBins& bins, int32_t column) {
  // The first word w with w * COLUMNS / total >= column.
  return (column * bins.totalWords + TIMELINE_COLUMNS - 1) / TIMELINE_COLUMNS;
}

// The column of word (< totalWords). Events come in the order of their
// words, so it is the column of the last one or a little after it: found
// without a division by the file's length.
int32_t ColumnOf(TimelineBins& bins, int64_t word) {
  // A word before the cursor's column, as when the shifts of another capture are added, is found
  // by the division instead. The loop after it also steps over empty columns, and ends because
  // word is below totalWords, where the last column ends.
  if (word < ColumnStart(bins, bins.cursor)) {
    bins.cursor = static_cast<int32_t>(word * TIMELINE_COLUMNS / bins.totalWords);
  }
  while (ColumnStart(bins, bins.cursor + 1) <= word) ++bins.cursor;
  return bins.cursor;
}

// The bins keep no single events, so a revised length can only move whole columns, and the result
// is as coarse as a column. Marks near a column's edge may land one column away from where a fresh
// count would put them.
void ReviseTimeline(TimelineBins& bins, int64_t totalWords) {
  if (totalWords < 0) totalWords = 0;
  if (totalWords == bins.totalWords) return;
  // Each column's counts go to the column its first word falls in now.
  static TimelineBins before;
  // The copy is static and large, so two revisions must not run at once. StartTimeline then clears
  // the bins and resets the cursor.
  before = bins;
  StartTimeline(bins, totalWords, before.sourceCount);
  if (totalWords == 0) return;
  for (int32_t c = 0; c < TIMELINE_COLUMNS; ++c) {
    const int64_t first = ColumnStart(before, c);
    // Counts that start past the new end are dropped, and column starts only rise, so the rest can
    // be skipped.
    if (first >= totalWords) break;
    // With 10 columns, going from 1000 words to 500 moves column 3, which starts at word 300, to
    // column 6; going to 2000 moves it to column 1.
    const int32_t to = ColumnOf(bins, first);
    bins.ng[to] += before.ng[c];
    bins.poor[to] += before.poor[c];
    for (int32_t k = 0; k < before.sourceCount; ++k) {
      bins.disagreements[k][to] += before.disagreements[k][c];
      // Shift marks are bits and are merged with OR, where counts are added.
      bins.shiftMarks[k][to] |= before.shiftMarks[k][c];
    }
  }
}

void AddTimelineEvent(TimelineBins& bins, const VoteEvent& event) {
  int64_t word = event.firstWord < 0 ? 0 : event.firstWord;
  // The event is clipped to the file at both ends; one that lies wholly past the end adds nothing.
  int64_t end = event.firstWord + event.wordCount;
  if (end > bins.totalWords) end = bins.totalWords;
  while (word < end) {
    const int32_t column = ColumnOf(bins, word);
    // An event is split at the column borders. With columns of 100 words, 100 words from word 250
    // add 50 to column 2 and 50 to column 3. The next column starts after word, so each turn moves
    // on.
    int64_t stop = ColumnStart(bins, column + 1);
    if (stop > end) stop = end;
    const int64_t count = stop - word;
    if (event.kind == VOTE_NG) bins.ng[column] += count;
    if (event.kind == VOTE_POOR) bins.poor[column] += count;
    // Goes through the set bits, lowest first, as rest &= rest - 1 clears the lowest one: a mask
    // of binary 101 counts for captures 0 and 2. Bits past the file's captures are ignored.
    for (uint32_t rest = event.disagreeing; rest != 0; rest &= rest - 1) {
      int32_t k = 0;
      while (((rest >> k) & 1u) == 0) ++k;
      if (k < bins.sourceCount) bins.disagreements[k][column] += count;
    }
    word = stop;
  }
}

void AddTimelineShift(TimelineBins& bins, int32_t capture, int64_t word, int32_t deltaFrames) {
  if (capture < 0 || capture >= bins.sourceCount || word < 0 || word >= bins.totalWords) return;
  // Bit 1 stands for a negative delta, bit 2 for the others. A column in which both occur keeps
  // both bits.
  bins.shiftMarks[capture][ColumnOf(bins, word)] |= deltaFrames < 0 ? 1u : 2u;
}

// The level is also the index into the mark heights and colours, so it must stay within 0 to 5.
// The count is multiplied rather than divided, to lose nothing to rounding: in a column of 2000
// words, 1000 give level 5, 200 level 4, 20 level 3, 2 level 2 and a single one level 1.
int32_t MarkLevel(int64_t count, int64_t columnWords) {
  if (count <= 0 || columnWords <= 0) return 0;
  if (2 * count >= columnWords) return 5;
  if (10 * count >= columnWords) return 4;
  if (100 * count >= columnWords) return 3;
  if (1000 * count >= columnWords) return 2;
  return 1;
}

// A failed write does not stop the drawing; it makes the result false at the end. The file is left
// open for the caller to commit or abandon.
bool WriteTimelineSvg(PlatformFile* file, const TimelineBins& bins, const SampleClock& clock,
                      const char* title) {
  SvgWriter writer{file, false, {}};
  const int32_t lanes = 2 + bins.sourceCount;
  const int32_t axisY = TOP + lanes * LANE_PITCH + 4;
  // Looked up before anything is written, because the height in the opening tag depends on whether
  // the key line is there.
  bool shifts = false;
  for (int32_t k = 0; k < bins.sourceCount; ++k) {
    for (int32_t c = 0; c < TIMELINE_COLUMNS; ++c) shifts = shifts || bins.shiftMarks[k][c] != 0;
  }
  const int32_t height = axisY + AXIS_HEIGHT + (shifts ? KEY_HEIGHT : 0);
  SVG_LINE(writer,
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
           "font-family=\"sans-serif\" font-size=\"11\">\n"
           "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
           WIDTH, height, WIDTH, height);

  // The title, with XML's special characters escaped; a byte outside
  // printable ASCII is shown as '?', whatever the file name's encoding.
  char shown[200];
  int32_t at = 0;
  // The 7 bytes kept free are the longest entity, six characters, and the closing null, so an
  // entity is never cut in half.
  for (const char* p = title; *p != 0 && at < static_cast<int32_t>(sizeof shown) - 7; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    const char* entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : nullptr;
    if (entity != nullptr) {
      while (*entity != 0) shown[at++] = *entity++;
    } else {
      shown[at++] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
  }
  shown[at] = 0;
  SVG_LINE(writer, "<text x=\"%d\" y=\"18\" font-size=\"14\" font-weight=\"bold\">%s</text>\n", LEFT, shown);
  const int64_t columnWords = bins.totalWords / TIMELINE_COLUMNS;
  const int32_t frameBytes = clock.frameBytes > 0 ? clock.frameBytes : 2;
  if (clock.sampleRate > 0) {
    // Words to frames to milliseconds: 88200 words at 4 bytes a frame are 44100 frames, which at
    // 44100 Hz is 1000 ms.
    const int64_t columnMs = columnWords * 2 / frameBytes * 1000 / clock.sampleRate;
    SVG_LINE(writer,
             "<text x=\"%d\" y=\"38\" fill=\"#555\">Each column: %" PRId64 " words (%" PRId64
             " ms). Marks darker and taller for more disagreements; red bands: no two captures agreed.</text>\n",
             LEFT, columnWords, columnMs);
  } else {
    SVG_LINE(writer,
             "<text x=\"%d\" y=\"38\" fill=\"#555\">Each column: %" PRId64
             " words. Marks darker and taller for more disagreements; red bands: no two captures agreed.</text>\n",
             LEFT, columnWords);
  }

  DrawLane(writer, bins, bins.ng, 0, "NG", NG_COLOUR);
  DrawLane(writer, bins, bins.poor, 1, "Poor", POOR_COLOUR);
  for (int32_t k = 0; k < bins.sourceCount; ++k) {
    const char name[2] = {static_cast<char>('a' + k), 0};
    DrawLane(writer, bins, bins.disagreements[k], 2 + k, name, CAPTURE_COLOUR);
  }
  // NG laid over every capture's lane, so that it shows where they all failed.
  const int32_t capturesTop = TOP + 2 * LANE_PITCH;
  // The gap under the last lane is left out: three captures give 66 - 4 = 62.
  const int32_t capturesHeight = bins.sourceCount * LANE_PITCH - (LANE_PITCH - LANE_HEIGHT);
  for (int32_t column = 0; column < TIMELINE_COLUMNS;) {
    // Here a single NG word is enough, and neighbouring columns join whatever their levels, unlike
    // in the NG lane.
    if (bins.ng[column] == 0) {
      ++column;
      continue;
    }
    int32_t end = column + 1;
    while (end < TIMELINE_COLUMNS && bins.ng[end] > 0) ++end;
    SVG_LINE(writer,
             "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#ef3b2c\" fill-opacity=\"0.25\"/>\n",
             ColumnX(column), capturesTop, (end - column) * TIMELINE_COLUMN_WIDTH, capturesHeight);
    column = end;
  }
  // A change of a capture's shift: a bar across its lane, with a triangle
  // on top pointing back (early: frames lacking) or on (late: frames in excess).
  for (int32_t k = 0; k < bins.sourceCount; ++k) {
    const int32_t top = TOP + (2 + k) * LANE_PITCH;
    for (int32_t column = 0; column < TIMELINE_COLUMNS; ++column) {
      const uint8_t marks = bins.shiftMarks[k][column];
      if (marks == 0) continue;
      const int32_t x = ColumnX(column);
      SVG_LINE(writer, "<rect x=\"%d\" y=\"%d\" width=\"2\" height=\"%d\" fill=\"%s\"/>\n", x, top - 2,
               LANE_HEIGHT + 2, SHIFT_COLOUR);
      // Both triangles can appear on one bar. The bar covers x to x + 2, and the tips reach 5 out
      // on either side of it, to x - 5 and x + 7.
      if (marks & 1u) {
        SVG_LINE(writer, "<polygon points=\"%d,%d %d,%d %d,%d\" fill=\"%s\"/>\n", x - 5, top + 1, x, top - 3, x,
                 top + 5, SHIFT_COLOUR);
      }
      if (marks & 2u) {
        SVG_LINE(writer, "<polygon points=\"%d,%d %d,%d %d,%d\" fill=\"%s\"/>\n", x + 7, top + 1, x + 2, top - 3,
                 x + 2, top + 5, SHIFT_COLOUR);
      }
    }
  }
  DrawAxis(writer, bins, clock, axisY);
  if (shifts) {
    // Lies in the extra KEY_HEIGHT that was added to the picture's height for this case.
    SVG_LINE(writer,
             "<text x=\"%d\" y=\"%d\" fill=\"#555\">Purple ticks: the capture's shift changes there; "
             "pointing back, it lacks frames (early); pointing on, it repeats frames (late).</text>\n",
             LEFT, axisY + AXIS_HEIGHT + 8);
  }
  SVG_LINE(writer, "</svg>\n");
  return !writer.failed;
}
