#include "engine/no_vote_stretches.h"

namespace {

// a / 2 rounded towards minus infinity, and up.
int64_t HalfDown(int64_t a) { return a >= 0 ? a / 2 : -((1 - a) / 2); }
int64_t HalfUp(int64_t a) { return a >= 0 ? (a + 1) / 2 : -((-a) / 2); }

// The stretches of the vote's words with one shift each: the start shift
// from word 0 (i = 0), then each segment of the shift map; *end: where the
// next one starts.
int32_t TimingStretchCount(const CaptureTiming& timing) {
  return 1 + (timing.shiftMap != nullptr ? timing.shiftMap->count : 0);
}

SourceSegment TimingStretch(const CaptureTiming& timing, int32_t i, int64_t* end) {
  const int32_t count = TimingStretchCount(timing);
  *end = i + 1 < count ? timing.shiftMap->segments[i].firstWord : INT64_MAX;
  return i == 0 ? SourceSegment{0, timing.startShift, 1} : timing.shiftMap->segments[i - 1];
}

// The words [*first, *end) of the timing stretch from `from` to `to` read at
// shift that hold a byte of stretch s: word w is bytes 2w + shift and
// 2w + shift + 1 of the samples. False where there are none.
bool WordsIn(const FrameStretch& s, int64_t frameBytes, int64_t shift, int64_t from, int64_t to, int64_t* first,
             int64_t* end) {
  *first = HalfDown(s.firstFrame * frameBytes - shift);
  *end = HalfUp((s.firstFrame + s.frameCount) * frameBytes - shift);
  if (*first < from) *first = from;
  if (*end > to) *end = to;
  return *end > *first;
}

// The next stretch of the tables in order of first frames (of the lower
// table first at the same frame), moving its table's cursor past it; null
// when none is left.
const FrameStretch* NextStretch(const FrameStretches* tables, int32_t tableCount, int32_t* cursors) {
  int32_t best = -1;
  for (int32_t t = 0; t < tableCount; ++t) {
    if (cursors[t] >= tables[t].count) continue;
    if (best < 0 ||
        tables[t].stretches[cursors[t]].firstFrame < tables[best].stretches[cursors[best]].firstFrame) {
      best = t;
    }
  }
  return best < 0 ? nullptr : &tables[best].stretches[cursors[best]++];
}

}  // namespace

int32_t NoVoteSegments(const FrameStretches* tables, int32_t tableCount, int32_t frameBytes,
                       const CaptureTiming& timing, SourceSegment* segments, int32_t capacity) {
  if (tableCount > NO_VOTE_TABLE_CAPACITY) tableCount = NO_VOTE_TABLE_CAPACITY;
  int32_t count = 0;
  const int32_t stretches = TimingStretchCount(timing);
  for (int32_t i = 0; i < stretches; ++i) {
    int64_t stretchEnd = 0;
    const SourceSegment stretch = TimingStretch(timing, i, &stretchEnd);
    if (i > 0 && count < capacity) segments[count++] = stretch;
    if (stretch.votes == 0 || stretchEnd <= stretch.firstWord) continue;
    const int64_t shift = stretch.shiftBytes;
    int32_t resume = -1;  // the segment after this stretch's last no-vote words, where it votes again
    int32_t cursors[NO_VOTE_TABLE_CAPACITY] = {};
    while (const FrameStretch* s = NextStretch(tables, tableCount, cursors)) {
      int64_t first = 0, end = 0;
      if (!WordsIn(*s, frameBytes, shift, stretch.firstWord, stretchEnd, &first, &end)) continue;
      if (resume >= 0 && segments[resume].firstWord >= first) {
        // Stretches whose words touch are one stretch without a vote.
        if (end > segments[resume].firstWord) segments[resume].firstWord = end;
      } else if (count > 0 && segments[count - 1].firstWord == first) {
        segments[count - 1].votes = 0;  // it starts with the timing stretch
        resume = -1;
      } else if (count + 2 <= capacity) {
        segments[count++] = SourceSegment{first, shift, 0};
        resume = -1;
      } else {
        break;  // the table is full: the later stretches vote
      }
      if (resume >= 0) {
        if (segments[resume].firstWord >= stretchEnd) {
          --count;  // it runs to the timing stretch's end
          resume = -1;
        }
      } else if (end < stretchEnd && count < capacity) {
        resume = count;
        segments[count++] = SourceSegment{end, shift, 1};
      }
    }
  }
  return count;
}

bool StretchVoteWords(const FrameStretch& stretch, int32_t frameBytes, const CaptureTiming& timing, int64_t voteWords,
                      StretchWords* words) {
  *words = StretchWords{0, -1, 0};
  const int32_t stretches = TimingStretchCount(timing);
  for (int32_t i = 0; i < stretches; ++i) {
    int64_t stretchEnd = 0;
    const SourceSegment at = TimingStretch(timing, i, &stretchEnd);
    int64_t first = 0, end = 0;
    const int64_t to = stretchEnd < voteWords ? stretchEnd : voteWords;
    if (at.votes == 0 || !WordsIn(stretch, frameBytes, at.shiftBytes, at.firstWord, to, &first, &end)) {
      continue;
    }
    if (words->words == 0) words->firstWord = first;
    words->lastWord = end - 1;
    words->words += end - first;
  }
  return words->words > 0;
}
