#include "verify/repair.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "verify/copy_crc.h"

namespace {

// The kept words, one record each: the word's index (three 16-bit parts),
// the voting sources (two), the outcome, then every source's value (the
// outcome where it does not vote).
constexpr int64_t KEEP_CAPACITY = REPAIR_KEEP_BYTES / 2;
uint16_t Keep[KEEP_CAPACITY];
int32_t KeepSources;
int32_t KeepStride;
int64_t KeepRecords;
bool KeepOverflow;

int64_t RecordWord(int64_t r) {
  const uint16_t* at = Keep + r * KeepStride;
  return static_cast<int64_t>(at[0]) | static_cast<int64_t>(at[1]) << 16 | static_cast<int64_t>(at[2]) << 32;
}
uint32_t RecordVoting(int64_t r) {
  const uint16_t* at = Keep + r * KeepStride;
  return static_cast<uint32_t>(at[3]) | static_cast<uint32_t>(at[4]) << 16;
}
uint16_t RecordOutcome(int64_t r) { return Keep[r * KeepStride + 5]; }
uint16_t RecordValue(int64_t r, int32_t k) { return Keep[r * KeepStride + 6 + k]; }

// What the search builds: the units of a step, their options' values (one
// per record of the unit) and what each option changes.
struct Unit {
  int64_t firstRecord;
  int32_t recordCount;
  int32_t optionCount;
  int64_t valuesAt;   // option j's values at OptionValues[valuesAt + j * recordCount]
  int32_t optionsAt;  // option j at Options[optionsAt + j]
};

struct Option {
  uint32_t crc;  // XOR to the CRC-32
  uint32_t v1;   // added to AccurateRip v1
  uint32_t v2;
  uint32_t captures;  // the captures whose values these are
};

constexpr int32_t UNIT_CAPACITY = 1 << 16;
constexpr int64_t OPTION_VALUE_CAPACITY = int64_t{1} << 21;
constexpr int32_t OPTION_CAPACITY = 1 << 17;
Unit Units[UNIT_CAPACITY];
uint16_t OptionValues[OPTION_VALUE_CAPACITY];
Option Options[OPTION_CAPACITY];

// A stretch of kept words: a burst of disagreement.
struct Burst {
  int64_t firstRecord;
  int32_t recordCount;
  bool undecided;  // somewhere no two agreed, or only a pair
  int32_t margin;  // the smallest lead of the winning group over the next
};
constexpr int32_t BURST_CAPACITY = 1 << 16;
Burst Bursts[BURST_CAPACITY];

// A change per kept record at most: a record takes 6 + 3 or more entries.
constexpr int64_t CHANGE_CAPACITY = KEEP_CAPACITY / (6 + MIN_SOURCES);
uint64_t Changes[CHANGE_CAPACITY];
int64_t ChangeCount;

// A step of the search: its units so far and how much of the option tables
// they fill.
struct Step {
  const RepairTrack* track;
  int32_t unitCount;
  int64_t valuesUsed;
  int32_t optionsUsed;
  bool full;  // a table did not hold the step
};

// The search's view of the track: its frame count and counted frames.
struct Frames {
  int64_t total;
  int64_t firstCounted;
  int64_t lastCounted;
  bool ar;
};

Frames FramesOf(const RepairTrack& track) {
  static ChecksumStream stream;
  const bool ar = track.position != TRACK_NOT_CD;
  StartChecksums(&stream, track.sampleBytes / 4, ar ? track.position : TRACK_NOT_CD);
  return Frames{track.sampleBytes / 4, stream.firstCounted, stream.lastCounted, ar && stream.accurateRip};
}

uint32_t Fold(uint32_t frame, uint64_t index) {
  const uint64_t product = static_cast<uint64_t>(frame) * (index & 0xFFFFFFFFu);
  return static_cast<uint32_t>(product) + static_cast<uint32_t>(product >> 32);
}

// One frame as an option changes it: for each of its words that a record
// holds, the vote's value and the option's (a CD frame: the left word low).
struct FrameChange {
  int64_t frame;
  uint16_t before[2];
  uint16_t after[2];
  bool has[2];
};

// Adds what an option's values change at one frame to option.
void AddFrame(const Frames& frames, int64_t sampleBytes, const FrameChange& change, uint32_t other[2], Option& option) {
  uint16_t before[2];
  uint16_t after[2];
  for (int32_t c = 0; c < 2; ++c) {
    before[c] = change.has[c] ? change.before[c] : static_cast<uint16_t>(other[c]);
    after[c] = change.has[c] ? change.after[c] : before[c];
    const int64_t word = 2 * change.frame + c;
    if (change.has[c] && before[c] != after[c] && 2 * word + 2 <= sampleBytes) {
      option.crc ^= CopyCrc32WordChange(static_cast<uint16_t>(before[c] ^ after[c]), sampleBytes - 2 * word - 2);
    }
  }
  const int64_t index = change.frame + 1;
  if (!frames.ar || index < frames.firstCounted || index > frames.lastCounted) return;
  const uint32_t oldFrame = before[0] | static_cast<uint32_t>(before[1]) << 16;
  const uint32_t newFrame = after[0] | static_cast<uint32_t>(after[1]) << 16;
  option.v1 += static_cast<uint32_t>(index) * (newFrame - oldFrame);
  option.v2 += Fold(newFrame, static_cast<uint64_t>(index)) - Fold(oldFrame, static_cast<uint64_t>(index));
}

// The word of a frame beside a kept one that no record holds: every
// capture agreed there, so it is the merged track's, read by the caller.
bool (*ReadMergedWord)(int64_t word, uint16_t* value, void* context);
void* ReadContext;

// The deltas of option values[0, n) of the records [first, first + n).
Option OptionOf(const Frames& frames, const RepairTrack& track, int64_t first, int32_t n, const uint16_t* values,
                bool* ok) {
  Option option{0, 0, 0, 0};
  int32_t i = 0;
  while (i < n) {
    const int64_t word = RecordWord(first + i);
    FrameChange change{};
    change.frame = word / 2;
    int32_t j = i;
    while (j < n && RecordWord(first + j) / 2 == change.frame) {
      const int32_t c = static_cast<int32_t>(RecordWord(first + j) % 2);
      change.has[c] = true;
      change.before[c] = RecordOutcome(first + j);
      change.after[c] = values[j];
      ++j;
    }
    uint32_t other[2] = {0, 0};
    for (int32_t c = 0; c < 2; ++c) {
      uint16_t value = 0;
      if (!change.has[c] && frames.ar) {
        if (ReadMergedWord == nullptr || !ReadMergedWord(2 * change.frame + c, &value, ReadContext)) *ok = false;
      }
      other[c] = value;
    }
    AddFrame(frames, track.sampleBytes, change, other, option);
    i = j;
  }
  return option;
}

// Adds a unit of records [first, first + n) whose options are given by
// fill(j, values) for j < optionCount (false: no such option). Identical
// options are kept once; option 0 must be the outcome. False when a table
// is full.
template <typename Fill>
bool AddUnit(Step& step, const Frames& frames, int64_t first, int32_t n, int32_t optionCount, Fill fill) {
  if (step.unitCount >= UNIT_CAPACITY) return false;
  Unit& unit = Units[step.unitCount];
  unit.firstRecord = first;
  unit.recordCount = n;
  unit.optionCount = 0;
  unit.valuesAt = step.valuesUsed;
  unit.optionsAt = step.optionsUsed;
  for (int32_t j = 0; j < optionCount; ++j) {
    if (step.valuesUsed + (unit.optionCount + 1) * static_cast<int64_t>(n) > OPTION_VALUE_CAPACITY ||
        step.optionsUsed + unit.optionCount + 1 > OPTION_CAPACITY) {
      return false;
    }
    uint16_t* values = OptionValues + unit.valuesAt + static_cast<int64_t>(unit.optionCount) * n;
    uint32_t captures = 0;
    if (!fill(j, values, &captures)) continue;
    int32_t same = -1;
    for (int32_t o = 0; o < unit.optionCount && same < 0; ++o) {
      const uint16_t* other = OptionValues + unit.valuesAt + static_cast<int64_t>(o) * n;
      if (std::equal(values, values + n, other)) same = o;
    }
    if (same >= 0) {
      Options[unit.optionsAt + same].captures |= captures;
      continue;
    }
    bool ok = true;
    Option option = OptionOf(frames, *step.track, first, n, values, &ok);
    if (!ok) return false;
    option.captures = captures;
    Options[unit.optionsAt + unit.optionCount++] = option;
  }
  step.valuesUsed += static_cast<int64_t>(unit.optionCount) * n;
  step.optionsUsed += unit.optionCount;
  if (unit.optionCount > 1) ++step.unitCount;
  return true;
}

// A unit of records taken whole from one capture (or from the outcome).
bool AddWholeUnit(Step& step, const Frames& frames, int64_t first, int32_t n, uint32_t captures) {
  const int32_t sources = KeepSources;
  return AddUnit(step, frames, first, n, 1 + sources, [&](int32_t j, uint16_t* values, uint32_t* holders) {
    if (j > 0 && ((captures >> (j - 1)) & 1u) == 0) return false;
    for (int32_t i = 0; i < n; ++i) {
      const int64_t r = first + i;
      const bool votes = j > 0 && ((RecordVoting(r) >> (j - 1)) & 1u) != 0;
      values[i] = votes ? RecordValue(r, j - 1) : RecordOutcome(r);
    }
    *holders = j > 0 ? 1u << (j - 1) : 0;
    return true;
  });
}

// Units of one frame each over records [first, first + n): every
// combination of the values held at its words.
bool AddFrameUnits(Step& step, const Frames& frames, int64_t first, int32_t n) {
  int32_t i = 0;
  while (i < n) {
    const int64_t frame = RecordWord(first + i) / 2;
    const int32_t count = i + 1 < n && RecordWord(first + i + 1) / 2 == frame ? 2 : 1;
    // The distinct values of each word, the outcome first.
    uint16_t distinct[2][MAX_SOURCES + 1];
    uint32_t holders[2][MAX_SOURCES + 1];
    int32_t sizes[2] = {0, 0};
    for (int32_t w = 0; w < count; ++w) {
      const int64_t r = first + i + w;
      distinct[w][sizes[w]] = RecordOutcome(r);
      holders[w][sizes[w]++] = 0;
      for (int32_t k = 0; k < KeepSources; ++k) {
        if (((RecordVoting(r) >> k) & 1u) == 0) continue;
        const uint16_t value = RecordValue(r, k);
        int32_t d = 0;
        while (d < sizes[w] && distinct[w][d] != value) ++d;
        if (d == sizes[w]) {
          distinct[w][sizes[w]] = value;
          holders[w][sizes[w]++] = 0;
        }
        holders[w][d] |= 1u << k;
      }
    }
    const int32_t total = count == 2 ? sizes[0] * sizes[1] : sizes[0];
    if (!AddUnit(step, frames, first + i, count, total, [&](int32_t j, uint16_t* values, uint32_t* held) {
          const int32_t d0 = count == 2 ? j / sizes[1] : j;
          values[0] = distinct[0][d0];
          *held = holders[0][d0];
          if (count == 2) {
            values[1] = distinct[1][j % sizes[1]];
            *held &= holders[1][j % sizes[1]];
          }
          return true;
        })) {
      return false;
    }
    i += count;
  }
  return true;
}

double Log2Combinations(const Step& step) {
  double bits = 0;
  for (int32_t u = 0; u < step.unitCount; ++u) bits += std::log2(static_cast<double>(Units[u].optionCount));
  return bits;
}

// The bits of a check that changes at the words visit gives (visit(f)
// calls f(word) for each) can affect: as RepairCheckBits.
template <typename Visit>
int32_t BitsSeen(int32_t kind, const Frames& frames, Visit visit) {
  bool any = false;
  visit([&](int64_t) { any = true; });
  if (!any) return 0;
  if (kind == CHECK_CRC32) return 32;
  if (kind == CHECK_CRC32_NO_ZERO || !frames.ar) return 0;
  int32_t zeros = 32;    // v1: trailing zero bits every weight has
  uint64_t divisor = 0;  // v2: common divisor of the indices and 2^32 - 1
  constexpr uint64_t FOLD = 0xFFFFFFFFull;
  visit([&](int64_t word) {
    const int64_t index = word / 2 + 1;
    if (index < frames.firstCounted || index > frames.lastCounted) return;
    const uint32_t weight = static_cast<uint32_t>(index) << (word % 2 == 0 ? 0 : 16);
    const int32_t tz = weight == 0 ? 32 : std::countr_zero(weight);
    if (tz < zeros) zeros = tz;
    divisor = std::gcd(divisor == 0 ? FOLD : divisor, static_cast<uint64_t>(index) % FOLD);
  });
  if (kind == CHECK_AR_V1) return 32 - zeros;
  if (divisor == 0) return 0;
  return static_cast<int32_t>(std::floor(std::log2(static_cast<double>(FOLD / divisor))));
}

// The sets a step may accept a match of: those whose checksums see enough
// bits of its changes for its combinations.
struct Eligible {
  int32_t count;
  int32_t sets[REPAIR_MAX_SETS];
  bool hasCrc[REPAIR_MAX_SETS];
  bool hasBothAr[REPAIR_MAX_SETS];
};

Eligible EligibleSets(const Step& step, const Frames& frames) {
  const RepairTrack& track = *step.track;
  const auto openWords = [&](auto&& each) {
    for (int32_t u = 0; u < step.unitCount; ++u) {
      for (int32_t i = 0; i < Units[u].recordCount; ++i) each(RecordWord(Units[u].firstRecord + i));
    }
  };
  const double needed = Log2Combinations(step) + std::log2(static_cast<double>(track.setCount)) + 20.0;
  Eligible eligible{};
  for (int32_t s = 0; s < track.setCount; ++s) {
    const RepairSet& set = track.sets[s];
    int32_t bits = 0;
    bool crc = false;
    bool v1 = false;
    bool v2 = false;
    for (int32_t c = 0; c < set.checkCount; ++c) {
      const int32_t kind = set.checks[c].kind;
      if ((kind == CHECK_AR_V1 || kind == CHECK_AR_V2) && !track.sums.hasAccurateRip) continue;
      bits += BitsSeen(kind, frames, openWords);
      crc = crc || kind == CHECK_CRC32;
      v1 = v1 || kind == CHECK_AR_V1;
      v2 = v2 || kind == CHECK_AR_V2;
    }
    if (bits > 64) bits = 64;
    if (static_cast<double>(bits) <= needed) continue;
    eligible.sets[eligible.count] = s;
    eligible.hasCrc[eligible.count] = crc;
    eligible.hasBothAr[eligible.count] = v1 && v2;
    ++eligible.count;
  }
  return eligible;
}

// The sums a combination adds.
struct Sums {
  uint32_t crc;
  uint32_t v1;
  uint32_t v2;
};

bool Matches(const RepairTrack& track, const RepairSet& set, const Sums& sums) {
  for (int32_t c = 0; c < set.checkCount; ++c) {
    const RepairCheck& check = set.checks[c];
    switch (check.kind) {
      case CHECK_CRC32:
        if ((track.sums.crc32 ^ sums.crc) != check.value) return false;
        break;
      case CHECK_AR_V1:
        if (!track.sums.hasAccurateRip || track.sums.accurateRipV1 + sums.v1 != check.value) return false;
        break;
      case CHECK_AR_V2:
        if (!track.sums.hasAccurateRip || track.sums.accurateRipV2 + sums.v2 != check.value) return false;
        break;
      default:
        break;  // checked once the changes are made
    }
  }
  return true;
}

// What the search found in a step: none, one combination, or more.
struct Found {
  int32_t matches;
  int32_t set;
  int32_t chosen[UNIT_CAPACITY];
};
Found TheFound;

void NoteMatch(const Step& step, const int32_t* chosen, int32_t set) {
  Found& found = TheFound;
  if (found.matches > 0 && std::equal(chosen, chosen + step.unitCount, found.chosen)) return;
  if (++found.matches == 1) {
    found.set = set;
    std::copy(chosen, chosen + step.unitCount, found.chosen);
  }
}

void CheckLeaf(const Step& step, const Eligible& eligible, const int32_t* chosen, const Sums& sums) {
  for (int32_t e = 0; e < eligible.count; ++e) {
    if (Matches(*step.track, step.track->sets[eligible.sets[e]], sums)) NoteMatch(step, chosen, eligible.sets[e]);
  }
}

int32_t Chosen[UNIT_CAPACITY];

// Every combination of units [u, end), depth first.
void Enumerate(const Step& step, const Eligible& eligible, int32_t u, int32_t end, Sums sums,
               void (*leaf)(const Step&, const Eligible&, const int32_t*, const Sums&)) {
  if (TheFound.matches > 1) return;
  if (u == end) {
    leaf(step, eligible, Chosen, sums);
    return;
  }
  const Unit& unit = Units[u];
  for (int32_t j = 0; j < unit.optionCount; ++j) {
    const Option& option = Options[unit.optionsAt + j];
    Chosen[u] = j;
    Enumerate(step, eligible, u + 1, end, Sums{sums.crc ^ option.crc, sums.v1 + option.v1, sums.v2 + option.v2},
              leaf);
  }
  Chosen[u] = 0;
}

// The CRC as linear equations over GF(2): one variable per option other
// than a unit's option 0 (set: that option is chosen), at most
// GF2_VARIABLES of them; 32 equations. Its solutions are tried with the
// other checks, each unit holding at most one chosen option.
constexpr int32_t GF2_VARIABLES = 256;
constexpr int32_t GF2_WORDS = GF2_VARIABLES / 64;
constexpr int32_t GF2_FREE_LOG2 = 20;

struct Variable {
  int32_t unit;
  int32_t option;
};
Variable Variables[GF2_VARIABLES];

bool SolveCrc(const Step& step, const Eligible& eligible, int32_t e, bool* searched) {
  const RepairTrack& track = *step.track;
  const RepairSet& set = track.sets[eligible.sets[e]];
  uint32_t target = 0;
  for (int32_t c = 0; c < set.checkCount; ++c) {
    if (set.checks[c].kind == CHECK_CRC32) target = set.checks[c].value ^ track.sums.crc32;
  }
  int32_t n = 0;
  for (int32_t u = 0; u < step.unitCount; ++u) {
    for (int32_t j = 1; j < Units[u].optionCount; ++j) {
      if (n == GF2_VARIABLES) return false;
      Variables[n++] = Variable{u, j};
    }
  }
  // Rows: bit r of the CRC; each a set of variables and the target's bit.
  uint64_t rows[32][GF2_WORDS] = {};
  uint32_t rhs = target;
  for (int32_t v = 0; v < n; ++v) {
    const uint32_t column = Options[Units[Variables[v].unit].optionsAt + Variables[v].option].crc;
    for (int32_t r = 0; r < 32; ++r) {
      if ((column >> r) & 1u) rows[r][v / 64] |= uint64_t{1} << (v % 64);
    }
  }
  int32_t pivotOf[32];
  bool isPivot[GF2_VARIABLES] = {};
  int32_t rank = 0;
  auto bit = [&](int32_t r, int32_t v) { return (rows[r][v / 64] >> (v % 64)) & 1u; };
  for (int32_t v = 0; v < n && rank < 32; ++v) {
    int32_t r = rank;
    while (r < 32 && bit(r, v) == 0) ++r;
    if (r == 32) continue;
    std::swap(rows[r], rows[rank]);
    const uint32_t a = (rhs >> r) & 1u;
    const uint32_t b = (rhs >> rank) & 1u;
    rhs = (rhs & ~(1u << r) & ~(1u << rank)) | (a << rank) | (b << r);
    for (int32_t o = 0; o < 32; ++o) {
      if (o == rank || bit(o, v) == 0) continue;
      for (int32_t w = 0; w < GF2_WORDS; ++w) rows[o][w] ^= rows[rank][w];
      rhs ^= ((rhs >> rank) & 1u) << o;
    }
    pivotOf[rank] = v;
    isPivot[v] = true;
    ++rank;
  }
  for (int32_t r = rank; r < 32; ++r) {
    if ((rhs >> r) & 1u) {
      *searched = true;
      return true;  // no solution: nothing matches this set
    }
  }
  int32_t freeVars[GF2_VARIABLES];
  int32_t freeCount = 0;
  for (int32_t v = 0; v < n; ++v) {
    if (!isPivot[v]) freeVars[freeCount++] = v;
  }
  if (freeCount > GF2_FREE_LOG2) return false;
  *searched = true;
  const Eligible one{1, {eligible.sets[e]}, {true}, {eligible.hasBothAr[e]}};
  for (uint64_t assignment = 0; assignment < (uint64_t{1} << freeCount) && TheFound.matches <= 1; ++assignment) {
    bool x[GF2_VARIABLES] = {};
    for (int32_t f = 0; f < freeCount; ++f) x[freeVars[f]] = ((assignment >> f) & 1u) != 0;
    for (int32_t r = 0; r < rank; ++r) {
      uint32_t value = (rhs >> r) & 1u;
      for (int32_t f = 0; f < freeCount; ++f) {
        if (x[freeVars[f]] && bit(r, freeVars[f])) value ^= 1u;
      }
      x[pivotOf[r]] = value != 0;
    }
    bool valid = true;
    for (int32_t u = 0; u < step.unitCount; ++u) Chosen[u] = 0;
    Sums sums{0, 0, 0};
    for (int32_t v = 0; v < n && valid; ++v) {
      if (!x[v]) continue;
      const Variable& var = Variables[v];
      if (Chosen[var.unit] != 0) valid = false;
      Chosen[var.unit] = var.option;
      const Option& option = Options[Units[var.unit].optionsAt + var.option];
      sums = Sums{sums.crc ^ option.crc, sums.v1 + option.v1, sums.v2 + option.v2};
    }
    if (valid) CheckLeaf(step, one, Chosen, sums);
  }
  for (int32_t u = 0; u < step.unitCount; ++u) Chosen[u] = 0;
  return true;
}

// AccurateRip's two sums, meeting in the middle: every combination of the
// first units (at most 2^MITM_TABLE_LOG2 of them) in a table by its sums,
// looked up from every combination of the others.
constexpr int32_t MITM_TABLE_LOG2 = 19;
constexpr int32_t MITM_SLOTS = 1 << (MITM_TABLE_LOG2 + 1);
constexpr int32_t MITM_OTHERS_LOG2 = 24;
// A slot: its key (v2 << 32 | v1) and its combination + 1 (0: empty,
// UINT32_MAX: several), 12 MiB in all.
uint64_t TableKeys[MITM_SLOTS];
uint32_t TableIndices[MITM_SLOTS];
int32_t SplitUnit;
uint32_t NextIndex;
int32_t MitmEntry;

uint32_t SlotOf(uint64_t key) { return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - MITM_TABLE_LOG2 - 1)); }

void InsertLeaf(const Step&, const Eligible&, const int32_t*, const Sums& sums) {
  const uint64_t key = static_cast<uint64_t>(sums.v2) << 32 | sums.v1;
  const uint32_t index = ++NextIndex;
  for (uint32_t s = SlotOf(key);; s = (s + 1) & (MITM_SLOTS - 1)) {
    if (TableIndices[s] == 0) {
      TableKeys[s] = key;
      TableIndices[s] = index;
      return;
    }
    if (TableKeys[s] == key) {
      TableIndices[s] = UINT32_MAX;
      return;
    }
  }
}

// The first units' choice of combination index (from 1, in the order of
// Enumerate).
void ChooseIndex(uint32_t index) {
  uint32_t left = index - 1;
  for (int32_t u = SplitUnit - 1; u >= 0; --u) {
    Chosen[u] = static_cast<int32_t>(left % static_cast<uint32_t>(Units[u].optionCount));
    left /= static_cast<uint32_t>(Units[u].optionCount);
  }
}

void LookUpLeaf(const Step& step, const Eligible& eligible, const int32_t* chosen, const Sums& sums) {
  const RepairTrack& track = *step.track;
  const RepairSet& set = track.sets[eligible.sets[MitmEntry]];
  uint32_t v1 = 0;
  uint32_t v2 = 0;
  for (int32_t c = 0; c < set.checkCount; ++c) {
    if (set.checks[c].kind == CHECK_AR_V1) v1 = set.checks[c].value - track.sums.accurateRipV1 - sums.v1;
    if (set.checks[c].kind == CHECK_AR_V2) v2 = set.checks[c].value - track.sums.accurateRipV2 - sums.v2;
  }
  const uint64_t key = static_cast<uint64_t>(v2) << 32 | v1;
  for (uint32_t s = SlotOf(key); TableIndices[s] != 0; s = (s + 1) & (MITM_SLOTS - 1)) {
    if (TableKeys[s] != key) continue;
    if (TableIndices[s] == UINT32_MAX) {
      TheFound.matches = 2;  // two of the first units' combinations alike
      return;
    }
    static int32_t kept[UNIT_CAPACITY];
    std::copy(chosen + SplitUnit, chosen + step.unitCount, kept + SplitUnit);
    ChooseIndex(TableIndices[s]);
    std::copy(kept + SplitUnit, kept + step.unitCount, Chosen + SplitUnit);
    // The first units' combination with the others': all of its sums.
    Sums all{0, 0, 0};
    for (int32_t u = 0; u < step.unitCount; ++u) {
      const Option& option = Options[Units[u].optionsAt + Chosen[u]];
      all = Sums{all.crc ^ option.crc, all.v1 + option.v1, all.v2 + option.v2};
    }
    if (Matches(track, set, all)) NoteMatch(step, Chosen, eligible.sets[MitmEntry]);
    return;
  }
}

bool MeetInTheMiddle(const Step& step, const Eligible& eligible, int32_t e) {
  double first = 0;
  int32_t split = 0;
  while (split < step.unitCount && first + std::log2(static_cast<double>(Units[split].optionCount)) <= MITM_TABLE_LOG2) {
    first += std::log2(static_cast<double>(Units[split].optionCount));
    ++split;
  }
  double rest = 0;
  for (int32_t u = split; u < step.unitCount; ++u) rest += std::log2(static_cast<double>(Units[u].optionCount));
  if (rest > MITM_OTHERS_LOG2) return false;
  std::fill(TableIndices, TableIndices + MITM_SLOTS, 0u);
  SplitUnit = split;
  NextIndex = 0;
  Enumerate(step, eligible, 0, split, Sums{0, 0, 0}, InsertLeaf);
  MitmEntry = e;
  // The later units' own combinations, looked up against the table.
  Enumerate(step, eligible, split, step.unitCount, Sums{0, 0, 0}, LookUpLeaf);
  return true;
}

// Searches one step. False when it could not be searched (too many
// combinations for the sets, or for the ways of solving them).
bool SearchStep(const Step& step, const Frames& frames) {
  TheFound.matches = 0;
  if (step.full) return false;
  const Eligible eligible = EligibleSets(step, frames);
  if (eligible.count == 0) return false;
  if (Log2Combinations(step) <= REPAIR_ENUMERATE_LOG2) {
    Enumerate(step, eligible, 0, step.unitCount, Sums{0, 0, 0}, CheckLeaf);
    return true;
  }
  bool searched = false;
  for (int32_t e = 0; e < eligible.count && TheFound.matches <= 1; ++e) {
    if (eligible.hasCrc[e]) {
      bool solved = false;
      if (SolveCrc(step, eligible, e, &solved) && solved) searched = true;
    } else if (eligible.hasBothAr[e] && MeetInTheMiddle(step, eligible, e)) {
      searched = true;
    }
  }
  return searched;
}

// Groups the kept records into bursts.
int32_t FindBursts() {
  int32_t count = 0;
  int64_t r = 0;
  while (r < KeepRecords && count < BURST_CAPACITY) {
    Burst& burst = Bursts[count++];
    burst.firstRecord = r;
    burst.recordCount = 0;
    burst.undecided = false;
    burst.margin = MAX_SOURCES;
    int64_t last = RecordWord(r);
    while (r < KeepRecords && RecordWord(r) - last < REPAIR_BURST_GAP_WORDS) {
      last = RecordWord(r);
      // The groups of the voting values: the largest and the next.
      int32_t sizes[MAX_SOURCES] = {};
      uint16_t values[MAX_SOURCES];
      int32_t groups = 0;
      for (uint32_t bits = RecordVoting(r); bits != 0; bits &= bits - 1) {
        const uint16_t value = RecordValue(r, std::countr_zero(bits));
        int32_t g = 0;
        while (g < groups && values[g] != value) ++g;
        if (g == groups) values[groups++] = value;
        ++sizes[g];
      }
      std::sort(sizes, sizes + groups, [](int32_t a, int32_t b) { return a > b; });
      if (sizes[0] <= 2) burst.undecided = true;
      const int32_t margin = sizes[0] - (groups > 1 ? sizes[1] : 0);
      if (margin < burst.margin) burst.margin = margin;
      ++burst.recordCount;
      ++r;
    }
  }
  return r < KeepRecords ? -1 : count;
}

Step NewStep(const RepairTrack& track) { return Step{&track, 0, 0, 0, false}; }

int64_t StepRecords(const Step& step) {
  int64_t records = 0;
  for (int32_t u = 0; u < step.unitCount; ++u) records += Units[u].recordCount;
  return records;
}

// The changes of the combination found, ascending by word, and the
// stretches they make.
void TakeFound(const Step& step, RepairResult* result) {
  ChangeCount = 0;
  for (int32_t u = 0; u < step.unitCount; ++u) {
    const Unit& unit = Units[u];
    const int32_t j = TheFound.chosen[u];
    const uint16_t* values = OptionValues + unit.valuesAt + static_cast<int64_t>(j) * unit.recordCount;
    for (int32_t i = 0; i < unit.recordCount; ++i) {
      const int64_t r = unit.firstRecord + i;
      if (values[i] == RecordOutcome(r)) continue;
      Changes[ChangeCount++] = static_cast<uint64_t>(RecordWord(r)) << 16 | values[i];
    }
  }
  std::sort(Changes, Changes + ChangeCount);
  result->status = REPAIR_FOUND;
  result->set = TheFound.set;
  result->changedWords = ChangeCount;
  result->stretchCount = 0;
  result->stretchRows = 0;
  // The captures each change's value came from: those that held it there.
  for (int64_t c = 0, r = 0; c < ChangeCount; ++c) {
    const int64_t word = static_cast<int64_t>(Changes[c] >> 16);
    const uint16_t value = static_cast<uint16_t>(Changes[c] & 0xFFFF);
    while (r < KeepRecords && RecordWord(r) < word) ++r;
    uint32_t holders = 0;
    for (uint32_t bits = RecordVoting(r); bits != 0; bits &= bits - 1) {
      if (RecordValue(r, std::countr_zero(bits)) == value) holders |= 1u << std::countr_zero(bits);
    }
    const bool joins = result->stretchCount > 0 &&
                       word - result->stretches[(result->stretchCount - 1) % REPAIR_STRETCH_ROWS].lastWord <
                           REPAIR_BURST_GAP_WORDS;
    if (!joins) {
      if (result->stretchCount < REPAIR_STRETCH_ROWS) {
        result->stretches[result->stretchCount] = RepairStretch{word, word, 0, 0};
        ++result->stretchRows;
      }
      ++result->stretchCount;
    }
    if (result->stretchCount <= REPAIR_STRETCH_ROWS) {
      RepairStretch& stretch = result->stretches[result->stretchCount - 1];
      stretch.lastWord = word;
      ++stretch.words;
      stretch.captures |= holders;
    }
  }
}

// One step searched: true when it decided the search (a single match, or
// more than one: none is taken then).
bool Decided(const Step& step, RepairResult* result) {
  if (TheFound.matches == 1) {
    TakeFound(step, result);
    return true;
  }
  if (TheFound.matches > 1) result->status = REPAIR_AMBIGUOUS;
  return false;
}

int32_t MajorityOrder[BURST_CAPACITY];

}  // namespace

void StartRepairKeep(int32_t sourceCount) {
  KeepSources = sourceCount;
  KeepStride = 6 + sourceCount;
  KeepRecords = 0;
  KeepOverflow = false;
  ChangeCount = 0;
}

void KeepDisagreement(int64_t word, const int32_t* values, uint32_t voting, int32_t outcome, void*) {
  if ((KeepRecords + 1) * KeepStride > KEEP_CAPACITY || KeepRecords == CHANGE_CAPACITY) {
    KeepOverflow = true;
    return;
  }
  uint16_t* at = Keep + KeepRecords * KeepStride;
  // A source that ends inside the word holds no value of it.
  uint32_t whole = voting;
  for (uint32_t bits = voting; bits != 0; bits &= bits - 1) {
    if (values[std::countr_zero(bits)] < 0) whole &= ~(1u << std::countr_zero(bits));
  }
  if (outcome < 0) return;
  at[0] = static_cast<uint16_t>(word);
  at[1] = static_cast<uint16_t>(word >> 16);
  at[2] = static_cast<uint16_t>(word >> 32);
  at[3] = static_cast<uint16_t>(whole);
  at[4] = static_cast<uint16_t>(whole >> 16);
  at[5] = static_cast<uint16_t>(outcome);
  for (int32_t k = 0; k < KeepSources; ++k) {
    at[6 + k] = ((whole >> k) & 1u) != 0 ? static_cast<uint16_t>(values[k]) : static_cast<uint16_t>(outcome);
  }
  ++KeepRecords;
}

int64_t RepairKeptWords() { return KeepRecords; }
bool RepairKeepFull() { return KeepOverflow; }
int64_t RepairChangeCount() { return ChangeCount; }
const uint64_t* RepairChanges() { return Changes; }

int32_t RepairCheckBits(int32_t kind, const int64_t* words, int64_t count, int64_t totalFrames,
                        TrackPosition position) {
  RepairTrack track{};
  track.sampleBytes = 4 * totalFrames;
  track.position = position;
  return BitsSeen(kind, FramesOf(track), [&](auto&& each) {
    for (int64_t i = 0; i < count; ++i) each(words[i]);
  });
}

void SearchRepair(const RepairTrack& track, RepairResult* result) {
  result->status = REPAIR_NO_MATCH;
  result->openPositions = 0;
  result->changedWords = 0;
  result->stretchCount = 0;
  result->stretchRows = 0;
  ChangeCount = 0;
  ReadMergedWord = track.readWord;
  ReadContext = track.readContext;
  if (track.setCount == 0) {
    result->status = REPAIR_NO_REFERENCE;
    return;
  }
  const int32_t bursts = KeepOverflow ? -1 : FindBursts();
  if (bursts < 0) {
    result->status = REPAIR_TOO_MANY_DIFFERENCES;
    return;
  }
  const Frames frames = FramesOf(track);
  int64_t tooMany = -1;  // the open words of the first step that could not be searched
  auto decides = [&](const Step& step) {
    if (step.unitCount == 0) return false;
    if (!SearchStep(step, frames)) {
      if (tooMany < 0) tooMany = StepRecords(step);
      return false;
    }
    return Decided(step, result);
  };
  const uint32_t all = KeepSources >= 32 ? ~0u : (1u << KeepSources) - 1u;
  // A capture a reference confirms: its values everywhere.
  for (uint32_t bits = track.confirmedCaptures & all; bits != 0; bits &= bits - 1) {
    Step step = NewStep(track);
    step.full = !AddWholeUnit(step, frames, 0, static_cast<int32_t>(KeepRecords), 1u << std::countr_zero(bits));
    if (decides(step)) return;
  }
  // The undecided stretches, each taken whole from one capture.
  auto addUndecided = [&](Step& step) {
    for (int32_t b = 0; b < bursts; ++b) {
      if (Bursts[b].undecided && !AddWholeUnit(step, frames, Bursts[b].firstRecord, Bursts[b].recordCount, all)) {
        step.full = true;
      }
    }
  };
  Step whole = NewStep(track);
  addUndecided(whole);
  if (decides(whole)) return;
  // Their frames, each on its own.
  Step single = NewStep(track);
  for (int32_t b = 0; b < bursts; ++b) {
    if (Bursts[b].undecided && !AddFrameUnits(single, frames, Bursts[b].firstRecord, Bursts[b].recordCount)) {
      single.full = true;
    }
  }
  if (decides(single)) return;
  // The stretches a majority decided, smallest margin first, each whole.
  int32_t majority = 0;
  for (int32_t b = 0; b < bursts; ++b) {
    if (!Bursts[b].undecided) MajorityOrder[majority++] = b;
  }
  std::stable_sort(MajorityOrder, MajorityOrder + majority,
                   [](int32_t x, int32_t y) { return Bursts[x].margin < Bursts[y].margin; });
  for (int32_t m = 1; m <= majority; ++m) {
    Step step = NewStep(track);
    addUndecided(step);
    for (int32_t i = 0; i < m; ++i) {
      const Burst& burst = Bursts[MajorityOrder[i]];
      if (!AddWholeUnit(step, frames, burst.firstRecord, burst.recordCount, all)) step.full = true;
    }
    const int64_t before = tooMany;
    if (decides(step)) return;
    if (tooMany != before) break;  // larger steps cannot be searched either
  }
  if (result->status != REPAIR_AMBIGUOUS && tooMany >= 0) {
    result->status = REPAIR_TOO_MANY_OPEN;
    result->openPositions = tooMany;
  }
}
