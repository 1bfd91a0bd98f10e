// The vote works block by block through fixed buffers, and its result, the
// choice history included, is exactly that of voting every word on its own.
//
// In the usual block every source either holds all its words or has ended
// before it. The lowest source holding the block is the reference: it is read
// into its own buffer, every other source into one shared scratch buffer that
// stays in cache, and is compared with the reference at once; only the words
// where it differs are kept, in a short table. Those words are then voted one
// by one; everywhere else all voting sources agree and the reference's words
// are the outcome as they stand. A block where a source ends part way, or
// where the sources differ too much for the table, is voted over all sources'
// buffers instead.
#include "engine/merge.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/wav_layout.h"

namespace {

constexpr int32_t BLOCK_WORDS = 1 << 17;  // 256 KiB of samples per source and block
constexpr int32_t BLOCK_BYTES = 2 * BLOCK_WORDS;
constexpr int32_t UNIT_WORDS = 4;         // words compared at once as one 64-bit load
constexpr int32_t CHUNK_UNITS = 64;       // units whose differences are gathered together
constexpr int32_t DIFFERENCE_CAPACITY = 1 << 15;

// One block of each source. In a block voted over all sources, block 0 doubles
// as the output block: each word is overwritten with the chosen value once it
// has been voted. In a block voted against a reference, the reference's block
// is the output block in the same way.
alignas(64) uint8_t SourceBlocks[MAX_SOURCES][BLOCK_BYTES];
alignas(64) uint8_t ScratchBlock[BLOCK_BYTES];

// Words where a source differs from the reference, each as
// word << 24 | source << 16 | value, so that sorting orders them by word and
// then by source.
uint64_t Differences[DIFFERENCE_CAPACITY];

// Events gathered for the observer, handed over when the table is full and
// at the end of the file.
VoteEvent Events[VOTE_EVENT_CAPACITY];

// The counts while a file is voted: a file of up to 2^31 words can make any
// of them pass the 32-bit range, so they are kept wide and held at its end
// only when reported.
struct WideCounts {
  int64_t ngCount;
  int64_t poorCount;
  int64_t disagreeCounts[MAX_SOURCES];
};

struct VoteState {
  int32_t sourceCount;
  bool keepSourceCounts;
  int32_t previous;        // source chosen for the previous word
  int32_t beforePrevious;  // source chosen two words earlier
  WideCounts counts;
  const VoteObserver* observer;  // null: no events
  int32_t eventCount;            // in Events
  int64_t blockStart;            // file word of the current block's word 0
};

uint32_t AllSources(const VoteState& state) { return (1u << state.sourceCount) - 1u; }

void FlushEvents(VoteState& state) {
  if (state.eventCount > 0) state.observer->events(Events, state.eventCount, state.observer->context);
  state.eventCount = 0;
}

// Notes length words from the block's word on; a stretch that goes on the
// previous one with the same kind and captures extends it.
void Emit(VoteState& state, int64_t word, int64_t length, int32_t kind, uint32_t disagreeing) {
  if (state.observer == nullptr || length <= 0) return;
  const int64_t first = state.blockStart + word;
  if (state.eventCount > 0) {
    VoteEvent& last = Events[state.eventCount - 1];
    if (last.kind == kind && last.disagreeing == disagreeing && last.firstWord + last.wordCount == first) {
      last.wordCount += length;
      return;
    }
    if (state.eventCount == VOTE_EVENT_CAPACITY) FlushEvents(state);
  }
  Events[state.eventCount++] = VoteEvent{first, length, disagreeing, kind};
}

// The sources that cast no vote, as a mask.
uint32_t Absent(const VoteState& state, const bool* votes) {
  uint32_t absent = 0;
  for (int32_t k = 0; k < state.sourceCount; ++k) absent |= votes[k] ? 0u : 1u << k;
  return absent;
}

// The kind of words on which all memberCount voting members agree: a pair
// is Poor; otherwise only the absent sources disagree. -1 for a full
// agreement of every source.
int32_t AgreedKind(const VoteState& state, int32_t memberCount) {
  if (memberCount == 2) return VOTE_POOR;
  return memberCount < state.sourceCount ? VOTE_DISAGREE : -1;
}

// An agreed stretch's event, if it is one.
void EmitAgreed(VoteState& state, const bool* votes, int32_t memberCount, int64_t word, int64_t length) {
  if (state.observer == nullptr) return;
  const int32_t kind = AgreedKind(state, memberCount);
  if (kind >= 0) Emit(state, word, length, kind, Absent(state, votes));
}

int32_t Saturated(int64_t count) { return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count); }

MergeCounts Reported(const VoteState& state) {
  MergeCounts counts{};
  counts.ngCount = Saturated(state.counts.ngCount);
  counts.poorCount = Saturated(state.counts.poorCount);
  for (int32_t k = 0; k < MAX_SOURCES; ++k) {
    counts.disagreeCounts[k] = Saturated(state.counts.disagreeCounts[k]);
  }
  return counts;
}

int32_t LoadWord(const uint8_t* block, int32_t word) {
  return block[2 * word] | block[2 * word + 1] << 8;
}

void StoreWord(uint8_t* block, int32_t word, int32_t value) {
  block[2 * word] = static_cast<uint8_t>(value & 0xFF);
  block[2 * word + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

uint64_t LoadUnit(const uint8_t* block, int32_t word) {
  uint64_t unit;
  std::memcpy(&unit, block + 2 * word, sizeof unit);
  return unit;
}

void Choose(VoteState& state, int32_t chosen) {
  state.beforePrevious = state.previous;
  state.previous = chosen;
}

// The history after length (at least 1) words all taken from source.
void ChooseFor(VoteState& state, int32_t source, int64_t length) {
  Choose(state, source);
  if (length > 1) Choose(state, source);
}

// The counts of length words on which all members agree: a pair is Poor, and
// every ended source disagreed.
void AddAgreedCounts(VoteState& state, const bool* votes, int32_t memberCount, int64_t length) {
  if (memberCount == 2) state.counts.poorCount += length;
  if (state.keepSourceCounts && memberCount < state.sourceCount) {
    for (int32_t k = 0; k < state.sourceCount; ++k) {
      if (!votes[k]) state.counts.disagreeCounts[k] += length;
    }
  }
}

// length words from begin on which all members agree, first being the lowest
// of them.
void AgreedStretch(VoteState& state, const bool* votes, int32_t memberCount, int32_t first,
                   int32_t begin, int32_t length) {
  if (length <= 0) return;
  AddAgreedCounts(state, votes, memberCount, length);
  EmitAgreed(state, votes, memberCount, begin, length);
  ChooseFor(state, first, length);
}

// Votes the block's word: values[k] is source k's word, counted only where
// votes[k]. At least one source votes. Returns the value to write.
//
// A source's agreement is the size of its value's group less one, so the
// winner (the lowest source with the highest agreement) is the first source
// of the largest group, ties going to the group that starts first.
int32_t VoteWord(VoteState& state, const int32_t* values, const bool* votes, int32_t word) {
  const int32_t n = state.sourceCount;
  int32_t groupValue[MAX_SOURCES];
  int32_t groupSize[MAX_SOURCES];
  int32_t groupFirst[MAX_SOURCES];
  groupSize[0] = 1;  // for the compiler: the caller guarantees a voting source
  groupFirst[0] = 0;
  int32_t groups = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (!votes[k]) continue;
    int32_t g = 0;
    while (g < groups && groupValue[g] != values[k]) ++g;
    if (g == groups) {
      groupValue[g] = values[k];
      groupSize[g] = 0;
      groupFirst[g] = k;
      ++groups;
    }
    ++groupSize[g];
  }
  int32_t largest = 0;
  for (int32_t g = 1; g < groups; ++g) {
    if (groupSize[g] > groupSize[largest]) largest = g;
  }
  const int32_t best = groupSize[largest] - 1;
  const int32_t winner = groupFirst[largest];
  int32_t chosen = winner;
  if (best == 0) {
    ++state.counts.ngCount;
    if (state.keepSourceCounts) {
      for (int32_t k = 0; k < n; ++k) ++state.counts.disagreeCounts[k];
    }
    Emit(state, word, 1, VOTE_NG, AllSources(state));
    // No agreement: the source chosen two words earlier, if it still votes;
    // otherwise the lowest voting source.
    if (votes[state.beforePrevious]) chosen = state.beforePrevious;
  } else {
    if (best == 1) ++state.counts.poorCount;
    if (state.keepSourceCounts || state.observer != nullptr) {
      uint32_t disagreeing = 0;
      for (int32_t k = 0; k < n; ++k) {
        if (!votes[k] || values[k] != values[winner]) disagreeing |= 1u << k;
      }
      if (state.keepSourceCounts) {
        for (int32_t k = 0; k < n; ++k) state.counts.disagreeCounts[k] += (disagreeing >> k) & 1u;
      }
      if (best == 1 || disagreeing != 0) {
        Emit(state, word, 1, best == 1 ? VOTE_POOR : VOTE_DISAGREE, disagreeing);
      }
    }
  }
  Choose(state, chosen);
  return values[chosen];
}

// A stretch of words in which every source either holds each word whole
// (the members, ascending) or has ended.
struct Members {
  int32_t list[MAX_SOURCES];
  int32_t count;
  bool votes[MAX_SOURCES];
};

// Votes word among the members; most words are a full agreement, which needs
// no counting. Returns true when it was one (the caller adds up its effect).
bool VoteMemberWord(VoteState& state, const Members& members, int32_t word) {
  const int32_t first = members.list[0];
  const int32_t firstValue = LoadWord(SourceBlocks[first], word);
  bool all = true;
  for (int32_t m = 1; m < members.count; ++m) {
    if (LoadWord(SourceBlocks[members.list[m]], word) != firstValue) {
      all = false;
      break;
    }
  }
  if (all) {
    Choose(state, first);
    return true;
  }
  int32_t values[MAX_SOURCES] = {};
  for (int32_t m = 0; m < members.count; ++m) {
    const int32_t k = members.list[m];
    values[k] = LoadWord(SourceBlocks[k], word);
  }
  StoreWord(SourceBlocks[0], word, VoteWord(state, values, members.votes, word));
  return false;
}

// VoteMemberWord, adding a full agreement to *agreed and to the events.
void VoteMemberWordCounted(VoteState& state, const Members& members, int32_t word, int64_t* agreed) {
  if (!VoteMemberWord(state, members, word)) return;
  ++*agreed;
  EmitAgreed(state, members.votes, members.count, word, 1);
}

// Words [begin, end) with two or more members.
void VoteMemberStretch(VoteState& state, const Members& members, int32_t begin, int32_t end) {
  const int32_t first = members.list[0];
  const uint8_t* firstBlock = SourceBlocks[first];
  // Source 0 has ended here, so the lowest member's words are the outcome
  // wherever the members agree.
  if (first != 0) {
    std::memcpy(SourceBlocks[0] + 2 * begin, firstBlock + 2 * begin,
                static_cast<size_t>(2 * (end - begin)));
  }
  int64_t agreed = 0;
  int32_t word = begin;
  while (end - word >= UNIT_WORDS) {
    int32_t units = (end - word) / UNIT_WORDS;
    if (units > CHUNK_UNITS) units = CHUNK_UNITS;
    uint64_t differences[CHUNK_UNITS] = {};
    for (int32_t m = 1; m < members.count; ++m) {
      const uint8_t* block = SourceBlocks[members.list[m]];
      for (int32_t u = 0; u < units; ++u) {
        const int32_t at = word + u * UNIT_WORDS;
        differences[u] |= LoadUnit(block, at) ^ LoadUnit(firstBlock, at);
      }
    }
    for (int32_t u = 0; u < units; ++u) {
      const int32_t at = word + u * UNIT_WORDS;
      if (differences[u] == 0) {
        agreed += UNIT_WORDS;
        EmitAgreed(state, members.votes, members.count, at, UNIT_WORDS);
        ChooseFor(state, first, UNIT_WORDS);
        continue;
      }
      for (int32_t w = at; w < at + UNIT_WORDS; ++w) VoteMemberWordCounted(state, members, w, &agreed);
    }
    word += units * UNIT_WORDS;
  }
  for (; word < end; ++word) VoteMemberWordCounted(state, members, word, &agreed);

  AddAgreedCounts(state, members.votes, members.count, agreed);
}

// The counts and history of length words from begin with a single member:
// every word is NG, and the fallback can only ever pick that member.
void SingleMemberCounts(VoteState& state, int32_t member, int32_t begin, int32_t length) {
  state.counts.ngCount += length;
  if (state.keepSourceCounts) {
    for (int32_t k = 0; k < state.sourceCount; ++k) state.counts.disagreeCounts[k] += length;
  }
  Emit(state, begin, length, VOTE_NG, AllSources(state));
  ChooseFor(state, member, length);
}

// Words [begin, end) with a single member, written to block 0.
void SingleMemberStretch(VoteState& state, int32_t member, int32_t begin, int32_t end) {
  if (member != 0) {
    std::memcpy(SourceBlocks[0] + 2 * begin, SourceBlocks[member] + 2 * begin,
                static_cast<size_t>(2 * (end - begin)));
  }
  SingleMemberCounts(state, member, begin, end - begin);
}

// One word where some source ends between its two bytes: it votes low - 256.
void VoteCutWord(VoteState& state, const int32_t* available, int32_t word) {
  int32_t values[MAX_SOURCES];
  bool votes[MAX_SOURCES];
  for (int32_t k = 0; k < state.sourceCount; ++k) {
    const int32_t left = available[k] - 2 * word;
    votes[k] = left > 0;
    if (left >= 2) {
      values[k] = LoadWord(SourceBlocks[k], word);
    } else if (left == 1) {
      values[k] = SourceBlocks[k][2 * word] - 256;
    } else {
      values[k] = 0;
    }
  }
  StoreWord(SourceBlocks[0], word, VoteWord(state, values, votes, word));
}

// The points of a block at which some source's state changes: where its
// whole words end, and after a word it holds only the first byte of.
int32_t StretchBounds(const int32_t* available, int32_t sourceCount, int32_t words,
                      int32_t* bounds) {
  int32_t count = 0;
  auto add = [&](int32_t point) {
    if (point <= 0 || point >= words) return;
    for (int32_t i = 0; i < count; ++i) {
      if (bounds[i] == point) return;
    }
    int32_t at = count++;
    while (at > 0 && bounds[at - 1] > point) {
      bounds[at] = bounds[at - 1];
      --at;
    }
    bounds[at] = point;
  };
  for (int32_t k = 0; k < sourceCount; ++k) {
    add(available[k] / 2);
    if (available[k] % 2 != 0) add(available[k] / 2 + 1);
  }
  bounds[count++] = words;
  return count;
}

// Votes one block of words; returns how many words have an outcome (fewer
// than words only where no source is left to vote).
int32_t VoteBlock(VoteState& state, const int32_t* available, int32_t words) {
  int32_t bounds[2 * MAX_SOURCES + 1];
  const int32_t boundCount = StretchBounds(available, state.sourceCount, words, bounds);
  int32_t begin = 0;
  for (int32_t b = 0; b < boundCount; ++b) {
    const int32_t end = bounds[b];
    Members members;
    members.count = 0;
    bool cut = false;
    for (int32_t k = 0; k < state.sourceCount; ++k) {
      members.votes[k] = available[k] >= 2 * end;
      if (members.votes[k]) members.list[members.count++] = k;
      if (!members.votes[k] && available[k] > 2 * begin) cut = true;
    }
    if (cut) {
      VoteCutWord(state, available, begin);  // such a stretch is one word long
    } else if (members.count == 0) {
      return begin;
    } else if (members.count == 1) {
      SingleMemberStretch(state, members.list[0], begin, end);
    } else {
      VoteMemberStretch(state, members, begin, end);
    }
    begin = end;
  }
  return words;
}

// Adds word of source, whose value there differs from the reference's, to
// Differences from *count on. False when the table is full.
bool AddDifference(int32_t source, int32_t word, int32_t value, int32_t* count) {
  if (*count == DIFFERENCE_CAPACITY) return false;
  Differences[(*count)++] = static_cast<uint64_t>(word) << 24 |
                            static_cast<uint64_t>(source) << 16 | static_cast<uint64_t>(value);
  return true;
}

// Compares the block of source, in ScratchBlock, with the reference's block
// over words [0, words) and adds each word where it differs to Differences,
// from *count on. False when the table is full.
bool CollectDifferences(const uint8_t* reference, int32_t source, int32_t words, int32_t* count) {
  const uint8_t* block = ScratchBlock;
  int32_t word = 0;
#if defined(__SSE2__)
  // 32 words at a time; both blocks are 64-byte aligned. Each compare gives
  // two mask bits a word, set where the words are equal.
  for (; words - word >= 32; word += 32) {
    const auto* a = reinterpret_cast<const __m128i*>(block + 2 * word);
    const auto* b = reinterpret_cast<const __m128i*>(reference + 2 * word);
    const __m128i e0 = _mm_cmpeq_epi16(_mm_load_si128(a), _mm_load_si128(b));
    const __m128i e1 = _mm_cmpeq_epi16(_mm_load_si128(a + 1), _mm_load_si128(b + 1));
    const __m128i e2 = _mm_cmpeq_epi16(_mm_load_si128(a + 2), _mm_load_si128(b + 2));
    const __m128i e3 = _mm_cmpeq_epi16(_mm_load_si128(a + 3), _mm_load_si128(b + 3));
    const __m128i all = _mm_and_si128(_mm_and_si128(e0, e1), _mm_and_si128(e2, e3));
    if (_mm_movemask_epi8(all) == 0xFFFF) continue;
    const uint64_t same = static_cast<uint64_t>(_mm_movemask_epi8(e0)) |
                          static_cast<uint64_t>(_mm_movemask_epi8(e1)) << 16 |
                          static_cast<uint64_t>(_mm_movemask_epi8(e2)) << 32 |
                          static_cast<uint64_t>(_mm_movemask_epi8(e3)) << 48;
    for (uint64_t differ = ~same & 0x5555555555555555u; differ != 0; differ &= differ - 1) {
      const int32_t w = word + std::countr_zero(differ) / 2;
      if (!AddDifference(source, w, LoadWord(block, w), count)) return false;
    }
  }
#endif
  for (; word < words; ++word) {
    const int32_t value = LoadWord(block, word);
    if (value != LoadWord(reference, word) && !AddDifference(source, word, value, count)) return false;
  }
  return true;
}

// Votes a block whose members (votes) hold every word and whose other sources
// hold none, reference being the lowest member, from the differences that
// CollectDifferences found. The outcome goes into the reference's block.
void VoteAgainstReference(VoteState& state, const bool* votes, int32_t reference, int32_t words,
                          int32_t differenceCount) {
  int32_t memberCount = 0;
  for (int32_t k = 0; k < state.sourceCount; ++k) memberCount += votes[k];
  if (memberCount == 1) {
    SingleMemberCounts(state, reference, 0, words);
    return;
  }
  uint8_t* block = SourceBlocks[reference];
  std::sort(Differences, Differences + differenceCount);
  int32_t values[MAX_SOURCES] = {};
  int32_t next = 0;  // the first word not yet accounted for
  int32_t at = 0;
  while (at < differenceCount) {
    const auto word = static_cast<int32_t>(Differences[at] >> 24);
    AgreedStretch(state, votes, memberCount, reference, next, word - next);
    int32_t end = at;
    while (end < differenceCount && static_cast<int32_t>(Differences[end] >> 24) == word) ++end;
    const int32_t differing = end - at;
    if (memberCount - differing > differing) {
      // The sources that agree with the reference outnumber all others
      // together: the reference wins, and only the differing ones disagree.
      if (memberCount - differing == 2) ++state.counts.poorCount;
      if (state.keepSourceCounts) {
        if (memberCount < state.sourceCount) {
          for (int32_t k = 0; k < state.sourceCount; ++k) state.counts.disagreeCounts[k] += !votes[k];
        }
        for (int32_t i = at; i < end; ++i) ++state.counts.disagreeCounts[(Differences[i] >> 16) & 0xFF];
      }
      if (state.observer != nullptr) {
        uint32_t disagreeing = Absent(state, votes);
        for (int32_t i = at; i < end; ++i) disagreeing |= 1u << ((Differences[i] >> 16) & 0xFF);
        Emit(state, word, 1, memberCount - differing == 2 ? VOTE_POOR : VOTE_DISAGREE, disagreeing);
      }
      Choose(state, reference);
    } else {
      const int32_t referenceValue = LoadWord(block, word);
      for (int32_t k = 0; k < state.sourceCount; ++k) values[k] = referenceValue;
      for (int32_t i = at; i < end; ++i) {
        values[(Differences[i] >> 16) & 0xFF] = static_cast<int32_t>(Differences[i] & 0xFFFF);
      }
      StoreWord(block, word, VoteWord(state, values, votes, word));
    }
    at = end;
    next = word + 1;
  }
  AgreedStretch(state, votes, memberCount, reference, next, words - next);
}

// Reads the current block of sources [first, last) again, each into its own
// buffer, where it had been read whole into the scratch buffer.
void ReloadBlocks(PlatformFile* const* sources, const int64_t* positions, int32_t* available,
                  int32_t first, int32_t last, int32_t want) {
  for (int32_t k = first; k < last; ++k) {
    if (available[k] != want) continue;  // ended before this block
    available[k] = PlatformSeek(sources[k], positions[k])
                       ? PlatformRead(sources[k], SourceBlocks[k], want)
                       : 0;
  }
}

}  // namespace

MergeCounts MergeFileSet(PlatformFile* const* sources, int32_t sourceCount, PlatformFile* output,
                         int32_t noSourceCounts, const MergeProgress* progress) {
  return MergeFileSet(sources, sourceCount, output, noSourceCounts,
                      MergeOptions{progress, nullptr, nullptr});
}

MergeCounts MergeFileSet(PlatformFile* const* sources, int32_t sourceCount, PlatformFile* output,
                         int32_t noSourceCounts, const MergeOptions& options) {
  const MergeProgress* progress = options.progress;
  VoteState state{};
  state.sourceCount = sourceCount;
  state.keepSourceCounts = noSourceCounts == 0;
  if (options.observer != nullptr && options.observer->events != nullptr) state.observer = options.observer;
  if (sourceCount < 1 || sourceCount > MAX_SOURCES) return Reported(state);

  WavLayout layouts[MAX_SOURCES];
  for (int32_t k = 0; k < sourceCount; ++k) layouts[k] = FindSamples(sources[k]);

  // The output's header is every byte of source 0 before its samples.
  if (layouts[0].chunked) {
    PlatformSeek(sources[0], 0);
    int64_t left = layouts[0].dataStart;
    while (left > 0) {
      const int32_t want = left < BLOCK_BYTES ? static_cast<int32_t>(left) : BLOCK_BYTES;
      const int32_t got = PlatformRead(sources[0], SourceBlocks[0], want);
      if (got <= 0 || !PlatformWrite(output, SourceBlocks[0], got)) break;
      left -= got;
    }
  } else {
    uint8_t header[CANONICAL_HEADER_SIZE];
    std::memset(header, 0xFF, sizeof header);
    PlatformSeek(sources[0], 0);
    PlatformRead(sources[0], header, CANONICAL_HEADER_SIZE);
    PlatformWrite(output, header, CANONICAL_HEADER_SIZE);
  }

  // Up to 4 GiB of samples: a size with its top bit set is a large file,
  // not a negative one. An odd size still ends in a word of its own.
  const uint32_t size = layouts[0].dataSize;
  if (size == 0 || PlatformWriteFailed(output)) return Reported(state);
  const int64_t totalWords = (int64_t{size} + 1) / 2;

  bool ended[MAX_SOURCES];
  int64_t positions[MAX_SOURCES];  // where each source's next block starts
  int64_t lateWords[MAX_SOURCES];  // words at the start at which the source has no sample
  for (int32_t k = 0; k < sourceCount; ++k) {
    positions[k] = layouts[k].dataStart;
    lateWords[k] = 0;
    const int64_t shift = options.shiftBytes != nullptr ? options.shiftBytes[k] : 0;
    if (shift >= 0) {
      positions[k] += shift;
    } else {
      // Its first sample byte is at word (-shift) / 2, rounded up; an odd
      // shift then starts it one byte into its samples.
      lateWords[k] = (1 - shift) / 2;
      positions[k] += 2 * lateWords[k] + shift;
    }
    ended[k] = !PlatformSeek(sources[k], positions[k]);
  }

  int64_t done = 0;
  while (done < totalWords) {
    // A block ends where a late source starts, so that inside a block every
    // source that has started holds its words from the block's start.
    int64_t blockWords = totalWords - done < BLOCK_WORDS ? totalWords - done : BLOCK_WORDS;
    for (int32_t k = 0; k < sourceCount; ++k) {
      if (!ended[k] && lateWords[k] > done && lateWords[k] - done < blockWords) blockWords = lateWords[k] - done;
    }
    const auto words = static_cast<int32_t>(blockWords);
    const int32_t want = 2 * words;
    state.blockStart = done;
    int32_t available[MAX_SOURCES];
    int32_t reference = -1;  // the lowest source holding the whole block
    bool separate = false;   // vote over every source's own block
    int32_t differenceCount = 0;
    for (int32_t k = 0; k < sourceCount; ++k) {
      if (ended[k] || lateWords[k] > done) {
        available[k] = 0;
        continue;
      }
      const bool toScratch = reference >= 0 && !separate;
      available[k] = PlatformRead(sources[k], toScratch ? ScratchBlock : SourceBlocks[k], want);
      // A stream that comes up short has ended (or failed) for good.
      if (available[k] < want) ended[k] = true;
      if (reference < 0) {
        if (available[k] == want) {
          reference = k;
        } else if (available[k] > 0) {
          separate = true;
        }
        continue;
      }
      if (!toScratch || available[k] == 0) continue;
      if (available[k] == want &&
          CollectDifferences(SourceBlocks[reference], k, words, &differenceCount)) {
        continue;
      }
      // This source ends part way, or the sources differ too much: every
      // source's block into its own buffer.
      std::memcpy(SourceBlocks[k], ScratchBlock, static_cast<size_t>(available[k]));
      ReloadBlocks(sources, positions, available, reference + 1, k, want);
      separate = true;
    }
    for (int32_t k = 0; k < sourceCount; ++k) positions[k] += available[k];

    int32_t voted = 0;
    const uint8_t* outcome = SourceBlocks[0];
    if (separate) {
      voted = VoteBlock(state, available, words);
    } else if (reference >= 0) {
      bool votes[MAX_SOURCES];
      for (int32_t k = 0; k < sourceCount; ++k) votes[k] = available[k] == want;
      VoteAgainstReference(state, votes, reference, words, differenceCount);
      voted = words;
      outcome = SourceBlocks[reference];
    }
    if (!PlatformWrite(output, outcome, 2 * voted)) break;
    done += voted;
    if (voted < words) {
      // No source is left to vote: nothing more is written, and every
      // remaining word counts as a position without agreement.
      const int64_t remaining = totalWords - done;
      state.counts.ngCount += remaining;
      if (state.keepSourceCounts) {
        for (int32_t k = 0; k < sourceCount; ++k) state.counts.disagreeCounts[k] += remaining;
      }
      state.blockStart = 0;
      Emit(state, done, remaining, VOTE_NG, AllSources(state));
      break;
    }
    if (progress != nullptr && progress->wordsDone != nullptr) {
      progress->wordsDone(done, totalWords, progress->context);
    }
  }
  if (state.observer != nullptr) FlushEvents(state);
  return Reported(state);
}
