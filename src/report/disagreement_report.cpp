#include "report/disagreement_report.h"

#include <initializer_list>

namespace {

// Writes value in decimal at text; returns the digits written. value >= 0.
int32_t PutDecimal(char* text, int64_t value) {
  char digits[20];
  int32_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int32_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  return count;
}

// value in decimal with at least width digits.
int32_t PutPadded(char* text, int64_t value, int32_t width) {
  int32_t at = 0;
  for (int64_t limit = 10; --width > 0; limit *= 10) {
    if (value < limit) text[at++] = '0';
  }
  return at + PutDecimal(text + at, value);
}

}  // namespace

const char* const STRETCH_CSV_HEADER = "kind,start,first_word,last_word,first_frame,last_frame,words,captures\n";

void StartStretches(StretchBuilder& builder) { builder.open = false; }

bool AddStretchEvent(StretchBuilder& builder, const VoteEvent& event, Stretch* closed) {
  if (event.kind != VOTE_NG && event.kind != VOTE_POOR) return false;
  const int64_t last = event.firstWord + event.wordCount - 1;
  Stretch& open = builder.current;
  if (builder.open && open.kind == event.kind && event.firstWord - open.lastWord - 1 < STRETCH_GAP_WORDS) {
    open.lastWord = last;
    open.words += event.wordCount;
    open.captures |= event.disagreeing;
    return false;
  }
  const bool ended = builder.open;
  if (ended) *closed = open;
  open = Stretch{event.kind, event.firstWord, last, event.wordCount, event.disagreeing};
  builder.open = true;
  return ended;
}

bool EndStretches(StretchBuilder& builder, Stretch* closed) {
  if (!builder.open) return false;
  *closed = builder.current;
  builder.open = false;
  return true;
}

int32_t FormatClockTime(int64_t frame, int32_t sampleRate, char* text, int32_t capacity) {
  if (capacity < 24) {
    if (capacity > 0) text[0] = 0;
    return 0;
  }
  if (sampleRate <= 0 || frame < 0) {
    text[0] = 0;
    return 0;
  }
  // frame < 2^62 and rate < 2^31: the milliseconds are exact in 64 bits
  // after one division by the rate first.
  const int64_t seconds = frame / sampleRate;
  const int64_t milliseconds = (frame % sampleRate) * 1000 / sampleRate;
  int32_t at = PutPadded(text, seconds / 60, 2);
  text[at++] = ':';
  at += PutPadded(text + at, seconds % 60, 2);
  text[at++] = '.';
  at += PutPadded(text + at, milliseconds, 3);
  text[at] = 0;
  return at;
}

int32_t FormatStretchRow(const Stretch& stretch, const SampleClock& clock, int32_t sourceCount,
                         char* row, int32_t capacity) {
  if (capacity < STRETCH_ROW_CAPACITY) {
    if (capacity > 0) row[0] = 0;
    return 0;
  }
  const int32_t frameBytes = clock.frameBytes > 0 ? clock.frameBytes : 2;
  const int64_t firstFrame = 2 * stretch.firstWord / frameBytes;
  const int64_t lastFrame = (2 * stretch.lastWord + 1) / frameBytes;  // the frame of its last byte
  int32_t at = 0;
  const char* kind = stretch.kind == VOTE_NG ? "NG" : "Poor";
  while (*kind != 0) row[at++] = *kind++;
  row[at++] = ',';
  at += FormatClockTime(firstFrame, clock.sampleRate, row + at, capacity - at);
  for (const int64_t value : {stretch.firstWord, stretch.lastWord, firstFrame, lastFrame, stretch.words}) {
    row[at++] = ',';
    at += PutDecimal(row + at, value);
  }
  row[at++] = ',';
  for (int32_t k = 0; k < sourceCount && k < MAX_SOURCES; ++k) {
    if ((stretch.captures >> k) & 1u) row[at++] = static_cast<char>('a' + k);
  }
  row[at++] = '\n';
  row[at] = 0;
  return at;
}
