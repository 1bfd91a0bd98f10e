#include "engine/shift_map.h"

#include <bit>
#include <climits>
#include <cstring>

#include "engine/sample_words.h"

namespace {

// Bisection halves a stretch between checkpoints at most this often: from
// CHECKPOINT_SPACING_FRAMES down to one frame.
constexpr int32_t MAX_HALVINGS = 17;
// A change followed by another before the new shift shows: at most this
// many are placed between two checkpoints of one capture.
constexpr int32_t MAX_CHANGES_BETWEEN = 8;
// The frame scan that places a change covers at most this many windows.
constexpr int32_t SCAN_WINDOWS = 3;
// Equally good places for a change (silence at both shifts) are looked for
// up to this many frames before the scan, so that the frames it lacks can
// lie beside damage rather than in it.
constexpr int32_t TIE_ROOM_FRAMES = 2 * SHIFT_SEARCH_FRAMES;
// The frames a scan covers at most: with 1-byte frames, and the room.
constexpr int32_t SCAN_CAPACITY_FRAMES = SCAN_WINDOWS * CHECKPOINT_BYTES + TIE_ROOM_FRAMES;
// A new shift is searched against at most this many captures in step that
// have signal there: one of them may be damaged at that point.
constexpr int32_t SEARCH_REFERENCES = 3;

// The windows of the captures at one point, and those compared with them.
uint8_t PointWindows[MAX_SOURCES][CHECKPOINT_BYTES];
uint8_t OtherWindow[CHECKPOINT_BYTES];
uint8_t ChangedWindow[CHECKPOINT_BYTES];
uint16_t PointWords[CHECKPOINT_BYTES / 2];
uint16_t CountWords[CHECKPOINT_BYTES / 2];
// The search for a new shift: a capture in step, its words with signal,
// and the changed capture with the search room on both sides.
uint8_t SearchWindow[CHANGE_SEARCH_BYTES];
uint16_t SearchWords[CHANGE_SEARCH_BYTES / 2];
uint8_t SearchSpan[CHANGE_SEARCH_BYTES + 2 * SHIFT_SEARCH_FRAMES * SHIFT_MAX_FRAME_BYTES];
// The frame scan: the changed capture and a capture in step, which frames
// agree at either shift, the places equally good, and the running count of
// frames without agreement over the scan and the frames a change can lack.
uint8_t ScanChanged[SCAN_WINDOWS * CHECKPOINT_BYTES];
uint8_t ScanSteady[SCAN_WINDOWS * CHECKPOINT_BYTES];
uint8_t ScanAgree[SCAN_CAPACITY_FRAMES];
int32_t TiedPlaces[SCAN_CAPACITY_FRAMES + 1];
int32_t TiedAhead[SCAN_CAPACITY_FRAMES + 1];
int32_t NoAgreementRun[SCAN_CAPACITY_FRAMES + SHIFT_SEARCH_FRAMES + 1];
uint8_t OthersWindows[MAX_SOURCES][CHECKPOINT_BYTES];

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
  bool splitBefore;                 // the checkpoint before had no group in step
  // The checkpoints: every CHECKPOINT_SPACING_FRAMES frames, and a last one
  // near the end (PointAt); the next to judge, and whether the maps are
  // done (the last point past them judged too).
  int64_t regularPoints;
  int64_t lastPoint;
  int64_t checkpoints;
  int64_t nextPoint;
  bool finished;
  ShiftMap* maps;
  const ReadAheadRequest* reads;  // null: nothing asked before a read
};

// Up to count bytes of capture k's samples from its frame on; the bytes held.
int32_t ReadFrames(const MapRun& run, int32_t k, int64_t frame, int32_t count, uint8_t* buffer) {
  return ReadSampleBytes(run.sources[k], run.layouts[k], frame * run.frameBytes, count, buffer);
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

// Every word of a window, for windows without signal.
struct AllWindowWords {
  uint16_t offsets[CHECKPOINT_BYTES / 2];
  constexpr AllWindowWords() : offsets() {
    for (int32_t i = 0; i < CHECKPOINT_BYTES / 2; ++i) offsets[i] = static_cast<uint16_t>(2 * i);
  }
};
constexpr AllWindowWords ALL_WINDOW_WORDS;

// Do the windows agree, as the offset check measures agreement, on the
// words given (byte offsets), or on every word where none are?
bool WindowsAgree(const MapRun& run, const uint8_t* reference, const uint8_t* other, const uint16_t* words,
                  int32_t wordCount) {
  if (wordCount == 0) {
    words = ALL_WINDOW_WORDS.offsets;
    wordCount = run.windowBytes / 2;
  }
  const ShiftProbe probe{reference, run.windowBytes, words, wordCount, other, run.windowBytes, 0, run.frameBytes};
  return AgreesAtLeast(probe, 0, CHECKPOINT_AGREE_PERMILLE);
}

// Does capture k at shift agree, in the window at vote frame at, with some
// capture of steady (each at its own shift there)? One is enough: where
// damage has broken the others, the one that is clean there says. A window
// a steady capture has no signal in (silence) is compared on every word.
bool AgreesAt(const MapRun& run, int32_t k, int64_t shift, uint32_t steady, int64_t at) {
  if (!ReadWindow(run, k, shift, at, ChangedWindow)) return false;
  for (uint32_t bits = steady; bits != 0; bits &= bits - 1) {
    const int32_t j = std::countr_zero(bits);
    if (!ReadWindow(run, j, ShiftAt(run, j, at), at, OtherWindow)) continue;
    int32_t words = SignalWords(OtherWindow, run.windowBytes, run.frameBytes, PointWords);
    if (words < CHECKPOINT_MIN_SIGNAL_WORDS) words = 0;
    if (WindowsAgree(run, OtherWindow, ChangedWindow, PointWords, words)) return true;
  }
  return false;
}

// What the search for capture k's shift at vote frame at showed.
enum SearchOutcome : int32_t { SEARCH_FAILED = 0, SEARCH_IN_PLACE = 1, SEARCH_SHIFTED = 2 };

// Searches capture k's shift at vote frame at against capture j, from k's
// shift there on; *delta gets the change when shifted. *judged: j's window
// had signal to search with.
SearchOutcome SearchAgainst(const MapRun& run, int32_t k, int64_t shift, int32_t j, int64_t at, int32_t* delta,
                            bool* judged) {
  const int32_t frameBytes = run.frameBytes;
  const int32_t windowBytes = CHANGE_SEARCH_BYTES - CHANGE_SEARCH_BYTES % frameBytes;
  const int32_t got = ReadFrames(run, j, at + ShiftAt(run, j, at), windowBytes, SearchWindow);
  const int32_t whole = got - got % frameBytes;
  const int32_t words = SignalWords(SearchWindow, whole, frameBytes, SearchWords);
  *judged = words >= CHECKPOINT_MIN_SIGNAL_WORDS;
  if (!*judged) return SEARCH_FAILED;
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

// The same against the captures of steady in turn, up to SEARCH_REFERENCES
// of them with signal there: the first verdict counts (one of them may be
// damaged at at). A capture not found is searched again at a later point.
SearchOutcome SearchShift(const MapRun& run, int32_t k, int64_t shift, uint32_t steady, int64_t at,
                          int32_t* delta) {
  int32_t tried = 0;
  for (uint32_t bits = steady; bits != 0 && tried < SEARCH_REFERENCES; bits &= bits - 1) {
    bool judged = false;
    const SearchOutcome outcome = SearchAgainst(run, k, shift, std::countr_zero(bits), at, delta, &judged);
    if (outcome != SEARCH_FAILED) return outcome;
    tried += judged ? 1 : 0;
  }
  return SEARCH_FAILED;
}

// Per frame of capture k at shift over vote frames [from, from + count):
// bit `bit` of agree[] set where the frame is that of some capture of
// steady at its own shift (count at most SCAN_CAPACITY_FRAMES). Read a
// scan buffer at a time.
void MarkAgreeing(const MapRun& run, int32_t k, int64_t shift, uint32_t steady, int64_t from, int32_t count,
                  uint8_t bit, uint8_t* agree) {
  const int32_t frameBytes = run.frameBytes;
  const int32_t chunk = static_cast<int32_t>(sizeof ScanChanged) / frameBytes;
  for (int32_t done = 0; done < count; done += chunk) {
    const int32_t frames = count - done < chunk ? count - done : chunk;
    const int64_t at = from + done;
    const int32_t changed = ReadFrames(run, k, at + shift, frames * frameBytes, ScanChanged);
    for (uint32_t bits = steady; bits != 0; bits &= bits - 1) {
      const int32_t j = std::countr_zero(bits);
      const int32_t held = ReadFrames(run, j, at + ShiftAt(run, j, at), frames * frameBytes, ScanSteady);
      for (int32_t i = 0; i < frames; ++i) {
        const int32_t byte = i * frameBytes;
        if (byte + frameBytes <= changed && byte + frameBytes <= held &&
            std::memcmp(ScanChanged + byte, ScanSteady + byte, static_cast<size_t>(frameBytes)) == 0) {
          agree[done + i] |= bit;
        }
      }
    }
  }
}

// The frames from vote frame from on, up to count, at which no two captures
// but k agree (each at its shift there), as running sums: sums[i] of the
// frames before from + i.
void NoAgreementSums(const MapRun& run, int32_t k, int64_t from, int32_t count, int32_t* sums) {
  const int32_t frameBytes = run.frameBytes;
  const int32_t chunk = run.windowBytes / frameBytes;
  sums[0] = 0;
  for (int32_t done = 0; done < count; done += chunk) {
    const int32_t frames = count - done < chunk ? count - done : chunk;
    int32_t held[MAX_SOURCES] = {};
    for (int32_t j = 0; j < run.sourceCount; ++j) {
      const int64_t at = from + done;
      held[j] = j == k ? 0 : ReadFrames(run, j, at + ShiftAt(run, j, at), frames * frameBytes, OthersWindows[j]);
    }
    for (int32_t i = 0; i < frames; ++i) {
      const int32_t at = i * frameBytes;
      bool agreed = false;
      for (int32_t x = 0; x < run.sourceCount && !agreed; ++x) {
        for (int32_t y = x + 1; y < run.sourceCount && !agreed && at + frameBytes <= held[x]; ++y) {
          agreed = at + frameBytes <= held[y] &&
                   std::memcmp(OthersWindows[x] + at, OthersWindows[y] + at, static_cast<size_t>(frameBytes)) == 0;
        }
      }
      sums[done + i + 1] = sums[done + i] + (agreed ? 0 : 1);
    }
  }
}

// Where capture k's shift changes from before to after, frame by frame
// between vote frames from and to (where it agrees at before, and past
// where it may still): the frame p that leaves the most frames agreeing
// with some capture of steady, at before ahead of p and at after from where
// it holds them again (p plus the frames it lacks, when early), and the
// fewest disagreeing. Exact where the samples differ at the two shifts.
// Where several give that (silence, a repeat, which holds the same frames
// at both shifts for a while), the one whose frames without k's vote (those
// it lacks) leave the fewest frames at which no two captures agree, and of
// those the first.
int64_t PlaceBetween(const MapRun& run, int32_t k, int64_t before, int64_t after, uint32_t steady, int64_t from,
                     int64_t to) {
  const int64_t capacity = SCAN_WINDOWS * CHECKPOINT_BYTES / run.frameBytes + TIE_ROOM_FRAMES;
  if (to - from > capacity) to = from + capacity;
  if (to <= from) return from;
  const auto count = static_cast<int32_t>(to - from);
  const int64_t lack = after < before ? before - after : 0;
  std::memset(ScanAgree, 0, static_cast<size_t>(count));
  MarkAgreeing(run, k, before, steady, from, count, 1, ScanAgree);
  MarkAgreeing(run, k, after, steady, from + lack, count, 2, ScanAgree);
  // score(p) = sum over i < p of old(i), plus over i >= p of new(i), +1 a
  // frame that agrees, -1 one that does not; ahead(p) the first sum alone.
  int32_t score = 0;
  for (int32_t i = 0; i < count; ++i) score += (ScanAgree[i] & 2) != 0 ? 1 : -1;
  int32_t ahead = 0;
  int32_t best = score;
  int32_t ties = 0;
  TiedPlaces[ties] = 0;
  TiedAhead[ties++] = 0;
  for (int32_t p = 1; p <= count; ++p) {
    const int32_t old = (ScanAgree[p - 1] & 1) != 0 ? 1 : -1;
    ahead += old;
    score += old - ((ScanAgree[p - 1] & 2) != 0 ? 1 : -1);
    if (score > best) {
      best = score;
      ties = 0;
    }
    if (score == best) {
      TiedPlaces[ties] = p;
      TiedAhead[ties++] = ahead;
    }
  }
  // Of equally good places: the fewest frames without agreement where k
  // has no vote, then the most agreeing at the old shift ahead of it (the
  // old shift's own end), then the first.
  if (lack > 0 && ties > 1) NoAgreementSums(run, k, from, count + static_cast<int32_t>(lack), NoAgreementRun);
  int32_t chosen = 0;
  int32_t fewest = 0;
  for (int32_t t = 0; t < ties; ++t) {
    const int32_t p = TiedPlaces[t];
    const int32_t without = lack > 0 && ties > 1 ? NoAgreementRun[p + lack] - NoAgreementRun[p] : 0;
    if (t == 0 || without < fewest || (without == fewest && TiedAhead[t] > TiedAhead[chosen])) {
      chosen = t;
      fewest = without;
    }
  }
  return from + TiedPlaces[chosen];
}

// The vote frame from on which capture k at shift stops agreeing with the
// captures of steady, frame by frame over [from, to): the point that leaves
// the most agreeing frames before it and the most others after it, the
// first of equally good ones.
int64_t PlaceEnd(const MapRun& run, int32_t k, int64_t shift, uint32_t steady, int64_t from, int64_t to) {
  const int64_t capacity = SCAN_WINDOWS * CHECKPOINT_BYTES / run.frameBytes;
  if (to - from > capacity) to = from + capacity;
  if (to <= from) return from;
  const auto count = static_cast<int32_t>(to - from);
  std::memset(ScanAgree, 0, static_cast<size_t>(count));
  MarkAgreeing(run, k, shift, steady, from, count, 1, ScanAgree);
  int64_t score = 0;
  int64_t best = 0;
  int64_t place = from;
  for (int32_t i = 0; i < count; ++i) {
    score += (ScanAgree[i] & 1) != 0 ? 1 : -1;
    if (score > best) {
      best = score;
      place = from + i + 1;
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

// Where capture k at shift stops agreeing with the captures of steady
// between vote frames from (where it agrees) and to, bisected to a window:
// it agrees at low, and not at high (high is to where it agrees all the
// way). The change lies in [low, high + a window).
struct AgreementSpan {
  int64_t low;
  int64_t high;
};

AgreementSpan Bisect(const MapRun& run, int32_t k, int64_t shift, uint32_t steady, int64_t from, int64_t to) {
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
  return AgreementSpan{low, high};
}

// Where a walk through a capture's changes got to: the shift it holds from
// frame on, checked there.
struct WalkEnd {
  int64_t frame;
  int64_t shift;
  bool held;  // the old shift agreed all the way to the end of the walk
};

// Follows capture k from vote frame from, where it agrees at shift before
// with the captures of steady, towards to, recording each change on the
// way: the end of the old shift is bisected to a window, the shift after it
// searched just past the frames any change can lack, and the change placed
// to the frame between the two shifts. With known, the capture agrees at
// shift after at to (searched there), and the walk ends once it reaches it;
// without, it ends where a search fails or the old shift holds up to to
// (damage at to, not a change).
WalkEnd WalkChanges(MapRun& run, int32_t k, uint32_t steady, int64_t from, int64_t to, int64_t before, bool known,
                    int64_t after) {
  for (int32_t step = 0; step < MAX_CHANGES_BETWEEN && !(known && before == after); ++step) {
    const AgreementSpan span = Bisect(run, k, before, steady, from, to);
    if (!known && span.high >= to) return WalkEnd{to, before, step == 0};
    // Past every frame the change can lie at.
    const int64_t past = span.high + run.windowFrames;
    int64_t next = after;
    bool last = false;
    if (known) {
      // Early: the frames it lacks have no vote, the new shift holds after them.
      const int64_t resumes = past + (after < before ? before - after : 0);
      last = resumes >= to || AgreesAt(run, k, after, steady, resumes);
    }
    // Another change may follow before to: the shift right after this one.
    const int64_t probe = past + SHIFT_SEARCH_FRAMES + run.windowFrames;
    if (!last) {
      int32_t delta = 0;
      if (probe < to && SearchShift(run, k, before, steady, probe, &delta) == SEARCH_SHIFTED) {
        next = before + delta;
      } else if (known) {
        last = true;
      } else {
        break;
      }
    }
    // From before the window the old shift was last seen agreeing in, by
    // the room that equally good places are looked for in.
    const int64_t scanFrom = span.low - TIE_ROOM_FRAMES > from ? span.low - TIE_ROOM_FRAMES : from;
    RecordChange(run, k, PlaceBetween(run, k, before, next, steady, scanFrom, past), before, next);
    if (last) return WalkEnd{to, after, false};
    before = next;
    from = probe;
  }
  return WalkEnd{from, before, false};
}

// The vote frame of checkpoint index.
int64_t PointAt(const MapRun& run, int64_t index) {
  return index < run.regularPoints ? index * CHECKPOINT_SPACING_FRAMES : run.lastPoint;
}

// Capture k holds shift after at vote frame at: the changes from where it
// was last in step placed (against the captures of steady), or, never in
// step before, its shift from the start.
void MoveToShift(MapRun& run, int32_t k, uint32_t steady, int64_t at, int64_t after) {
  if (run.everInStep[k]) {
    WalkChanges(run, k, steady, run.lastInStep[k], at, run.shift[k], true, after);
  } else {
    run.maps[k].startShift = static_cast<int32_t>(after);
  }
  run.shift[k] = after;
}

// What the windows at one vote frame showed.
struct PointVerdict {
  uint32_t judged;  // captures whose window holds signal of its own
  uint32_t group;   // the captures in step there; 0: none
};

// The captures in step at vote frame at: of the captures whose windows hold
// signal (a silent window, digital silence, agrees at every shift and says
// nothing), the largest group whose windows agree, when it has two or more
// and no other is as large. windows[k] is null where capture k holds no
// whole window.
PointVerdict GroupInStep(const MapRun& run, uint8_t* const* windows) {
  PointVerdict verdict{0, 0};
  int32_t words = 0;  // the words with signal of the first window judged
  for (int32_t k = 0; k < run.sourceCount; ++k) {
    if (windows[k] == nullptr) continue;
    uint16_t* into = verdict.judged == 0 ? PointWords : CountWords;
    const int32_t own = SignalWords(windows[k], run.windowBytes, run.frameBytes, into);
    if (own < CHECKPOINT_MIN_SIGNAL_WORDS) continue;
    if (verdict.judged == 0) words = own;
    verdict.judged |= 1u << k;
  }
  if (std::popcount(verdict.judged) < 2) return verdict;
  int32_t leaders[MAX_SOURCES];
  uint32_t members[MAX_SOURCES];
  int32_t groups = 0;
  for (uint32_t bits = verdict.judged; bits != 0; bits &= bits - 1) {
    const int32_t k = std::countr_zero(bits);
    int32_t g = 0;
    while (g < groups && !WindowsAgree(run, windows[leaders[g]], windows[k], PointWords, words)) ++g;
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
  if (largest >= 0 && !tied) verdict.group = members[largest];
  return verdict;
}

// The captures of group to judge a changed capture by from vote frame from
// on: those without a change of their own since then (where one changed,
// its frames at the change would be taken for the other's), or all of them
// where each changed.
uint32_t SteadySince(const MapRun& run, uint32_t group, int64_t from) {
  uint32_t steady = 0;
  for (uint32_t bits = group; bits != 0; bits &= bits - 1) {
    const int32_t j = std::countr_zero(bits);
    const ShiftMap& map = run.maps[j];
    if (map.changeCount == 0) {
      steady |= 1u << j;
      continue;
    }
    const ShiftChange& last = map.changes[map.changeCount - 1];
    if (last.frame + (last.deltaFrames < 0 ? -static_cast<int64_t>(last.deltaFrames) : 0) < from) steady |= 1u << j;
  }
  return steady != 0 ? steady : group;
}

// Brings every capture outside the group in step at vote frame at up to
// date: a capture that changed gets its new shift and its changes placed.
// A capture whose window there is silent is left as it is. regular: at is a
// checkpoint (a search that fails there backs off), not a point halving
// judges.
void ApplyGroup(MapRun& run, const PointVerdict& verdict, int64_t at, bool regular, uint8_t* const* windows) {
  const uint32_t group = verdict.group;
  for (int32_t k = 0; k < run.sourceCount; ++k) {
    bool inStep = ((group >> k) & 1u) != 0;
    bool held = windows[k] != nullptr;
    if (held && !inStep && ((verdict.judged >> k) & 1u) == 0) continue;
    const uint32_t steady = inStep ? 0 : SteadySince(run, group, run.lastInStep[k]);
    // A capture out of step is searched at its shift here; where that
    // fails (changes between the checkpoints add up to more than the
    // search room) it is followed change by change from where it was last
    // in step, and searched again from the shift it has then. A capture
    // without a window here at its shift (its samples end before, at that
    // shift) is followed up to the last window it holds.
    for (int32_t attempt = 0; attempt < MAX_CHANGES_BETWEEN && !inStep && at >= run.nextSearch[k]; ++attempt) {
      int32_t delta = 0;
      const SearchOutcome outcome = held ? SearchShift(run, k, run.shift[k], steady, at, &delta) : SEARCH_FAILED;
      if (outcome == SEARCH_IN_PLACE) inStep = true;
      if (outcome == SEARCH_SHIFTED) {
        MoveToShift(run, k, steady, at, run.shift[k] + delta);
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
        if (regular && held) {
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
// since the last one judged, at two points in a row: two captures of a few
// changed within a window of each other, and no point lies between. Of the
// pairs of captures that a search shows shifted against each other, the one
// with the smallest shift is taken as agreeing, and of the two the capture
// that parts first from a third one (at its shift as it stood) is taken as
// the one that changed. True when one was moved so.
bool RecoverGroup(MapRun& run, int64_t at, uint8_t* const* windows) {
  int32_t mover = -1;
  int32_t steady = -1;
  int32_t best = 0;
  for (int32_t k = 0; k < run.sourceCount; ++k) {
    for (int32_t j = k + 1; j < run.sourceCount && windows[k] != nullptr; ++j) {
      int32_t delta = 0;
      if (windows[j] == nullptr || SearchShift(run, k, run.shift[k], 1u << j, at, &delta) != SEARCH_SHIFTED) {
        continue;
      }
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
  if (third < run.sourceCount && run.lastJudged >= 0) {
    const AgreementSpan ofSteady = Bisect(run, steady, run.shift[steady], 1u << third, run.lastJudged, at);
    const AgreementSpan ofMover = Bisect(run, mover, run.shift[mover], 1u << third, run.lastJudged, at);
    if (PlaceEnd(run, steady, run.shift[steady], 1u << third, ofSteady.low, ofSteady.high + run.windowFrames) <
        PlaceEnd(run, mover, run.shift[mover], 1u << third, ofMover.low, ofMover.high + run.windowFrames)) {
      const int32_t swap = mover;
      mover = steady;
      steady = swap;
      best = -best;
    }
  }
  MoveToShift(run, mover, 1u << steady, at, run.shift[mover] + best);
  return true;
}

// What a checkpoint showed, before any halving.
enum PointOutcome : int32_t {
  POINT_IN_STEP = 0,   // a group was in step
  POINT_SPLIT = 1,     // windows with signal, but no group in step
  POINT_UNJUDGED = 2,  // fewer than two windows with signal
};

// Judges vote frame at (a checkpoint when regular); where no group is in
// step and the stretch since the last point judged is long enough, its
// middle first and then at again. Only with
// mayRecover (the checkpoint before was split too, or none follows) is a
// group made where none is (RecoverGroup): a point that damage splits is
// followed by one that shows the group again, one where captures changed
// within a window of each other is not.
PointOutcome JudgePoint(MapRun& run, int64_t at, bool regular, int32_t depth, bool mayRecover) {
  uint8_t* windows[MAX_SOURCES];
  for (int32_t k = 0; k < run.sourceCount; ++k) {
    windows[k] = ReadWindow(run, k, run.shift[k], at, PointWindows[k]) ? PointWindows[k] : nullptr;
  }
  const PointVerdict verdict = GroupInStep(run, windows);
  for (uint32_t bits = verdict.judged; bits != 0; bits &= bits - 1) run.maps[std::countr_zero(bits)].judged = true;
  if (verdict.group != 0) {
    ApplyGroup(run, verdict, at, regular, windows);
    return POINT_IN_STEP;
  }
  const PointOutcome outcome = std::popcount(verdict.judged) < 2 ? POINT_UNJUDGED : POINT_SPLIT;
  if (run.lastJudged < 0 || depth >= MAX_HALVINGS) return outcome;
  if (at - run.lastJudged > 2 * run.windowFrames) {
    const int64_t judged = run.lastJudged;
    JudgePoint(run, run.lastJudged + (at - run.lastJudged) / 2, false, depth + 1, mayRecover);
    if (run.lastJudged == judged && !(mayRecover && RecoverGroup(run, at, windows))) return outcome;
  } else if (!(mayRecover && RecoverGroup(run, at, windows))) {
    return outcome;
  }
  // Judged again: in step there now, once the changes before it are known.
  JudgePoint(run, at, false, depth + 1, mayRecover);
  return run.lastJudged == at ? POINT_IN_STEP : outcome;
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

// The frames beyond a checkpoint that judging it may read: its search
// room, the search window and a window, on both sides of the shift, and as
// much again for the shifts its changes reach.
int64_t ReadMargin(const MapRun& run) {
  return 3 * SHIFT_SEARCH_FRAMES + (CHANGE_SEARCH_BYTES + CHECKPOINT_BYTES) / run.frameBytes;
}

// Asks for what judging vote frame at may read of every capture, where a
// caller reads ahead.
void AskFor(const MapRun& run, int64_t at) {
  if (run.reads == nullptr) return;
  for (int32_t k = 0; k < run.sourceCount; ++k) {
    int64_t frame = at + run.shift[k] + ReadMargin(run);
    if (frame > run.heldFrames[k]) frame = run.heldFrames[k];
    if (frame <= 0) continue;
    run.reads->through(k, run.layouts[k].dataStart + frame * run.frameBytes, run.reads->context);
  }
}

MapRun TheRun;

}  // namespace

void BeginShiftMaps(PlatformFile* const* sources, int32_t sourceCount, const WavLayout* layouts,
                    const int32_t* startShifts, ShiftMap* maps, const ReadAheadRequest* reads) {
  MapRun& run = TheRun;
  run.finished = true;
  for (int32_t k = 0; k < sourceCount; ++k) {
    maps[k].checked = false;
    maps[k].judged = false;
    maps[k].startShift = startShifts[k];
    maps[k].changeCount = 0;
    maps[k].full = false;
    maps[k].fullFrame = 0;
  }
  const int32_t frameBytes = FrameBytesOf(layouts[0]);
  if (sourceCount < MIN_SOURCES || sourceCount > MAX_SOURCES || frameBytes > SHIFT_MAX_FRAME_BYTES) return;
  run.sources = sources;
  run.sourceCount = sourceCount;
  run.layouts = layouts;
  run.frameBytes = frameBytes;
  run.windowBytes = CHECKPOINT_BYTES - CHECKPOINT_BYTES % frameBytes;
  run.windowFrames = run.windowBytes / frameBytes;
  run.maps = maps;
  run.reads = reads;
  run.lastJudged = -1;
  run.splitBefore = false;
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
  run.lastPoint = run.heldFrames[0] - CHANGE_SEARCH_BYTES / frameBytes - run.windowFrames - startShifts[0];
  const bool withLast = run.lastPoint > (run.regularPoints - 1) * CHECKPOINT_SPACING_FRAMES + run.windowFrames;
  run.checkpoints = run.regularPoints + (withLast ? 1 : 0);
  run.nextPoint = 0;
  run.finished = false;
}

void SetShiftMapReads(const ReadAheadRequest* reads) { TheRun.reads = reads; }

bool AdvanceShiftMaps(int64_t throughFrame) {
  MapRun& run = TheRun;
  while (!run.finished && run.nextPoint < run.checkpoints) {
    const int64_t at = PointAt(run, run.nextPoint);
    if (at > throughFrame) return false;
    AskFor(run, at);
    const bool lastOne = run.nextPoint == run.checkpoints - 1;
    const PointOutcome outcome = JudgePoint(run, at, true, 0, run.splitBefore || lastOne);
    if (outcome != POINT_UNJUDGED) run.splitBefore = outcome == POINT_SPLIT;
    ++run.nextPoint;
  }
  if (run.finished) return true;
  // Where the second longest capture (a group needs two) ends much later,
  // once more there.
  const int64_t last = SecondLongestEnd(run) - CHANGE_SEARCH_BYTES / run.frameBytes - run.windowFrames;
  if (last > throughFrame) return false;
  if (run.lastJudged >= 0 && last > run.lastJudged + CHECKPOINT_SPACING_FRAMES / 8) {
    AskFor(run, last);
    JudgePoint(run, last, false, 0, true);
  }
  run.finished = true;
  return true;
}

bool ShiftMapsFinished() { return TheRun.finished; }

void StartAlignment(PlatformFile* const* sources, int32_t sourceCount, const WavLayout* layouts, ShiftMap* maps,
                    const ReadAheadRequest* reads, int64_t firstFrames) {
  int32_t startShifts[MAX_SOURCES] = {};
  BeginShiftMaps(sources, sourceCount, layouts, startShifts, maps, reads);
  const int64_t stretch = firstFrames > CHECKPOINT_SPACING_FRAMES ? firstFrames : CHECKPOINT_SPACING_FRAMES;
  int64_t judged = stretch;
  bool anyJudged = false;
  while (!AdvanceShiftMaps(judged)) {
    for (int32_t k = 0; k < sourceCount; ++k) anyJudged = anyJudged || maps[k].judged;
    if (anyJudged) break;
    judged += stretch;
  }
  bool unmatched = false;
  for (int32_t k = 0; k < sourceCount; ++k) unmatched = unmatched || (maps[k].judged && !maps[k].checked);
  if (unmatched) {
    ShiftResult shifts[MAX_SOURCES];
    CheckCaptureShifts(sources, sourceCount, layouts, shifts, judged);
    // Capture a is found only when it is the one shifted against all the others.
    bool found = false;
    for (int32_t k = 0; k < sourceCount; ++k) {
      startShifts[k] = shifts[k].found ? shifts[k].shiftFrames : 0;
      found = found || shifts[k].found;
    }
    if (found) {
      BeginShiftMaps(sources, sourceCount, layouts, startShifts, maps, reads);
      AdvanceShiftMaps(judged);
    }
  }
  SetShiftMapReads(nullptr);
}

void FindShiftMaps(PlatformFile* const* sources, int32_t sourceCount, const WavLayout* layouts,
                   const int32_t* startShifts, ShiftMap* maps) {
  BeginShiftMaps(sources, sourceCount, layouts, startShifts, maps, nullptr);
  AdvanceShiftMaps(INT64_MAX);
}

int32_t ShiftMapSegments(const ShiftMap& map, int32_t frameBytes, SourceSegment* segments, bool fromStart) {
  int32_t count = 0;
  if (fromStart) segments[count++] = SourceSegment{0, static_cast<int64_t>(map.startShift) * frameBytes, 1};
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
