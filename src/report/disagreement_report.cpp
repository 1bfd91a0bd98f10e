#include "report/disagreement_report.h"

#include <initializer_list>

namespace {

// "00" to "99": a report can have hundreds of thousands of rows, and two
// digits at a time halves the divisions.
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Digits of value < 2^32.
int32_t DigitCount32(uint32_t value) {
  if (value < 100000) return value < 100 ? (value < 10 ? 1 : 2) : value < 1000 ? 3 : value < 10000 ? 4 : 5;
  return value < 10000000 ? (value < 1000000 ? 6 : 7) : value < 100000000 ? 8 : value < 1000000000 ? 9 : 10;
}

// Writes value in decimal at text; returns the digits written. value >= 0.
// The digits are counted first and written from the last one back, two at
// a time, with no copy; numbers of a file's words and frames fit 32 bits,
// whose arithmetic is the quicker.
int32_t PutDecimal(char* text, int64_t value) {
  if (value >= (int64_t{1} << 32)) {
    const int64_t high = value / 1000000000;
    const int32_t count = PutDecimal(text, high);
    auto low = static_cast<uint32_t>(value - high * 1000000000);
    for (int32_t i = count + 8; i >= count; --i) {
      text[i] = static_cast<char>('0' + low % 10);
      low /= 10;
    }
    return count + 9;
  }
  auto rest = static_cast<uint32_t>(value);
  const int32_t count = DigitCount32(rest);
  char* at = text + count;
  while (rest >= 100) {
    const uint32_t pair = rest % 100 * 2;
    rest /= 100;
    *--at = DIGIT_PAIRS[pair + 1];
    *--at = DIGIT_PAIRS[pair];
  }
  if (rest >= 10) {
    *--at = DIGIT_PAIRS[rest * 2 + 1];
    *--at = DIGIT_PAIRS[rest * 2];
  } else {
    *--at = static_cast<char>('0' + rest);
  }
  return count;
}

// numerator / divisor, rounded down, for 0 <= numerator < 2^52 and divisor
// > 0: a multiplication by the reciprocal and a correction by one, cheaper
// than a 64-bit division on every row.
int64_t Quotient(int64_t numerator, int32_t divisor) {
  auto q = static_cast<int64_t>(static_cast<double>(numerator) / static_cast<double>(divisor));
  while (q > 0 && q * divisor > numerator) --q;
  while ((q + 1) * divisor <= numerator) ++q;
  return q;
}

// The frame that byte lies in.
int64_t FrameOf(int64_t byte, int32_t frameBytes) {
  if (frameBytes == 4) return byte >> 2;  // 16-bit stereo, nearly every file
  if (frameBytes == 2) return byte >> 1;
  return Quotient(byte, frameBytes);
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

const char* const STRETCH_CSV_HEADER = "kind,start,first_word,last_word,first_frame,last_frame,words,positions,captures\n";

void StartStretches(StretchBuilder& builder) { builder.open = false; }

bool AddStretchEvent(StretchBuilder& builder, const VoteEvent& event, Stretch* closed) {
  if (event.kind != VOTE_NG && event.kind != VOTE_POOR) return false;
  const int64_t last = event.firstWord + event.wordCount - 1;
  Stretch& open = builder.current;
  if (builder.open && open.kind == event.kind && event.firstWord - open.lastWord - 1 < STRETCH_GAP_WORDS) {
    open.lastWord = last;
    open.positions += event.wordCount;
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
  // Milliseconds since the start, rounded down: exact in 64 bits for any
  // frame of a 4 GiB file (frame * 1000 < 2^42).
  const int64_t total = frame < (int64_t{1} << 42) ? Quotient(frame * 1000, sampleRate)
                                                   : frame / sampleRate * 1000;
  const int64_t seconds = total / 1000;
  const int64_t milliseconds = total % 1000;
  int32_t at = PutPadded(text, seconds / 60, 2);
  text[at++] = ':';
  at += PutPadded(text + at, seconds % 60, 2);
  text[at++] = '.';
  at += PutPadded(text + at, milliseconds, 3);
  text[at] = 0;
  return at;
}

namespace {

// A row of a stretch of words: kind, the time of its first frame, its words
// and frames, words and positions, the captures' letters (bit k of
// captures, below sourceCount). capacity is at least STRETCH_ROW_CAPACITY.
int32_t PutStretchRow(const char* kind, int64_t firstWord, int64_t lastWord, int64_t words, int64_t positions,
                      uint32_t captures, int32_t sourceCount, const SampleClock& clock, char* row, int32_t capacity) {
  const int32_t frameBytes = clock.frameBytes > 0 ? clock.frameBytes : 2;
  const int64_t firstFrame = FrameOf(2 * firstWord, frameBytes);
  const int64_t lastFrame = FrameOf(2 * lastWord + 1, frameBytes);  // the frame of its last byte
  int32_t at = 0;
  while (*kind != 0) row[at++] = *kind++;
  row[at++] = ',';
  at += FormatClockTime(firstFrame, clock.sampleRate, row + at, capacity - at);
  for (const int64_t value : {firstWord, lastWord, firstFrame, lastFrame, words, positions}) {
    row[at++] = ',';
    at += PutDecimal(row + at, value);
  }
  row[at++] = ',';
  for (int32_t k = 0; k < sourceCount && k < MAX_SOURCES; ++k) {
    if ((captures >> k) & 1u) row[at++] = static_cast<char>('a' + k);
  }
  row[at++] = '\n';
  row[at] = 0;
  return at;
}

}  // namespace

int32_t FormatStretchRow(const Stretch& stretch, const SampleClock& clock, int32_t sourceCount,
                         char* row, int32_t capacity) {
  if (capacity < STRETCH_ROW_CAPACITY) {
    if (capacity > 0) row[0] = 0;
    return 0;
  }
  const char* kind = stretch.kind == VOTE_NG          ? "NG"
                     : stretch.kind == STRETCH_COPIES   ? "Copies"
                     : stretch.kind == STRETCH_REPAIRED ? "Repaired"
                                                        : "Poor";
  const int64_t spanned = stretch.lastWord - stretch.firstWord + 1;
  return PutStretchRow(kind, stretch.firstWord, stretch.lastWord, spanned, stretch.positions, stretch.captures,
                       sourceCount, clock, row, capacity);
}

int32_t FormatSuspectRow(int32_t capture, const StretchWords& words, int32_t positions, const SampleClock& clock,
                         char* row, int32_t capacity) {
  if (capacity < STRETCH_ROW_CAPACITY || capture < 0 || capture >= MAX_SOURCES) {
    if (capacity > 0) row[0] = 0;
    return 0;
  }
  return PutStretchRow("Suspect", words.firstWord, words.lastWord, words.words, positions, 1u << capture, capture + 1,
                       clock, row, capacity);
}

int32_t FormatShiftRow(int32_t capture, const ShiftChange& change, const SampleClock& clock, char* row,
                       int32_t capacity) {
  if (capacity < STRETCH_ROW_CAPACITY) {
    if (capacity > 0) row[0] = 0;
    return 0;
  }
  const int32_t frameBytes = clock.frameBytes > 0 ? clock.frameBytes : 2;
  const int64_t lacking = change.deltaFrames < 0 ? -static_cast<int64_t>(change.deltaFrames) : 0;
  const int64_t firstFrame = change.frame;
  const int64_t lastFrame = lacking > 0 ? change.frame + lacking - 1 : change.frame;
  const int64_t firstWord = firstFrame * frameBytes / 2;
  const int64_t lastWord = ((lastFrame + 1) * frameBytes - 1) / 2;
  // The words without a vote, as the merge's segments have them.
  const int64_t silentWords = lacking > 0 ? ((change.frame + lacking) * frameBytes + 1) / 2 - firstWord : 0;
  int32_t at = 0;
  for (const char* kind = "SHIFT"; *kind != 0;) row[at++] = *kind++;
  row[at++] = ',';
  at += FormatClockTime(firstFrame, clock.sampleRate, row + at, capacity - at);
  for (const int64_t value : {firstWord, lastWord, firstFrame, lastFrame, silentWords}) {
    row[at++] = ',';
    at += PutDecimal(row + at, value);
  }
  row[at++] = ',';
  row[at++] = change.deltaFrames < 0 ? '-' : '+';
  at += PutDecimal(row + at, change.deltaFrames < 0 ? -static_cast<int64_t>(change.deltaFrames) : change.deltaFrames);
  row[at++] = ',';
  row[at++] = static_cast<char>('a' + (capture >= 0 && capture < MAX_SOURCES ? capture : 0));
  row[at++] = '\n';
  row[at] = 0;
  return at;
}
