#include "engine/shift_map.h"

#include <bit>
#include <cstring>

namespace {

// Bisection halves a stretch between checkpoints at most this often: from
// CHECKPOINT_SPACING_FRAMES down to one frame.
constexpr int32_t MAX_HALVINGS = 17;
// A change followed by another before the new shift shows: at most this
// many are placed between two checkpoints of one capture.
constexpr int32_t MAX_CHANGES_BETWEEN = 8;
// The frame scan that places a change covers at most this many windows.
constexpr int32_t SCAN_WINDOWS = 3;

// The checkpoint windows of a batch: capture k's window of slot s at
// (k * slots + s) * CHECKPOINT_BYTES; Held says whether it holds a whole
// window, SlotShift the shift it was read at (a window read before its
// capture's shift changed is read again when its checkpoint comes).
uint8_t CheckpointTable[CHECKPOINT_TABLE_BYTES];
constexpr int32_t SLOT_CAPACITY = CHECKPOINT_TABLE_BYTES / CHECKPOINT_BYTES;
bool Held[SLOT_CAPACITY];
int64_t SlotShift[SLOT_CAPACITY];
// Which vote frame of which file set a slot holds: windows read as each
// capture is visited (ReadShiftCheckpoints) are taken when they are the
// ones wanted.
int64_t SlotFrame[SLOT_CAPACITY];
uint32_t SlotSet[SLOT_CAPACITY];
// The last checkpoint's windows, read on the same visit.
uint8_t LastWindows[MAX_SOURCES][CHECKPOINT_BYTES];
bool LastHeld[MAX_SOURCES];
// The file set being read: its number, whether StartShiftMaps began it and
// FindShiftMaps has not yet ended it, and what its layout gives.
uint32_t SetNumber;
bool SetStarted;
struct SetLayout {
  int32_t sourceCount;
  int32_t frameBytes;
  int32_t windowBytes;
  int64_t windowFrames;
  int32_t slots;
  int64_t lastPoint;  // from capture a's samples, at shift 0
};
SetLayout TheSet;
// Windows read at one point outside the batch (bisection, halving).
uint8_t PointWindows[MAX_SOURCES][CHECKPOINT_BYTES];
uint8_t OtherWindow[CHECKPOINT_BYTES];
uint16_t PointWords[CHECKPOINT_BYTES / 2];
// The search for a new shift: a capture in step, its words with signal,
// and the changed capture with the search room on both sides.
uint8_t SearchWindow[CHANGE_SEARCH_BYTES];
uint16_t SearchWords[CHANGE_SEARCH_BYTES / 2];
uint8_t SearchSpan[CHANGE_SEARCH_BYTES + 2 * SHIFT_SEARCH_FRAMES * SHIFT_MAX_FRAME_BYTES];
// The frame scan: the changed capture and the capture in step.
uint8_t ScanChanged[SCAN_WINDOWS * CHECKPOINT_BYTES];
uint8_t ScanSteady[SCAN_WINDOWS * CHECKPOINT_BYTES];

struct MapRun {
  PlatformFile* const* sources;
  int32_t sourceCount;
  const WavLayout* layouts;
  int32_t frameBytes;
  int32_t windowBytes;   // whole frames, at most CHECKPOINT_BYTES
  int64_t windowFrames;
  int64_t heldFrames[MAX_SOURCES];
  int64_t shift[MAX_SOURCES];      // the current shift of each capture
  bool everInStep[MAX_SOURCES];
  int64_t lastInStep[MAX_SOURCES];  // the vote frame of its last checkpoint in step
  int64_t nextSearch[MAX_SOURCES];  // no search before this vote frame
  int32_t backoff[MAX_SOURCES];     // checkpoints to the next search after one that failed
  int64_t lastJudged;               // the last point with a group in step; -1: none yet
  // The checkpoints: every CHECKPOINT_SPACING_FRAMES frames, and a last one
  // near the end (PointAt).
  int64_t regularPoints;
  int64_t lastPoint;
  // The batch: its first checkpoint, slots per capture, checkpoints in it.
  int64_t batchFirst;
  int32_t slots;
  int32_t batchCount;
  ShiftMap* maps;
};

int32_t LoadWord(const uint8_t* bytes, int32_t at) { return bytes[at] | bytes[at + 1] << 8; }

// Reads count bytes of a capture's samples (heldFrames frames of
// frameBytes from file offset dataStart) from its frame on into buffer;
// returns the bytes held, 0 where frame lies before its first.
int32_t ReadSamples(PlatformFile* source, int64_t dataStart, int64_t heldFrames, int32_t frameBytes, int64_t frame,
                    int32_t count, uint8_t* buffer) {
  if (frame < 0 || frame >= heldFrames) return 0;
  const int64_t left = (heldFrames - frame) * frameBytes;
  const int32_t want = left < count ? static_cast<int32_t>(left) : count;
  if (!PlatformSeek(source, dataStart + frame * frameBytes)) return 0;
  const int32_t got = PlatformRead(source, buffer, want);
  return got > 0 ? got : 0;
}

int32_t ReadFrames(const MapRun& run, int32_t k, int64_t frame, int32_t count, uint8_t* buffer) {
  return ReadSamples(run.sources[k], run.layouts[k].dataStart, run.heldFrames[k], run.frameBytes, frame, count,
                     buffer);
}

// Capture k's window at vote frame at its shift: true when it holds it whole.
bool ReadWindow(const MapRun& run, int32_t k, int64_t shift, int64_t at, uint8_t* window) {
  const int64_t frame = at + shift;
  if (frame < 0 || frame + run.windowFrames > run.heldFrames[k]) return false;
  return ReadFrames(run, k, frame, run.windowBytes, window) == run.windowBytes;
}

// The shift capture k had at vote frame at, from its map so far (changes
// are recorded in order of their frames).
int64_t ShiftAt(const MapRun& run, int32_t k, int64_t at) {
  const ShiftMap& map = run.maps[k];
  int64_t shift = map.startShift;
  for (int32_t c = 0; c < map.changeCount && map.changes[c].frame <= at; ++c) shift = map.changes[c].shiftFrames;
  return shift;
}

// The agreement of other with reference in per mille over the words given,
// or over every word where none are.
int32_t Agreement(const uint8_t* reference, const uint8_t* other, int32_t bytes, const uint16_t* words,
                  int32_t wordCount) {
  if (std::memcmp(reference, other, static_cast<size_t>(bytes)) == 0) return 1000;
  int32_t equal = 0;
  int32_t compared = 0;
  if (wordCount > 0) {
    for (int32_t i = 0; i < wordCount; ++i) equal += LoadWord(reference, words[i]) == LoadWord(other, words[i]);
    compared = wordCount;
  } else {
    for (int32_t at = 0; at + 2 <= bytes; at += 2) equal += LoadWord(reference, at) == LoadWord(other, at);
    compared = bytes / 2;
  }
  return compared > 0 ? equal * 1000 / compared : 0;
}

// Does capture k at shift agree with capture steady (at its own shift
// there) in the window at vote frame at? A window steady has no signal in
// (silence) is compared on every word.
bool AgreesAt(const MapRun& run, int32_t k, int64_t shift, int32_t steady, int64_t at) {
  if (!ReadWindow(run, steady, ShiftAt(run, steady, at), at, OtherWindow)) return false;
  if (!ReadWindow(run, k, shift, at, PointWindows[k])) return false;
  int32_t words = SignalWords(OtherWindow, run.windowBytes, run.frameBytes, PointWords);
  if (words < CHECKPOINT_MIN_SIGNAL_WORDS) words = 0;
  return Agreement(OtherWindow, PointWindows[k], run.windowBytes, PointWords, words) >= CHECKPOINT_AGREE_PERMILLE;
}

// What the search for capture k's shift at vote frame at showed.
enum SearchOutcome : int32_t { SEARCH_FAILED = 0, SEARCH_IN_PLACE = 1, SEARCH_SHIFTED = 2 };

// Searches capture k's shift at vote frame at against capture steady, from
// k's shift there on; *delta gets the change when shifted.
SearchOutcome SearchShift(const MapRun& run, int32_t k, int64_t shift, int32_t steady, int64_t at,
                          int32_t* delta) {
  const int32_t frameBytes = run.frameBytes;
  const int32_t windowBytes = CHANGE_SEARCH_BYTES - CHANGE_SEARCH_BYTES % frameBytes;
  const int32_t got = ReadFrames(run, steady, at + ShiftAt(run, steady, at), windowBytes, SearchWindow);
  const int32_t whole = got - got % frameBytes;
  const int32_t words = SignalWords(SearchWindow, whole, frameBytes, SearchWords);
  if (words < CHECKPOINT_MIN_SIGNAL_WORDS) return SEARCH_FAILED;
  const int64_t frame = at + shift;
  const int64_t leadFrames = frame < SHIFT_SEARCH_FRAMES ? (frame > 0 ? frame : 0) : SHIFT_SEARCH_FRAMES;
  const int64_t spanFrame = frame - leadFrames;
  const int32_t room = SHIFT_SEARCH_FRAMES * frameBytes;
  const int32_t spanBytes =
      ReadFrames(run, k, spanFrame, static_cast<int32_t>(leadFrames * frameBytes) + whole + room, SearchSpan);
  const ShiftProbe probe{SearchWindow, whole, SearchWords, words, SearchSpan, spanBytes,
                         static_cast<int32_t>(leadFrames * frameBytes), frameBytes};
  const WindowShift found = FindShift(probe);
  if (found.verdict == WINDOW_IN_PLACE) return SEARCH_IN_PLACE;
  if (found.verdict != WINDOW_SHIFTED) return SEARCH_FAILED;
  *delta = found.shiftFrames;
  return SEARCH_SHIFTED;
}

// The vote frame from on which capture k at shift stops agreeing with
// capture steady, frame by frame over [from, to): the point that leaves the
// most agreeing frames before it and the most others after it, the first of
// equally good ones. Exact where the samples differ at the two shifts; in
// silence, where they do not, any point there gives the same samples.
int64_t PlaceChange(const MapRun& run, int32_t k, int64_t shift, int32_t steady, int64_t from, int64_t to) {
  const int32_t frameBytes = run.frameBytes;
  const int64_t capacity = SCAN_WINDOWS * CHECKPOINT_BYTES / frameBytes;
  if (to - from > capacity) to = from + capacity;
  const auto bytes = static_cast<int32_t>((to - from) * frameBytes);
  const int32_t changed = ReadFrames(run, k, from + shift, bytes, ScanChanged);
  const int32_t steadyHeld = ReadFrames(run, steady, from + ShiftAt(run, steady, from), bytes, ScanSteady);
  int64_t score = 0;
  int64_t best = 0;
  int64_t place = from;
  for (int64_t f = from; f < to; ++f) {
    const auto at = static_cast<int32_t>((f - from) * frameBytes);
    const bool held = at + frameBytes <= changed && at + frameBytes <= steadyHeld;
    const bool same = held && std::memcmp(ScanChanged + at, ScanSteady + at, static_cast<size_t>(frameBytes)) == 0;
    score += same ? 1 : -1;
    if (score > best) {
      best = score;
      place = f + 1;
    }
  }
  return place;
}

void RecordChange(MapRun& run, int32_t k, int64_t frame, int64_t before, int64_t after) {
  ShiftMap& map = run.maps[k];
  if (map.changeCount == SHIFT_CHANGE_CAPACITY) {
    if (!map.full) map.fullFrame = frame;
    map.full = true;
    return;
  }
  map.changes[map.changeCount++] =
      ShiftChange{frame, static_cast<int32_t>(after), static_cast<int32_t>(after - before)};
}

struct AgreementEnd {
  int64_t frame;       // the first frame at which the capture no longer agrees
  int64_t lastFailed;  // the window the bisection ended on that did not agree (to where none did)
};

// Where capture k at shift stops agreeing with capture steady between vote
// frames from (where it agrees) and to: bisected to a window, then placed
// to the frame.
AgreementEnd EndOfAgreement(const MapRun& run, int32_t k, int64_t shift, int32_t steady, int64_t from, int64_t to) {
  int64_t low = from;
  int64_t high = to;
  for (int32_t h = 0; h < MAX_HALVINGS && high - low > run.windowFrames; ++h) {
    const int64_t middle = low + (high - low) / 2;
    if (AgreesAt(run, k, shift, steady, middle)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return AgreementEnd{PlaceChange(run, k, shift, steady, low, high + run.windowFrames), high};
}

// Where a walk through a capture's changes got to: the shift it holds from
// frame on, checked there.
struct WalkEnd {
  int64_t frame;
  int64_t shift;
  bool held;  // the old shift agreed all the way to the end of the walk
};

// Follows capture k from vote frame from, where it agrees at shift before
// with capture steady, towards to, recording each change on the way: the
// end of the old shift is bisected to a window and placed to the frame, and
// the shift after it searched just past the frames any change can lack.
// With known, the capture agrees at shift after at to (searched there), and
// the walk ends once it reaches it; without, it ends where a search fails
// or the old shift holds up to to (damage at to, not a change).
WalkEnd WalkChanges(MapRun& run, int32_t k, int32_t steady, int64_t from, int64_t to, int64_t before, bool known,
                    int64_t after) {
  for (int32_t step = 0; step < MAX_CHANGES_BETWEEN && !(known && before == after); ++step) {
    const AgreementEnd end = EndOfAgreement(run, k, before, steady, from, to);
    const int64_t frame = end.frame;
    const int64_t high = end.lastFailed;
    if (known) {
      // Early: the frames it lacks have no vote, the new shift holds after them.
      const int64_t resumes = frame + (after < before ? before - after : 0);
      if (resumes >= to || AgreesAt(run, k, after, steady, resumes)) {
        RecordChange(run, k, frame, before, after);
        return WalkEnd{to, after, false};
      }
    } else if (high >= to) {
      return WalkEnd{to, before, step == 0};
    }
    // Another change follows before to: the shift right after this one.
    const int64_t probe = frame + SHIFT_SEARCH_FRAMES + run.windowFrames;
    int32_t delta = 0;
    if (probe >= to || SearchShift(run, k, before, steady, probe, &delta) != SEARCH_SHIFTED) {
      if (!known) break;
      RecordChange(run, k, frame, before, after);
      return WalkEnd{to, after, false};
    }
    RecordChange(run, k, frame, before, before + delta);
    before += delta;
    from = probe;
  }
  return WalkEnd{from, before, false};
}

// The vote frame of checkpoint index.
int64_t PointAt(const MapRun& run, int64_t index) {
  return index < run.regularPoints ? index * CHECKPOINT_SPACING_FRAMES : run.lastPoint;
}

// Capture k's window of the batch's slot, at its current shift: read
// unless its visit read it already.
void FillSlot(MapRun& run, int32_t k, int32_t slot) {
  const int64_t at = PointAt(run, run.batchFirst + slot);
  const int32_t index = k * run.slots + slot;
  if (SlotSet[index] == SetNumber && SlotFrame[index] == at && SlotShift[index] == run.shift[k]) return;
  uint8_t* window = CheckpointTable + index * CHECKPOINT_BYTES;
  if (at == TheSet.lastPoint && run.shift[k] == 0 && LastHeld[k]) {
    std::memcpy(window, LastWindows[k], static_cast<size_t>(run.windowBytes));
    Held[index] = true;
  } else {
    Held[index] = ReadWindow(run, k, run.shift[k], at, window);
  }
  SlotShift[index] = run.shift[k];
  SlotFrame[index] = at;
  SlotSet[index] = SetNumber;
}

// The captures in step at vote frame at: the largest group of captures
// whose windows agree, when it has two or more and no other is as large.
// windows[k] is null where capture k holds no whole window. 0 when the
// point is not judged (no window with signal, or no such group).
uint32_t GroupInStep(const MapRun& run, uint8_t* const* windows) {
  // The words with signal of the first window that has enough of them.
  int32_t words = 0;
  for (int32_t k = 0; k < run.sourceCount && words < CHECKPOINT_MIN_SIGNAL_WORDS; ++k) {
    if (windows[k] != nullptr) words = SignalWords(windows[k], run.windowBytes, run.frameBytes, PointWords);
  }
  if (words < CHECKPOINT_MIN_SIGNAL_WORDS) return 0;
  int32_t leaders[MAX_SOURCES];
  uint32_t members[MAX_SOURCES];
  int32_t groups = 0;
  for (int32_t k = 0; k < run.sourceCount; ++k) {
    if (windows[k] == nullptr) continue;
    int32_t g = 0;
    while (g < groups && Agreement(windows[leaders[g]], windows[k], run.windowBytes, PointWords, words) <
                             CHECKPOINT_AGREE_PERMILLE) {
      ++g;
    }
    if (g == groups) {
      leaders[groups] = k;
      members[groups++] = 0;
    }
    members[g] |= 1u << k;
  }
  int32_t largest = -1;
  int32_t size = 1;
  bool tied = false;
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t count = std::popcount(members[g]);
    if (count > size) {
      largest = g;
      size = count;
      tied = false;
    } else if (count == size) {
      tied = true;
    }
  }
  return largest < 0 || tied ? 0 : members[largest];
}

// The capture of group to compare a changed capture with from vote frame
// from on: the lowest one without a change of its own since then (where it
// changed, its frames at the change would be taken for the other's), else
// the lowest.
int32_t SteadySince(const MapRun& run, uint32_t group, int64_t from) {
  int32_t lowest = -1;
  for (uint32_t bits = group; bits != 0; bits &= bits - 1) {
    const int32_t j = std::countr_zero(bits);
    if (lowest < 0) lowest = j;
    const ShiftMap& map = run.maps[j];
    if (map.changeCount == 0) return j;
    const ShiftChange& last = map.changes[map.changeCount - 1];
    if (last.frame + (last.deltaFrames < 0 ? -static_cast<int64_t>(last.deltaFrames) : 0) < from) return j;
  }
  return lowest;
}

// Brings every capture outside the group in step at vote frame at up to
// date: a capture that changed gets its new shift and its changes placed.
// slot: the batch slot of at (its searches back off), -1 for a point that
// halving judges.
void ApplyGroup(MapRun& run, uint32_t group, int64_t at, int32_t slot, uint8_t* const* windows) {
  for (int32_t k = 0; k < run.sourceCount; ++k) {
    bool inStep = ((group >> k) & 1u) != 0;
    const int32_t steady = inStep ? k : SteadySince(run, group, run.lastInStep[k]);
    // A capture out of step is searched at its shift here; where that
    // fails (changes between the checkpoints add up to more than the
    // search room) it is followed change by change from where it was last
    // in step, and searched again from the shift it has then. A capture
    // without a window here at its shift (its samples end before, at that
    // shift) is followed up to the last window it holds.
    bool held = windows[k] != nullptr;
    for (int32_t attempt = 0; attempt < MAX_CHANGES_BETWEEN && !inStep && at >= run.nextSearch[k]; ++attempt) {
      int32_t delta = 0;
      const SearchOutcome outcome = held ? SearchShift(run, k, run.shift[k], steady, at, &delta) : SEARCH_FAILED;
      if (outcome == SEARCH_IN_PLACE) inStep = true;
      if (outcome == SEARCH_SHIFTED) {
        const int64_t after = run.shift[k] + delta;
        if (run.everInStep[k]) {
          WalkChanges(run, k, steady, run.lastInStep[k], at, run.shift[k], true, after);
        } else {
          run.maps[k].startShift = static_cast<int32_t>(after);
        }
        run.shift[k] = after;
        inStep = true;
      }
      if (outcome != SEARCH_FAILED || !run.everInStep[k]) break;
      int64_t to = at;
      if (!held) {
        const int64_t lastWindow = run.heldFrames[k] - run.shift[k] - run.windowFrames;
        if (lastWindow < to) to = lastWindow;
        if (to <= run.lastInStep[k] + run.windowFrames) break;
      }
      const WalkEnd end = WalkChanges(run, k, steady, run.lastInStep[k], to, run.shift[k], false, 0);
      if (end.held) run.lastInStep[k] = to;
      if (end.shift == run.shift[k]) {
        // Searched again at later checkpoints, further and further apart
        // (at once at the points halving judges: the frames of a change
        // that the capture lacks may just have hidden it here).
        if (slot >= 0 && held) {
          run.nextSearch[k] = at + run.backoff[k] * CHECKPOINT_SPACING_FRAMES;
          if (run.backoff[k] < SEARCH_BACKOFF_LIMIT) run.backoff[k] *= 2;
        }
        break;
      }
      run.shift[k] = end.shift;
      run.lastInStep[k] = end.frame;
      held = at + run.shift[k] >= 0 && at + run.shift[k] + run.windowFrames <= run.heldFrames[k];
    }
    if (!inStep) continue;
    run.everInStep[k] = true;
    run.maps[k].checked = true;
    run.lastInStep[k] = at;
    run.backoff[k] = 1;
    run.nextSearch[k] = 0;
  }
  run.lastJudged = at;
}

// No group is in step at vote frame at, nor at any point halving found
// since the last one judged: two captures of a few changed within a window
// of each other, and no point lies between. Of the pairs of captures that a
// search shows shifted against each other, the one with the smallest shift
// is taken as agreeing, and of the two the capture that parts first from a
// third one (at its shift as it stood) is taken as the one that changed.
// True when one was moved so.
bool RecoverGroup(MapRun& run, int64_t at, uint8_t* const* windows) {
  int32_t mover = -1;
  int32_t steady = -1;
  int32_t best = 0;
  for (int32_t k = 0; k < run.sourceCount; ++k) {
    for (int32_t j = k + 1; j < run.sourceCount && windows[k] != nullptr; ++j) {
      int32_t delta = 0;
      if (windows[j] == nullptr || SearchShift(run, k, run.shift[k], j, at, &delta) != SEARCH_SHIFTED) continue;
      const int32_t size = delta < 0 ? -delta : delta;
      if (mover >= 0 && size >= (best < 0 ? -best : best)) continue;
      mover = k;
      steady = j;
      best = delta;
    }
  }
  if (mover < 0) return false;
  int32_t third = 0;
  while (third < run.sourceCount && (third == mover || third == steady || windows[third] == nullptr)) ++third;
  if (third < run.sourceCount && run.lastJudged >= 0 &&
      EndOfAgreement(run, steady, run.shift[steady], third, run.lastJudged, at).frame <
          EndOfAgreement(run, mover, run.shift[mover], third, run.lastJudged, at).frame) {
    const int32_t swap = mover;
    mover = steady;
    steady = swap;
    best = -best;
  }
  const int64_t after = run.shift[mover] + best;
  if (run.everInStep[mover]) {
    WalkChanges(run, mover, steady, run.lastInStep[mover], at, run.shift[mover], true, after);
  } else {
    run.maps[mover].startShift = static_cast<int32_t>(after);
  }
  run.shift[mover] = after;
  return true;
}

// Judges vote frame at, with windows read there now (slot -1) or those of
// the batch; where no group is in step and the stretch since the last point
// judged is long enough, its middle first and then at again.
void JudgePoint(MapRun& run, int64_t at, int32_t slot, int32_t depth) {
  uint8_t* windows[MAX_SOURCES];
  for (int32_t k = 0; k < run.sourceCount; ++k) {
    if (slot >= 0) {
      const int32_t index = k * run.slots + slot;
      if (SlotShift[index] != run.shift[k]) FillSlot(run, k, slot);
      windows[k] = Held[index] ? CheckpointTable + index * CHECKPOINT_BYTES : nullptr;
    } else {
      windows[k] = ReadWindow(run, k, run.shift[k], at, PointWindows[k]) ? PointWindows[k] : nullptr;
    }
  }
  const uint32_t group = GroupInStep(run, windows);
  if (group != 0) {
    ApplyGroup(run, group, at, slot, windows);
    return;
  }
  if (run.lastJudged < 0 || depth >= MAX_HALVINGS) return;
  if (at - run.lastJudged > 2 * run.windowFrames) {
    const int64_t judged = run.lastJudged;
    JudgePoint(run, run.lastJudged + (at - run.lastJudged) / 2, -1, depth + 1);
    if (run.lastJudged == judged && !RecoverGroup(run, at, windows)) return;
  } else if (!RecoverGroup(run, at, windows)) {
    return;
  }
  JudgePoint(run, at, -1, depth + 1);
}

// Where the second longest capture ends in vote frames, at its shift now.
int64_t SecondLongestEnd(const MapRun& run) {
  int64_t longest = 0;
  int64_t second = 0;
  for (int32_t k = 0; k < run.sourceCount; ++k) {
    const int64_t end = run.heldFrames[k] - run.shift[k];
    if (end > longest) {
      second = longest;
      longest = end;
    } else if (end > second) {
      second = end;
    }
  }
  return second;
}

}  // namespace

void FindShiftMaps(PlatformFile* const* sources, int32_t sourceCount, const WavLayout* layouts,
                   const int32_t* startShifts, ShiftMap* maps) {
  for (int32_t k = 0; k < sourceCount; ++k) {
    maps[k].checked = false;
    maps[k].startShift = startShifts[k];
    maps[k].changeCount = 0;
    maps[k].full = false;
    maps[k].fullFrame = 0;
  }
  const int32_t frameBytes = FrameBytesOf(layouts[0]);
  if (sourceCount < MIN_SOURCES || sourceCount > MAX_SOURCES || frameBytes > SHIFT_MAX_FRAME_BYTES) return;
  if (!SetStarted || TheSet.sourceCount != sourceCount || TheSet.frameBytes != frameBytes) {
    StartShiftMaps(sourceCount, layouts[0]);
  }
  SetStarted = false;  // what was read on the visits is this set's; the next set starts anew
  static MapRun run;
  run.sources = sources;
  run.sourceCount = sourceCount;
  run.layouts = layouts;
  run.frameBytes = frameBytes;
  run.windowBytes = CHECKPOINT_BYTES - CHECKPOINT_BYTES % frameBytes;
  run.windowFrames = run.windowBytes / frameBytes;
  run.maps = maps;
  run.lastJudged = -1;
  int64_t lastFrame = 0;  // the end of the vote frames any capture holds
  for (int32_t k = 0; k < sourceCount; ++k) {
    run.heldFrames[k] = layouts[k].heldBytes / frameBytes;
    run.shift[k] = startShifts[k];
    run.everInStep[k] = false;
    run.lastInStep[k] = 0;
    run.nextSearch[k] = 0;
    run.backoff[k] = 1;
    if (run.heldFrames[k] - startShifts[k] > lastFrame) lastFrame = run.heldFrames[k] - startShifts[k];
  }
  // A last checkpoint near the end, so that changes after the last regular
  // one are found too: where capture a still holds a search window and a
  // window after it.
  run.regularPoints = (lastFrame + CHECKPOINT_SPACING_FRAMES - 1) / CHECKPOINT_SPACING_FRAMES;
  run.lastPoint = TheSet.lastPoint - startShifts[0];
  const bool withLast = run.lastPoint > (run.regularPoints - 1) * CHECKPOINT_SPACING_FRAMES + run.windowFrames;
  const int64_t checkpoints = run.regularPoints + (withLast ? 1 : 0);
  run.slots = CHECKPOINT_TABLE_BYTES / (sourceCount * CHECKPOINT_BYTES);
  for (run.batchFirst = 0; run.batchFirst < checkpoints; run.batchFirst += run.slots) {
    const int64_t left = checkpoints - run.batchFirst;
    run.batchCount = left < run.slots ? static_cast<int32_t>(left) : run.slots;
    for (int32_t k = 0; k < sourceCount; ++k) {
      for (int32_t slot = 0; slot < run.batchCount; ++slot) FillSlot(run, k, slot);
    }
    for (int32_t s = 0; s < run.batchCount; ++s) JudgePoint(run, PointAt(run, run.batchFirst + s), s, 0);
  }
  // Where the second longest capture (a group needs two) ends much later,
  // once more there.
  const int64_t last = SecondLongestEnd(run) - CHANGE_SEARCH_BYTES / frameBytes - run.windowFrames;
  if (run.lastJudged >= 0 && last > run.lastJudged + CHECKPOINT_SPACING_FRAMES / 8) JudgePoint(run, last, -1, 0);
}

void StartShiftMaps(int32_t sourceCount, const WavLayout& a) {
  ++SetNumber;
  SetStarted = true;
  SetLayout& set = TheSet;
  set.sourceCount = sourceCount < 1 ? 1 : (sourceCount > MAX_SOURCES ? MAX_SOURCES : sourceCount);
  set.frameBytes = FrameBytesOf(a);
  const int32_t frameBytes = set.frameBytes <= SHIFT_MAX_FRAME_BYTES ? set.frameBytes : 2;
  set.windowBytes = CHECKPOINT_BYTES - CHECKPOINT_BYTES % frameBytes;
  set.windowFrames = set.windowBytes / frameBytes;
  set.slots = CHECKPOINT_TABLE_BYTES / (set.sourceCount * CHECKPOINT_BYTES);
  set.lastPoint = a.heldBytes / frameBytes - CHANGE_SEARCH_BYTES / frameBytes - set.windowFrames;
  for (int32_t k = 0; k < MAX_SOURCES; ++k) LastHeld[k] = false;
}

void ReadShiftCheckpoints(int32_t k, PlatformFile* source, const WavLayout& layout) {
  const SetLayout& set = TheSet;
  if (!SetStarted || k < 0 || k >= set.sourceCount || set.frameBytes > SHIFT_MAX_FRAME_BYTES) return;
  const int64_t held = layout.heldBytes / set.frameBytes;
  auto read = [&](int64_t at, uint8_t* window) {
    return at >= 0 && at + set.windowFrames <= held &&
           ReadSamples(source, layout.dataStart, held, set.frameBytes, at, set.windowBytes, window) ==
               set.windowBytes;
  };
  for (int32_t slot = 0; slot < set.slots; ++slot) {
    const int32_t index = k * set.slots + slot;
    const int64_t at = slot * CHECKPOINT_SPACING_FRAMES;
    if (at >= held) break;  // later ones hold nothing of it: FillSlot finds that without a read
    Held[index] = read(at, CheckpointTable + index * CHECKPOINT_BYTES);
    SlotShift[index] = 0;
    SlotFrame[index] = at;
    SlotSet[index] = SetNumber;
  }
  LastHeld[k] = read(set.lastPoint, LastWindows[k]);
}

int32_t ShiftMapSegments(const ShiftMap& map, int32_t frameBytes, SourceSegment* segments) {
  int32_t count = 0;
  auto add = [&](int64_t firstWord, int64_t shiftBytes, int32_t votes) {
    while (count > 0 && segments[count - 1].firstWord >= firstWord) --count;
    if (count < SHIFT_SEGMENT_CAPACITY) segments[count++] = SourceSegment{firstWord, shiftBytes, votes};
  };
  for (int32_t c = 0; c < map.changeCount; ++c) {
    const ShiftChange& change = map.changes[c];
    const int64_t lacking = change.deltaFrames < 0 ? -static_cast<int64_t>(change.deltaFrames) : 0;
    const int64_t startByte = change.frame * frameBytes;
    const int64_t endByte = (change.frame + lacking) * frameBytes;
    const int64_t shiftBytes = static_cast<int64_t>(change.shiftFrames) * frameBytes;
    const int64_t gapWord = startByte / 2;
    const int64_t voteWord = (endByte + 1) / 2;
    if (voteWord > gapWord) add(gapWord, shiftBytes, 0);
    add(voteWord, shiftBytes, 1);
  }
  if (map.full) {
    const int64_t shift = map.changeCount > 0 ? map.changes[map.changeCount - 1].shiftFrames : map.startShift;
    add(map.fullFrame * frameBytes / 2, shift * frameBytes, 0);
  }
  return count;
}
