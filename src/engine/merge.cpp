// The vote works block by block through fixed buffers, and its result, the
// choice history included, is exactly that of voting every word on its own.
//
// In the usual block every source either holds all its words or has ended
// before it. The lowest source holding the block is the reference: it is read
// into its own buffer, every other source into one shared scratch buffer that
// stays in cache, and is compared with the reference at once; only the words
// where it differs are kept, in a short table. A source that differs at too
// many words for the table (a shifted capture, one of another recording) is
// kept whole in its own buffer instead, and compared again as bit masks.
// The blocks are read ahead on other threads (block_prefetch.h), which, where
// the captures are many, also make those tables while the bytes are in their
// cache; the merged blocks are written behind the vote (PlatformWriteBehind).
//
// The block is then walked in runs of words over which the same sources
// differ from the reference. Where the sources agreeing with the reference
// outnumber all others, the reference wins the whole run at once, and its
// words are the outcome as they stand; only the other words are voted one by
// one. A block where a source ends part way is read into every source's own
// buffer and walked the same way, stretch by stretch between the ends.
#include "engine/merge.h"

#include <bit>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "engine/block_prefetch.h"
#include "engine/cache_bypass_copy.h"
#include "engine/sample_words.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

constexpr int32_t BLOCK_WORDS = MERGE_BLOCK_WORDS;
constexpr int32_t BLOCK_BYTES = 2 * BLOCK_WORDS;
constexpr int32_t MASK_WORDS = 64;  // words compared into one 64-bit mask
constexpr int32_t BLOCK_MASKS = BLOCK_WORDS / MASK_WORDS;
constexpr int32_t DIFFERENCE_CAPACITY = BLOCK_WORDS / 4;  // 32,768 words in a 256 KiB block
// A source differing from the reference at more words of a block than this
// is kept whole rather than word by word in the table.
constexpr int32_t SPARSE_LIMIT = BLOCK_WORDS / 32;
static_assert(BLOCK_WORDS % MASK_WORDS == 0, "a block is whole masks");
static_assert(BLOCK_WORDS <= 1 << 17, "a table entry's word has 17 bits for the sort");
static_assert(SPARSE_LIMIT == PREFETCH_DIFFERENCE_CAPACITY, "the read-ahead keeps as many differences as a table");
// The sources from which the read-ahead compares the blocks (StartReading).
constexpr int32_t COMPARE_AHEAD_SOURCES = 12;

// One block of each source. The outcome of a block is written over a block
// that holds the winning words already: the reference's, or block 0 where
// every source is in its own buffer. The buffers are pointers, so that a
// block read ahead (block_prefetch.h), or one kept whole after it was read
// into the scratch buffer, changes places with another instead of being
// copied.
// PLATFORM_WRITE_BEHIND_DEPTH more hold the outcomes of the blocks before
// while they are written behind the vote (PlatformWriteBehind): each new
// outcome changes places with the oldest of them.
constexpr int32_t WRITE_BUFFERS = PLATFORM_WRITE_BEHIND_DEPTH;
alignas(64) uint8_t BlockStore[MAX_SOURCES + 1 + WRITE_BUFFERS][BLOCK_BYTES];

struct BlockBuffers {
  uint8_t* sources[MAX_SOURCES];
  uint8_t* scratch;
  uint8_t* writing[WRITE_BUFFERS];  // oldest first from writingFirst on
  int32_t writingFirst;
  BlockBuffers() {
    for (int32_t k = 0; k < MAX_SOURCES; ++k) sources[k] = BlockStore[k];
    scratch = BlockStore[MAX_SOURCES];
    for (int32_t i = 0; i < WRITE_BUFFERS; ++i) writing[i] = BlockStore[MAX_SOURCES + 1 + i];
    writingFirst = 0;
  }
};
BlockBuffers Buffers;
uint8_t* (&SourceBlocks)[MAX_SOURCES] = Buffers.sources;
uint8_t*& ScratchBlock = Buffers.scratch;

// Where the vote changed the reference's bytes, for the observer: each
// word << 24 | the outcome there. It changes table words only, and writes
// one entry past its changes.
uint64_t ReferenceChanges[DIFFERENCE_CAPACITY + 1];

// Words where a source in the scratch buffer differs from the reference,
// each as word << 24 | source << 16 | value; SortSpace is the other half of
// their sort by word.
uint64_t Differences[DIFFERENCE_CAPACITY];
uint64_t SortSpace[DIFFERENCE_CAPACITY];

// For a source kept whole: bit i of mask m is set where word 64m + i differs
// from the reference's. ChangeMasks: where the set of such sources differing
// changes from the word before.
uint64_t DenseMasks[MAX_SOURCES][BLOCK_MASKS];
uint64_t ChangeMasks[BLOCK_MASKS];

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
  // Where the observer asks for them: the words at which the outcome
  // changes the reference, in ReferenceChanges (else null).
  uint64_t* changes;
  int32_t changeCount;
  // Where the observer keeps the words the sources disagree at
  // (SampleObserver::disagreement), else null: every such word is voted
  // on its own and given to it.
  const SampleObserver* keeper;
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

// The one place the vote is counted: length words from the block's word on,
// won by a group of groupSize sources (1: no two agreed, and every source
// counts as disagreeing), with the sources in disagreeing not agreeing with
// the outcome. A full agreement of every source counts nothing.
void Tally(VoteState& state, int64_t word, int64_t length, int32_t groupSize, uint32_t disagreeing) {
  int32_t kind;
  if (groupSize <= 1) {
    kind = VOTE_NG;
    disagreeing = AllSources(state);
    state.counts.ngCount += length;
  } else if (groupSize == 2) {
    kind = VOTE_POOR;
    state.counts.poorCount += length;
  } else if (disagreeing != 0) {
    kind = VOTE_DISAGREE;
  } else {
    return;
  }
  if (state.keepSourceCounts) {
    for (uint32_t bits = disagreeing; bits != 0; bits &= bits - 1) {
      state.counts.disagreeCounts[std::countr_zero(bits)] += length;
    }
  }
  Emit(state, word, length, kind, disagreeing);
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

void Choose(VoteState& state, int32_t chosen) {
  state.beforePrevious = state.previous;
  state.previous = chosen;
}

// The history after length (at least 1) words all taken from source.
void ChooseFor(VoteState& state, int32_t source, int64_t length) {
  Choose(state, source);
  if (length > 1) Choose(state, source);
}

// Votes the block's word: values[k] is source k's word, counted only where
// bit k of voting is set. At least one source votes. Returns the value to
// write.
//
// A source's agreement is the size of its value's group less one, so the
// winner (the lowest source with the highest agreement) is the first source
// of the largest group, ties going to the group that starts first.
int32_t VoteWord(VoteState& state, const int32_t* values, uint32_t voting, int32_t word) {
  int32_t groupValue[MAX_SOURCES];
  int32_t groupSize[MAX_SOURCES];
  int32_t groupFirst[MAX_SOURCES];
  groupSize[0] = 1;  // for the compiler: the caller guarantees a voting source
  groupFirst[0] = 0;
  int32_t groups = 0;
  for (uint32_t bits = voting; bits != 0; bits &= bits - 1) {
    const int32_t k = std::countr_zero(bits);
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
  int32_t chosen = groupFirst[largest];
  uint32_t disagreeing = AllSources(state) & ~voting;
  for (uint32_t bits = voting; bits != 0; bits &= bits - 1) {
    const int32_t k = std::countr_zero(bits);
    if (values[k] != groupValue[largest]) disagreeing |= 1u << k;
  }
  Tally(state, word, 1, groupSize[largest], disagreeing);
  // No agreement: the source chosen two words earlier, if it still votes;
  // otherwise the lowest voting source.
  if (groupSize[largest] == 1 && ((voting >> state.beforePrevious) & 1u) != 0) chosen = state.beforePrevious;
  Choose(state, chosen);
  if (state.keeper != nullptr && groupSize[largest] != std::popcount(voting)) {
    state.keeper->disagreement(state.blockStart + word, values, voting, values[chosen], state.keeper->context);
  }
  return values[chosen];
}

// Bit i set where word 64m + i of block differs from that of reference. Both
// blocks are whole buffers, so the words past a block's end are compared too;
// the caller looks only at the words it voted.
uint64_t DifferenceMask(const uint8_t* block, const uint8_t* reference, int32_t m) {
  const int32_t at = 2 * MASK_WORDS * m;
#if defined(__SSE2__)
  // Both buffers are 64-byte aligned. Each compare gives 0xFFFF for equal
  // words; packing two of them gives a byte a word for the mask.
  const auto* a = reinterpret_cast<const __m128i*>(block + at);
  const auto* b = reinterpret_cast<const __m128i*>(reference + at);
  __m128i equal[8];
  for (int32_t i = 0; i < 8; ++i) equal[i] = _mm_cmpeq_epi16(_mm_load_si128(a + i), _mm_load_si128(b + i));
  const __m128i all = _mm_and_si128(_mm_and_si128(_mm_and_si128(equal[0], equal[1]), _mm_and_si128(equal[2], equal[3])),
                                    _mm_and_si128(_mm_and_si128(equal[4], equal[5]), _mm_and_si128(equal[6], equal[7])));
  if (_mm_movemask_epi8(all) == 0xFFFF) return 0;
  uint64_t same = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(equal[2 * i], equal[2 * i + 1])));
    same |= static_cast<uint64_t>(bits) << (16 * i);
  }
  return ~same;
#else
  uint64_t differ = 0;
  for (int32_t i = 0; i < MASK_WORDS; ++i) {
    if (BlockWord(block + at, i) != BlockWord(reference + at, i)) differ |= uint64_t{1} << i;
  }
  return differ;
#endif
}

// The mask of words [0, words) of mask m: all of them but those at or past
// words.
uint64_t WordsBelow(int32_t m, int32_t words) {
  const int32_t left = words - MASK_WORDS * m;
  return left >= MASK_WORDS ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
}

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
// The first mask from m on, before masks, in which block and reference
// differ; masks if none. With copy, the reference's masks looked at (the one
// returned too) are streamed to copy as well, at their places: it has them
// loaded. The merge's most frequent loop: every word of every capture but
// the reference passes through it, so it has a form for AVX2 processors too.
__attribute__((target("avx2"))) int32_t NextDifferentMaskAvx2(const uint8_t* block, const uint8_t* reference,
                                                                int32_t m, int32_t masks, uint8_t* copy) {
  for (; m < masks; ++m) {
    const auto* a = reinterpret_cast<const __m256i*>(block + 2 * MASK_WORDS * m);
    const auto* b = reinterpret_cast<const __m256i*>(reference + 2 * MASK_WORDS * m);
    const __m256i r0 = _mm256_load_si256(b);
    const __m256i r1 = _mm256_load_si256(b + 1);
    const __m256i r2 = _mm256_load_si256(b + 2);
    const __m256i r3 = _mm256_load_si256(b + 3);
    if (copy != nullptr) {
      auto* to = reinterpret_cast<__m256i*>(copy + 2 * MASK_WORDS * m);
      _mm256_stream_si256(to, r0);
      _mm256_stream_si256(to + 1, r1);
      _mm256_stream_si256(to + 2, r2);
      _mm256_stream_si256(to + 3, r3);
    }
    const __m256i x0 = _mm256_xor_si256(_mm256_load_si256(a), r0);
    const __m256i x1 = _mm256_xor_si256(_mm256_load_si256(a + 1), r1);
    const __m256i x2 = _mm256_xor_si256(_mm256_load_si256(a + 2), r2);
    const __m256i x3 = _mm256_xor_si256(_mm256_load_si256(a + 3), r3);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(x0, x1), _mm256_or_si256(x2, x3));
    if (!_mm256_testz_si256(any, any)) return m;
  }
  return masks;
}
#endif

int32_t NextDifferentMaskPlain(const uint8_t* block, const uint8_t* reference, int32_t m, int32_t masks,
                               uint8_t* copy) {
  for (; m < masks; ++m) {
    const int32_t at = 2 * MASK_WORDS * m;
    if (copy != nullptr) {
      StreamLine(copy + at, reference + at);
      StreamLine(copy + at + 64, reference + at + 64);
    }
    if (DifferenceMask(block, reference, m) != 0) return m;
  }
  return masks;
}

using NextDifferentMaskFunction = int32_t (*)(const uint8_t*, const uint8_t*, int32_t, int32_t, uint8_t*);

NextDifferentMaskFunction ChooseNextDifferentMask() {
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();  // this runs among the static constructors, perhaps before the library's own
  if (__builtin_cpu_supports("avx2")) return NextDifferentMaskAvx2;
#endif
  return NextDifferentMaskPlain;
}

const NextDifferentMaskFunction NextDifferentMask = ChooseNextDifferentMask();

// The words [0, words) where block differs from reference, as table
// entries of source, into out; -1, with some of them there, where more than
// capacity do. With copy, the reference's whole masks are copied there too
// (CopyBypassingCache), whatever it gives.
int32_t DifferencesOf(const uint8_t* block, const uint8_t* reference, int32_t source, int32_t words, uint64_t* out,
                      int32_t capacity, uint8_t* copy) {
  int32_t count = 0;
  const int32_t masks = (words + MASK_WORDS - 1) / MASK_WORDS;
  for (int32_t m = NextDifferentMask(block, reference, 0, masks, copy); m < masks;
       m = NextDifferentMask(block, reference, m + 1, masks, copy)) {
    uint64_t differ = DifferenceMask(block, reference, m) & WordsBelow(m, words);
    for (; differ != 0; differ &= differ - 1) {
      if (count == capacity) {
        if (copy != nullptr) {
          const int32_t from = 2 * MASK_WORDS * (m + 1);
          CopyBypassingCache(copy + from, reference + from, 2 * MASK_WORDS * masks - from);
        }
        return -1;
      }
      const int32_t w = MASK_WORDS * m + std::countr_zero(differ);
      out[count++] = static_cast<uint64_t>(w) << 24 | static_cast<uint64_t>(source) << 16 |
                     static_cast<uint64_t>(BlockWord(block, w));
    }
  }
  if (copy != nullptr) EndStreaming();
  return count;
}

// Adds each word of words [0, words) where source's block, in the scratch
// buffer, differs from the reference's to Differences from *count on. False
// when there are more than SPARSE_LIMIT or the table is full. With copy, the
// reference's whole masks are copied there too, whatever it gives.
bool CollectDifferences(const uint8_t* reference, int32_t source, int32_t words, int32_t* count, uint8_t* copy) {
  const int32_t limit = *count + SPARSE_LIMIT < DIFFERENCE_CAPACITY ? *count + SPARSE_LIMIT : DIFFERENCE_CAPACITY;
  const int32_t found = DifferencesOf(ScratchBlock, reference, source, words, Differences + *count, limit - *count, copy);
  if (found < 0) return false;
  *count += found;
  return true;
}

// The same for the read-ahead threads (BlockCompare, block_prefetch.h): the
// words [0, words) where block differs from reference, into out; -1 where
// more than capacity do.
int32_t CompareBlocks(const uint8_t* block, const uint8_t* reference, int32_t source, int32_t words, uint64_t* out,
                      int32_t capacity) {
  return DifferencesOf(block, reference, source, words, out, capacity, nullptr);
}

int32_t WordOf(uint64_t difference) { return static_cast<int32_t>(difference >> 24); }
int32_t SourceOf(uint64_t difference) { return static_cast<int32_t>((difference >> 16) & 0xFF); }

// Sorts Differences[0, count) by word, keeping the order of the entries of
// one word: two counting passes over the word's 17 bits.
void SortDifferences(int32_t count) {
  uint64_t* from = Differences;
  uint64_t* to = SortSpace;
  for (const int32_t shift : {24, 33}) {
    const int32_t buckets = shift == 24 ? 512 : 256;
    int32_t starts[512] = {};
    for (int32_t i = 0; i < count; ++i) ++starts[(from[i] >> shift) & (buckets - 1)];
    int32_t sum = 0;
    for (int32_t b = 0; b < buckets; ++b) {
      const int32_t n = starts[b];
      starts[b] = sum;
      sum += n;
    }
    for (int32_t i = 0; i < count; ++i) to[starts[(from[i] >> shift) & (buckets - 1)]++] = from[i];
    uint64_t* const swap = from;
    from = to;
    to = swap;
  }
}

// A stretch [begin, end) of a block's words in which the members hold every
// word and the other sources none. The reference, the lowest member, is in
// its own block; the dense members are in theirs too, every other member
// differs from the reference only where differences[0, differenceCount)
// (sorted by word) say. The outcome goes into the outcome block.
struct Stretch {
  int32_t begin;
  int32_t end;
  uint32_t members;
  int32_t memberCount;
  int32_t reference;
  uint32_t dense;
  const uint64_t* differences;
  int32_t differenceCount;
  uint8_t* outcome;
};

// The dense members that differ from the reference at word.
uint32_t DenseDiffering(uint32_t dense, int32_t word) {
  uint32_t differing = 0;
  for (uint32_t bits = dense; bits != 0; bits &= bits - 1) {
    const int32_t k = std::countr_zero(bits);
    differing |= static_cast<uint32_t>((DenseMasks[k][word / MASK_WORDS] >> (word % MASK_WORDS)) & 1u) << k;
  }
  return differing;
}

// Fills DenseMasks for the dense members and ChangeMasks over the stretch.
void CompareDense(const Stretch& s) {
  const uint8_t* reference = SourceBlocks[s.reference];
  const int32_t first = s.begin / MASK_WORDS;
  const int32_t last = (s.end - 1) / MASK_WORDS;
  for (int32_t m = first; m <= last; ++m) ChangeMasks[m] = 0;
  for (uint32_t bits = s.dense; bits != 0; bits &= bits - 1) {
    const int32_t k = std::countr_zero(bits);
    uint64_t before = 0;  // the top bit of the mask before
    for (int32_t m = first; m <= last; ++m) {
      const uint64_t differ = DifferenceMask(SourceBlocks[k], reference, m);
      DenseMasks[k][m] = differ;
      ChangeMasks[m] |= differ ^ (differ << 1 | before);
      before = differ >> 63;
    }
  }
}

// The first word after word, before end, at which the dense members
// differing change; end if none.
int32_t NextChange(int32_t word, int32_t end) {
  int32_t from = word + 1;
  while (from < end) {
    const int32_t m = from / MASK_WORDS;
    const uint64_t changes = ChangeMasks[m] >> (from % MASK_WORDS);
    if (changes != 0) {
      const int32_t at = from + std::countr_zero(changes);
      return at < end ? at : end;
    }
    from = MASK_WORDS * (m + 1);
  }
  return end;
}

// Words [word, end) of the stretch at which the dense members in differing,
// and those only, differ from the reference: where they all agree with one
// another over the stretch there are two groups, and the larger wins it at
// once (on a tie, the reference's, which starts first), so long as it is at
// least a pair. False, with nothing done, otherwise. This is the case of a
// lowest capture that is off everywhere (shifted) against agreeing others.
bool VoteUniformRun(VoteState& state, const Stretch& s, int32_t word, int32_t end, uint32_t differing) {
  const int32_t first = std::countr_zero(differing);
  const auto bytes = static_cast<size_t>(2 * (end - word));
  for (uint32_t bits = differing & (differing - 1); bits != 0; bits &= bits - 1) {
    if (std::memcmp(SourceBlocks[std::countr_zero(bits)] + 2 * word, SourceBlocks[first] + 2 * word, bytes) != 0) {
      return false;
    }
  }
  const int32_t differingCount = std::popcount(differing);
  const int32_t agreeing = s.memberCount - differingCount;
  const uint32_t absent = AllSources(state) & ~s.members;
  if (differingCount > agreeing && differingCount >= 2) {
    std::memcpy(s.outcome + 2 * word, SourceBlocks[first] + 2 * word, bytes);
    Tally(state, word, end - word, differingCount, absent | (s.members & ~differing));
    ChooseFor(state, first, end - word);
    return true;
  }
  if (agreeing >= differingCount && agreeing >= 2) {
    Tally(state, word, end - word, agreeing, absent | differing);
    ChooseFor(state, s.reference, end - word);
    return true;
  }
  return false;
}

// Votes words [word, end) of the stretch, at each of which the members in
// differing, and those only, differ from the reference; entries[0, count)
// are the table's entries of the single word where count > 0.
void VoteDiffering(VoteState& state, const Stretch& s, int32_t word, int32_t end, uint32_t differing,
                   const uint64_t* entries, int32_t count) {
  const int32_t differingCount = differing != 0 ? std::popcount(differing) : 0;
  const int32_t agreeing = s.memberCount - differingCount;
  const bool everyWord = state.keeper != nullptr && (differing != 0 || count > 0);
  if (agreeing >= 2 && agreeing > differingCount && !everyWord) {
    // The sources that agree with the reference outnumber all others
    // together: the reference wins every word.
    Tally(state, word, end - word, agreeing, (AllSources(state) & ~s.members) | differing);
    ChooseFor(state, s.reference, end - word);
    return;
  }
  if (count == 0 && differing != 0 && (differing & ~s.dense) == 0 && !everyWord &&
      VoteUniformRun(state, s, word, end, differing)) {
    return;
  }
  int32_t values[MAX_SOURCES] = {};
  for (int32_t w = word; w < end; ++w) {
    const int32_t referenceValue = BlockWord(SourceBlocks[s.reference], w);
    for (uint32_t bits = s.members; bits != 0; bits &= bits - 1) values[std::countr_zero(bits)] = referenceValue;
    for (uint32_t bits = differing & s.dense; bits != 0; bits &= bits - 1) {
      const int32_t k = std::countr_zero(bits);
      values[k] = BlockWord(SourceBlocks[k], w);
    }
    for (int32_t i = 0; i < count; ++i) values[SourceOf(entries[i])] = static_cast<int32_t>(entries[i] & 0xFFFF);
    const int32_t outcome = VoteWord(state, values, s.members, w);
    StoreWord(s.outcome, w, outcome);
    if (state.changes != nullptr) {
      // Written at every word, counted where it is a change: the branch
      // would be taken at random.
      state.changes[state.changeCount] = static_cast<uint64_t>(w) << 24 | static_cast<uint16_t>(outcome);
      state.changeCount += static_cast<uint16_t>(outcome) != static_cast<uint16_t>(referenceValue) ? 1 : 0;
    }
  }
}

// Votes the stretch, in runs over which the same members differ from the
// reference.
void VoteStretch(VoteState& state, const Stretch& s) {
  const uint8_t* reference = SourceBlocks[s.reference];
  if (s.outcome != reference) {
    std::memcpy(s.outcome + 2 * s.begin, reference + 2 * s.begin, static_cast<size_t>(2 * (s.end - s.begin)));
  }
  if (s.memberCount == 1) {
    // Every word is NG, and the fallback can only ever pick that member.
    Tally(state, s.begin, s.end - s.begin, 1, 0);
    ChooseFor(state, s.reference, s.end - s.begin);
    return;
  }
  if (s.dense != 0) CompareDense(s);
  int32_t at = 0;  // the next table entry
  int32_t word = s.begin;
  while (word < s.end) {
    const int32_t nextEntry = at < s.differenceCount ? WordOf(s.differences[at]) : s.end;
    uint32_t differing = s.dense != 0 ? DenseDiffering(s.dense, word) : 0;
    if (word < nextEntry) {
      int32_t end = s.dense != 0 ? NextChange(word, s.end) : s.end;
      if (end > nextEntry) end = nextEntry;
      VoteDiffering(state, s, word, end, differing, nullptr, 0);
      word = end;
      continue;
    }
    int32_t last = at;
    while (last < s.differenceCount && WordOf(s.differences[last]) == word) {
      differing |= 1u << SourceOf(s.differences[last++]);
    }
    VoteDiffering(state, s, word, word + 1, differing, s.differences + at, last - at);
    at = last;
    ++word;
  }
}

// One word where some source ends between its two bytes: it votes low - 256.
void VoteCutWord(VoteState& state, const int32_t* available, int32_t word) {
  int32_t values[MAX_SOURCES];
  uint32_t voting = 0;
  for (int32_t k = 0; k < state.sourceCount; ++k) {
    const int32_t left = available[k] - 2 * word;
    if (left > 0) voting |= 1u << k;
    if (left >= 2) {
      values[k] = BlockWord(SourceBlocks[k], word);
    } else if (left == 1) {
      values[k] = SourceBlocks[k][2 * word] - 256;
    } else {
      values[k] = 0;
    }
  }
  StoreWord(SourceBlocks[0], word, VoteWord(state, values, voting, word));
}

// The points of a block at which some source's state changes: where its
// whole words end, and after a word it holds only the first byte of.
int32_t StretchBounds(const int32_t* available, int32_t sourceCount, int32_t words, int32_t* bounds) {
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

// Votes a block whose sources are each in their own buffer, stretch by
// stretch between their ends, into block 0; returns how many words have an
// outcome (fewer than words only where no source is left to vote).
int32_t VoteSeparateBlock(VoteState& state, const int32_t* available, int32_t words) {
  int32_t bounds[2 * MAX_SOURCES + 1];
  const int32_t boundCount = StretchBounds(available, state.sourceCount, words, bounds);
  int32_t begin = 0;
  for (int32_t b = 0; b < boundCount; ++b) {
    const int32_t end = bounds[b];
    uint32_t members = 0;
    bool cut = false;
    for (int32_t k = 0; k < state.sourceCount; ++k) {
      if (available[k] >= 2 * end) members |= 1u << k;
      else if (available[k] > 2 * begin) cut = true;
    }
    if (cut) {
      VoteCutWord(state, available, begin);  // such a stretch is one word long
    } else if (members == 0) {
      return begin;
    } else {
      const int32_t reference = std::countr_zero(members);
      VoteStretch(state, Stretch{begin, end, members, std::popcount(members), reference,
                                 members & ~(1u << reference), nullptr, 0, SourceBlocks[0]});
    }
    begin = end;
  }
  return words;
}

// The sources of one file set as the merge reads them.
struct Reading {
  PlatformFile* const* sources;
  int32_t sourceCount;
  bool ended[MAX_SOURCES];
  int64_t positions[MAX_SOURCES];  // where each source's next block starts
  int64_t lateWords[MAX_SOURCES];  // words at the start at which the source has no sample
  int64_t runBytes;                // bytes of a source the system is asked to read ahead at once; 0: none
  int64_t advisedFrom[MAX_SOURCES];  // where the read-ahead asked for so far starts
  int64_t advisedTo[MAX_SOURCES];    // and ends
  int64_t neededTo[MAX_SOURCES];   // where the bytes the vote can take end
  int64_t dataStart[MAX_SOURCES];  // file offset of each source's first sample byte
  int64_t fileEnd[MAX_SOURCES];    // each source's size
  int64_t totalWords;
  const SampleObserver* samples;   // null: none
  bool prefetch;                   // each source's next block is read ahead (block_prefetch.h)
  // Per source, the block of this ReadBlock taken where it was read ahead
  // (took), and what the read-ahead compared it with; the first source whose
  // next block was asked for in it, the reference the others' are compared
  // with (-1: none yet).
  bool took[MAX_SOURCES];
  TakenBlock taken[MAX_SOURCES];
  int32_t firstAsked;
  // The stream's read position may not be positions[k] (a block taken where
  // it was read ahead, a timing source's reads): it is sought before the
  // merge's own read of the stream.
  bool unsought[MAX_SOURCES];
};

// Places source k for the vote's words from word on, up to until: read from
// byte 2w + shift of its samples, or, without a vote, not read at all. Where
// that lies before its first sample, it starts at the first word it holds
// whole (one byte into its samples for an odd shift).
void Place(Reading& reading, int32_t k, int64_t word, int64_t shift, bool votes, int64_t until) {
  if (!votes) {
    reading.lateWords[k] = until;
    reading.ended[k] = false;
    return;
  }
  int64_t first = word;
  if (2 * first + shift < 0) first = (1 - shift) / 2;
  reading.lateWords[k] = first;
  reading.positions[k] = reading.dataStart[k] + 2 * first + shift;
  reading.ended[k] = !PlatformSeek(reading.sources[k], reading.positions[k]);
  reading.unsought[k] = false;
  // A shift part way moves the reads a little: what was asked ahead of them
  // stays asked.
  if (reading.positions[k] > reading.advisedTo[k] || reading.positions[k] < reading.advisedFrom[k]) {
    reading.advisedFrom[k] = reading.positions[k];
    reading.advisedTo[k] = reading.positions[k];
  }
  const int64_t end = until < reading.totalWords ? until : reading.totalWords;
  reading.neededTo[k] = reading.positions[k] + (end > first ? 2 * (end - first) : 0);
}

// Asks the system to read source k's next run ahead once the reads are half
// way into the one asked for before: each run is read from the disk in one
// go, one source after the other, while the vote works on what is there.
void ReadAhead(Reading& reading, int32_t k) {
  if (reading.runBytes == 0 || reading.advisedTo[k] - reading.positions[k] >= reading.runBytes / 2) return;
  const int64_t left = reading.neededTo[k] - reading.advisedTo[k];
  if (left <= 0) return;
  const int64_t length = left < reading.runBytes ? left : reading.runBytes;
  PlatformPrefetch(reading.sources[k], reading.advisedTo[k], length);
  reading.advisedTo[k] += length;
}

// Tells the observers the vote's new length, once the events before are
// handed over.
void TellLength(VoteState& state, const MergeOptions& options, const WavLayout& a, int64_t totalWords) {
  if (state.observer != nullptr) {
    FlushEvents(state);
    if (state.observer->totalWords != nullptr) state.observer->totalWords(totalWords, state.observer->context);
  }
  if (options.samples != nullptr && options.samples->mergedLength != nullptr) {
    options.samples->mergedLength(MergedSampleBytes(a, totalWords), options.samples->context);
  }
}

// Asks for source k's runs, in order, up to file offset end (as far as the
// file goes): for a reader that reads ahead of the vote (TimingSource).
void ReadAheadThrough(int32_t k, int64_t end, void* context) {
  Reading& reading = *static_cast<Reading*>(context);
  if (k < 0 || k >= reading.sourceCount) return;
  AskRunsThrough(reading.sources[k], &reading.advisedTo[k], end, reading.fileEnd[k], reading.runBytes);
}

// How one block was read.
struct BlockRead {
  int32_t available[MAX_SOURCES];  // bytes each source gave
  int32_t reference;               // the lowest source holding the whole block; -1: none
  uint32_t members;                // the sources holding the whole block
  bool separate;                   // every source is in its own buffer: some source ends part way
  uint32_t dense;                  // sources other than the reference in their own buffers
  int32_t differenceCount;         // the others' differing words, in Differences
};

// Gives the observer source k's bytes of this block that it read.
void GiveSourceBytes(const Reading& reading, int32_t k, const uint8_t* bytes, int32_t count) {
  if (reading.samples != nullptr && count > 0) {
    reading.samples->sourceBytes(k, reading.positions[k], bytes, count, reading.samples->context);
  }
}

// Reads the block of words from done on: the reference into its own buffer,
// the others through the scratch buffer, where they are compared at once. A
// source that differs too much is kept in its own buffer; where a source ends
// part way, every source is (the ones already compared are read again). The
// observer is given each source once it is compared: as the reference's bytes
// and its differences where it has few.
// A block being read: the sources so far, and the observer's copy of the
// reference (SampleObserver::referenceCopy), made while the next source is
// compared with it, or else before the observer is called again.
struct BlockReading {
  Reading& reading;
  BlockRead block;
  int32_t words;
  uint8_t* copy;
};

void FinishCopy(BlockReading& r) {
  if (r.copy != nullptr) CopyBypassingCache(r.copy, SourceBlocks[r.block.reference], 2 * r.words);
  r.copy = nullptr;
}

// Where the read-ahead compared source k's block with the reference's as the
// merge has them, over all of the block's words, and found few differences:
// those differences added to the table, as CollectDifferences would, and
// the observer's copy of the reference made; true. False, with nothing
// done, where it did not, or found too many for the table (the block is
// then compared again, and kept whole).
bool TakeDifferences(BlockReading& r, int32_t k) {
  const Reading& reading = r.reading;
  BlockRead& block = r.block;
  const int32_t reference = block.reference;
  const TakenBlock& taken = reading.taken[k];
  if (!reading.took[k] || !reading.took[reference] || taken.referenceRead == 0 || taken.reference != reference ||
      taken.referenceRead != reading.taken[reference].read || taken.comparedWords < r.words ||
      taken.differenceCount < 0) {
    return false;
  }
  int32_t count = taken.differenceCount;
  while (count > 0 && WordOf(taken.differences[count - 1]) >= r.words) --count;
  const int32_t room = DIFFERENCE_CAPACITY - block.differenceCount;
  if (count > SPARSE_LIMIT || count > room) return false;
  if (r.copy != nullptr) {
    const int32_t masks = (r.words + MASK_WORDS - 1) / MASK_WORDS;
    CopyBypassingCache(r.copy, SourceBlocks[reference], 2 * MASK_WORDS * masks);
  }
  std::memcpy(Differences + block.differenceCount, taken.differences, static_cast<size_t>(count) * sizeof(uint64_t));
  block.differenceCount += count;
  return true;
}

// Source k's whole block, read into the scratch buffer, compared with the
// reference's: given to the observer as the reference's bytes and its few
// differing words, or, with too many for the table, kept whole in its own
// buffer (dense).
void CompareWithReference(BlockReading& r, int32_t k) {
  BlockRead& block = r.block;
  const int32_t want = 2 * r.words;
  const SampleObserver* const samples = r.reading.samples;
  const int32_t from = block.differenceCount;
  const bool few = TakeDifferences(r, k) ||
                   CollectDifferences(SourceBlocks[block.reference], k, r.words, &block.differenceCount, r.copy);
  r.copy = nullptr;
  if (few) {
    if (samples != nullptr && samples->sourceLikeReference != nullptr) {
      samples->sourceLikeReference(k, r.reading.positions[k], want, Differences + from, block.differenceCount - from,
                                   samples->context);
    } else {
      GiveSourceBytes(r.reading, k, ScratchBlock, want);
    }
    return;
  }
  block.differenceCount = from;
  std::swap(SourceBlocks[k], ScratchBlock);
  GiveSourceBytes(r.reading, k, SourceBlocks[k], want);
  block.dense |= 1u << k;
}

// Source k ends part way into the block: every source's block into its
// own buffer (the ones compared through the scratch buffer read again), to
// be voted word by word.
void ReadSeparately(BlockReading& r, int32_t k) {
  BlockRead& block = r.block;
  const int32_t want = 2 * r.words;
  std::swap(SourceBlocks[k], ScratchBlock);
  FinishCopy(r);
  GiveSourceBytes(r.reading, k, SourceBlocks[k], block.available[k]);
  for (int32_t j = block.reference + 1; j < k; ++j) {
    if (block.available[j] != want || ((block.dense >> j) & 1u) != 0) continue;
    block.available[j] = PlatformSeek(r.reading.sources[j], r.reading.positions[j])
                             ? PlatformRead(r.reading.sources[j], SourceBlocks[j], want)
                             : 0;
  }
  block.separate = true;
}

// Reads want bytes of source k from where it stands into *buffer, or takes
// them where they were read ahead (the buffer then changes places with the
// one they are in), and asks for the bytes after them: the source's next
// block, read while the vote works through this one and the others' (as far
// as the system was asked to read ahead and the vote can take). Returns the
// bytes read: fewer only at the end.
int32_t ReadSourceBlock(Reading& reading, int32_t k, uint8_t** buffer, int32_t want) {
  PlatformFile* const file = reading.sources[k];
  const int64_t at = reading.positions[k];
  int32_t got = reading.prefetch ? TakeBlock(k, at, want, buffer, &reading.taken[k]) : -1;
  reading.took[k] = got >= 0;
  if (got >= 0) {
    reading.unsought[k] = true;  // the stream's own reads go on from at + got
  } else if (!reading.unsought[k] || PlatformSeek(file, at)) {
    reading.unsought[k] = false;
    got = PlatformRead(file, *buffer, want);
  } else {
    got = 0;
  }
  if (reading.prefetch && got == want) {
    const int64_t next = at + got;
    int64_t ahead = BLOCK_BYTES;
    if (reading.runBytes > 0 && reading.advisedTo[k] - next < ahead) ahead = reading.advisedTo[k] - next;
    if (reading.neededTo[k] - next < ahead) ahead = reading.neededTo[k] - next;
    if (ahead > 0) {
      // The first source asked for is the likely reference of the next
      // block: the others are compared with it where they are read.
      AskBlock(k, file, next, static_cast<int32_t>(ahead), reading.firstAsked);
      if (reading.firstAsked < 0) reading.firstAsked = k;
    }
  }
  return got;
}

BlockRead ReadBlock(Reading& reading, int64_t done, int32_t words) {
  const int32_t want = 2 * words;
  BlockReading r{reading, BlockRead{}, words, nullptr};
  reading.firstAsked = -1;
  for (int32_t k = 0; k < reading.sourceCount; ++k) reading.took[k] = false;
  BlockRead& block = r.block;
  block.reference = -1;
  const SampleObserver* const samples = reading.samples;
  for (int32_t k = 0; k < reading.sourceCount; ++k) {
    if (reading.ended[k] || reading.lateWords[k] > done) {
      block.available[k] = 0;
      continue;
    }
    // The first source that holds the whole block is its reference, in its
    // own buffer; the others come through the scratch buffer.
    const bool toScratch = block.reference >= 0 && !block.separate;
    ReadAhead(reading, k);
    uint8_t*& target = toScratch ? ScratchBlock : SourceBlocks[k];
    block.available[k] = ReadSourceBlock(reading, k, &target, want);
    uint8_t* const buffer = target;
    if (block.reference < 0 && !block.separate && block.available[k] == want && samples != nullptr &&
        samples->referenceCopy != nullptr) {
      r.copy = samples->referenceCopy(samples->context);
    }
    if (!toScratch) GiveSourceBytes(reading, k, buffer, block.available[k]);
    // A stream that comes up short has ended (or failed) for good.
    if (block.available[k] < want) reading.ended[k] = true;
    if (block.available[k] == want) block.members |= 1u << k;
    if (block.reference < 0) {
      if (block.available[k] == want) {
        block.reference = k;
      } else if (block.available[k] > 0) {
        block.separate = true;
      }
    } else if (toScratch && block.available[k] == want) {
      CompareWithReference(r, k);
    } else if (toScratch && block.available[k] > 0) {
      ReadSeparately(r, k);
    }
  }
  FinishCopy(r);
  for (int32_t k = 0; k < reading.sourceCount; ++k) reading.positions[k] += block.available[k];
  // The vote may write over the blocks taken: no comparison reads them then.
  if (reading.prefetch) SettleTakenCompares();
  return block;
}

// Writes count words of fill from the block's word on, at which no source
// votes, and counts them as no agreement.
void FillWords(VoteState& state, int32_t word, int32_t count, uint16_t fill, PlatformFile* output,
               const SampleObserver* samples) {
  for (int32_t i = 0; i < count; ++i) StoreWord(ScratchBlock, i, fill);
  Tally(state, word, count, 0, 0);
  if (samples != nullptr) samples->mergedBytes(ScratchBlock, 2 * count, samples->context);
  PlatformWrite(output, ScratchBlock, 2 * count);
}

void PutLe(uint8_t* bytes, uint64_t value, int32_t count) {
  for (int32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes value, count bytes little-endian at file offset at, into the part
// of the header from file offset blockStart that block holds.
void PatchHeader(uint8_t* block, int64_t blockStart, int32_t length, int64_t at, uint64_t value, int32_t count) {
  uint8_t bytes[8];
  PutLe(bytes, value, count);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t offset = at + i - blockStart;
    if (offset >= 0 && offset < length) block[offset] = bytes[i];
  }
}

// The ds64 chunk a RIFF file gets when its merge passes 4 GiB: its id and
// size, then the RIFF size, the data size and the count of sample frames,
// 64-bit each, and an empty table of other chunks' sizes.
constexpr int32_t DS64_PAYLOAD_BYTES = 28;
constexpr int32_t DS64_CHUNK_BYTES = 8 + DS64_PAYLOAD_BYTES;

void PutDs64Payload(uint8_t* payload, int64_t riffSize, int64_t sampleBytes, const WavLayout& layout) {
  std::memset(payload, 0, DS64_PAYLOAD_BYTES);
  PutLe(payload, static_cast<uint64_t>(riffSize), 8);
  PutLe(payload + 8, static_cast<uint64_t>(sampleBytes), 8);
  const int64_t frames = layout.hasFormat && layout.blockAlign > 0 ? sampleBytes / layout.blockAlign : 0;
  PutLe(payload + 16, static_cast<uint64_t>(frames), 8);
}

// How a merged file's header is made of source 0's: the sizes it states
// and where, for a merged file of sampleBytes sample bytes and tailBytes of
// chunks after them.
struct HeaderPlan {
  bool mend;       // the sizes say what the merged file holds
  bool toRf64;     // a RIFF file past 4 GiB becomes RF64
  bool junkHolds;  // ... its first chunk, a JUNK chunk, becoming the ds64 chunk
  bool insert;     // ... else a ds64 chunk put in before its first chunk
  int64_t riffSize;
  int64_t sampleBytes;
};

HeaderPlan PlanHeader(PlatformFile* source, const WavLayout& layout, int64_t sampleBytes, int64_t tailBytes) {
  HeaderPlan plan{};
  plan.sampleBytes = sampleBytes;
  plan.mend = sampleBytes != layout.statedSize || layout.sizeFromFile;
  // The pad byte of an odd size is the data chunk's.
  plan.riffSize = layout.dataStart - 8 + sampleBytes + (sampleBytes & 1) + tailBytes;
  // The start of a RIFF file's header: its id, and its first chunk's.
  uint8_t start[20] = {};
  const bool riff = layout.dataStart >= 20 && PlatformSeek(source, 0) && PlatformRead(source, start, 20) == 20 &&
                    std::memcmp(start, "RIFF", 4) == 0;
  plan.toRf64 = plan.mend && riff && layout.ds64At == NO_DS64 && plan.riffSize >= 0xFFFFFFFF;
  plan.junkHolds = plan.toRf64 && std::memcmp(start + 12, "JUNK", 4) == 0 &&
                   (start[16] | start[17] << 8 | start[18] << 16 | static_cast<uint32_t>(start[19]) << 24) >=
                       static_cast<uint32_t>(DS64_PAYLOAD_BYTES);
  plan.insert = plan.toRf64 && !plan.junkHolds;
  if (plan.insert) plan.riffSize += DS64_CHUNK_BYTES;
  return plan;
}

// The same header for another count of sample bytes, laid out as before
// (a header written is not made longer): past 4 GiB a RIFF header that was
// not made RF64 states the sizes as 0xFFFFFFFF.
HeaderPlan ReplanHeader(const HeaderPlan& before, int64_t sampleBytes) {
  HeaderPlan plan = before;
  plan.sampleBytes = sampleBytes;
  plan.mend = true;
  plan.riffSize = before.riffSize - before.sampleBytes - (before.sampleBytes & 1) + sampleBytes + (sampleBytes & 1);
  return plan;
}

// Copies every byte of source 0 before its samples to output, or the
// canonical header's 44 bytes, padded with 0xFF, for a file without chunks,
// with the sizes and layout plan gives (PlanHeader).
void CopyHeader(PlatformFile* source, const WavLayout& layout, const HeaderPlan& plan, PlatformFile* output) {
  PlatformSeek(source, 0);
  if (!layout.chunked) {
    uint8_t header[CANONICAL_HEADER_SIZE];
    std::memset(header, 0xFF, sizeof header);
    PlatformRead(source, header, CANONICAL_HEADER_SIZE);
    PlatformWrite(output, header, CANONICAL_HEADER_SIZE);
    return;
  }
  const int64_t sampleBytes = plan.sampleBytes;
  const int64_t riffSize = plan.riffSize;
  int64_t at = 0;
  while (at < layout.dataStart) {
    const int64_t left = layout.dataStart - at;
    const int32_t want = left < BLOCK_BYTES ? static_cast<int32_t>(left) : BLOCK_BYTES;
    const int32_t got = PlatformRead(source, SourceBlocks[0], want);
    if (got <= 0) break;
    uint8_t* block = SourceBlocks[0];
    if (plan.toRf64) {
      // Both 32-bit sizes say "see ds64".
      PatchHeader(block, at, got, 0, 0x34364652u, 4);  // "RF64"
      PatchHeader(block, at, got, 4, 0xFFFFFFFFu, 4);
      PatchHeader(block, at, got, layout.dataStart - 4, 0xFFFFFFFFu, 4);
      if (plan.junkHolds) {
        uint8_t payload[DS64_PAYLOAD_BYTES];
        PutDs64Payload(payload, riffSize, sampleBytes, layout);
        PatchHeader(block, at, got, 12, 0x34367364u, 4);  // "ds64"
        for (int32_t i = 0; i < DS64_PAYLOAD_BYTES; ++i) PatchHeader(block, at, got, 20 + i, payload[i], 1);
      }
    } else if (plan.mend) {
      if (layout.ds64At != NO_DS64 && layout.riffSizeField == 0xFFFFFFFFu) {
        PatchHeader(block, at, got, layout.ds64At, static_cast<uint64_t>(riffSize), 8);
      } else {
        PatchHeader(block, at, got, 4, riffSize < 0xFFFFFFFF ? static_cast<uint64_t>(riffSize) : 0xFFFFFFFFu, 4);
      }
      if (layout.ds64At != NO_DS64 && layout.dataSizeField == 0xFFFFFFFFu) {
        PatchHeader(block, at, got, layout.ds64At + 8, static_cast<uint64_t>(sampleBytes), 8);
      } else {
        PatchHeader(block, at, got, layout.dataStart - 4,
                    sampleBytes < 0xFFFFFFFF ? static_cast<uint64_t>(sampleBytes) : 0xFFFFFFFFu, 4);
      }
    }
    int32_t from = 0;
    if (plan.insert && at <= 12 && at + got > 12) {
      // The ds64 chunk right after "WAVE".
      from = static_cast<int32_t>(12 - at);
      uint8_t chunk[DS64_CHUNK_BYTES];
      std::memcpy(chunk, "ds64", 4);
      PutLe(chunk + 4, DS64_PAYLOAD_BYTES, 4);
      PutDs64Payload(chunk + 8, riffSize, sampleBytes, layout);
      if (!PlatformWrite(output, block, from) || !PlatformWrite(output, chunk, DS64_CHUNK_BYTES)) break;
    }
    if (!PlatformWrite(output, block + from, got - from)) break;
    at += got;
  }
}

// The bytes of source 0 after its data chunk (and its pad byte): the chunks
// that follow the samples. None unless it holds every sample it states (a
// placeholder's samples run to the end of the file).
int64_t TailBytes(const WavLayout& layout) {
  if (!layout.chunked || layout.sizeFromFile || layout.heldBytes < layout.dataSize) return 0;
  const int64_t tail = layout.fileSize - (layout.dataStart + layout.dataSize + (layout.dataSize & 1));
  return tail > 0 ? tail : 0;
}

// Copies those chunks after the merged samples.
void CopyTail(PlatformFile* source, const WavLayout& layout, int64_t tailBytes, PlatformFile* output) {
  if (tailBytes <= 0 || !PlatformSeek(source, layout.fileSize - tailBytes)) return;
  int64_t left = tailBytes;
  while (left > 0) {
    const int32_t want = left < BLOCK_BYTES ? static_cast<int32_t>(left) : BLOCK_BYTES;
    const int32_t got = PlatformRead(source, SourceBlocks[0], want);
    if (got <= 0 || !PlatformWrite(output, SourceBlocks[0], got)) break;
    left -= got;
  }
}

}  // namespace

void AskRunsThrough(PlatformFile* file, int64_t* advisedTo, int64_t end, int64_t fileEnd, int64_t runBytes) {
  if (runBytes <= 0) return;
  if (end > fileEnd) end = fileEnd;
  while (*advisedTo < end) {
    const int64_t left = fileEnd - *advisedTo;
    const int64_t length = left < runBytes ? left : runBytes;
    PlatformPrefetch(file, *advisedTo, length);
    *advisedTo += length;
  }
}

int64_t MergeRunBytes(int64_t readAheadBytes, int32_t sourceCount) {
  if (sourceCount < 1) return 0;
  constexpr int64_t LONGEST_RUN = 16 << 20;
  constexpr int64_t PAGE_BYTES = 4096;
  const int64_t share = readAheadBytes / sourceCount / PAGE_BYTES * PAGE_BYTES;
  return share < LONGEST_RUN ? share : LONGEST_RUN;
}

int64_t VoteWords(const WavLayout* layouts, int32_t sourceCount, const int64_t* shiftBytes,
                  const SourceMap* sourceMaps) {
  if (sourceMaps == nullptr) return VoteWords(layouts, sourceCount, shiftBytes);
  if (sourceCount < 1) return 0;
  // Per source, the shift of the last segment it votes in, and where a last
  // segment without a vote cuts it off.
  int64_t held = 0;
  int64_t declared = 0;
  for (int32_t k = 0; k < sourceCount && k < MAX_SOURCES; ++k) {
    const SourceMap& map = sourceMaps[k];
    // The shift from the start: a segment at word 0 gives it where the
    // merge began with another.
    int64_t startShift = shiftBytes != nullptr ? shiftBytes[k] : 0;
    if (map.count > 0 && map.segments[0].firstWord == 0 && map.segments[0].votes != 0) {
      startShift = map.segments[0].shiftBytes;
    }
    int64_t shift = startShift;
    int64_t cut = INT64_MAX;
    for (int32_t i = 0; i < map.count; ++i) {
      if (map.segments[i].votes != 0) {
        shift = map.segments[i].shiftBytes;
        cut = INT64_MAX;
      } else if (cut == INT64_MAX) {
        cut = map.segments[i].firstWord;
      }
    }
    const int64_t bytes = layouts[k].heldBytes - shift;
    int64_t words = bytes > 0 ? (bytes + 1) / 2 : 0;
    if (words > cut) words = cut;
    if (words > held) held = words;
    if (k == 0) {
      // Source 0's length on the vote's timeline: what it lacks part way
      // is added back, what it repeats taken off; its shift from the start
      // moves it, but the recording is as long.
      const int64_t declaredBytes = layouts[0].dataSize - (shift - startShift);
      declared = declaredBytes > 0 ? (declaredBytes + 1) / 2 : 0;
    }
  }
  return declared < held ? declared : held;
}

int64_t VoteWords(const WavLayout* layouts, int32_t sourceCount, const int64_t* shiftBytes) {
  if (sourceCount < 1) return 0;
  // Per source, the words at which it has a byte of its file (first, end),
  // and the end of the words its samples hold.
  int64_t first[MAX_SOURCES];
  int64_t fileEnd[MAX_SOURCES];
  int64_t held = 0;
  for (int32_t k = 0; k < sourceCount && k < MAX_SOURCES; ++k) {
    const int64_t shift = shiftBytes != nullptr ? shiftBytes[k] : 0;
    first[k] = shift < 0 ? (1 - shift) / 2 : 0;
    const int64_t inFile = layouts[k].fileSize - layouts[k].dataStart - shift;
    fileEnd[k] = inFile > 0 ? (inFile + 1) / 2 : 0;
    const int64_t bytes = layouts[k].heldBytes - shift;
    const int64_t words = bytes > 0 ? (bytes + 1) / 2 : 0;
    if (words > held) held = words;
  }
  // Source 0's declared samples: the merged file is as long, whatever its
  // shift against the others.
  const int64_t declared = SampleWords(layouts[0]);
  int64_t words = declared < held ? declared : held;
  // The vote ends at the first word at which no source has a byte left.
  int64_t covered = 0;
  for (bool grew = true; grew && covered < words;) {
    grew = false;
    for (int32_t k = 0; k < sourceCount && k < MAX_SOURCES; ++k) {
      if (first[k] <= covered && fileEnd[k] > covered) {
        covered = fileEnd[k];
        grew = true;
      }
    }
  }
  return words < covered ? words : covered;
}

const SourceMap* SourceMapsInUse(const SourceMap* maps, int32_t sourceCount) {
  for (int32_t k = 0; maps != nullptr && k < sourceCount && k < MAX_SOURCES; ++k) {
    if (maps[k].count > 0) return maps;
  }
  return nullptr;
}

int64_t MergedSampleBytes(const WavLayout& a, int64_t voteWords) {
  // An odd declared size ends in the pad byte, written with the last word.
  const int64_t declared = a.dataSize;
  return 2 * voteWords == declared + (declared & 1) ? declared : 2 * voteWords;
}

MergeCounts MergeFileSet(PlatformFile* const* sources, int32_t sourceCount, PlatformFile* output,
                         int32_t noSourceCounts, const MergeOptions& options) {
  WavLayout layouts[MAX_SOURCES];
  const int32_t count = sourceCount < 0 ? 0 : sourceCount > MAX_SOURCES ? MAX_SOURCES : sourceCount;
  for (int32_t k = 0; k < count; ++k) layouts[k] = FindSamples(sources[k]);
  return MergeFileSet(sources, layouts, sourceCount, output, noSourceCounts, options);
}

namespace {

// Where a merge stands between its blocks: the sources' reading, the maps
// in use and where each source's next segment starts, the vote's length and
// the words done.
struct Merging {
  const WavLayout* layouts;
  int32_t sourceCount;
  const MergeOptions* options;
  Reading reading;
  const SourceMap* maps;  // null: no segments (SourceMapsInUse)
  int32_t nextSegment[MAX_SOURCES];
  int64_t boundary[MAX_SOURCES];  // the word at which source k's next segment starts
  int64_t totalWords;
  int64_t done;
};

// Every source placed at word 0 at its shift from the start.
void StartReading(Merging& m, PlatformFile* const* sources) {
  const MergeOptions& options = *m.options;
  Reading& reading = m.reading;
  reading.sources = sources;
  reading.sourceCount = m.sourceCount;
  reading.totalWords = m.totalWords;
  reading.runBytes = MergeRunBytes(options.readAheadBytes, m.sourceCount);
  reading.samples = options.samples;
  // Two read-ahead threads rather than one: with the merged file written
  // behind the vote, one thread's copies from the page cache were what a
  // merge waited for (26 x 40 MB 0.77 times the time with one, 5 x 120 MB
  // 0.80); three or four that only read are slower than two.
  // Where the sources are many, the read-ahead threads also compare each
  // block with the reference's while it is in their cache, and four of
  // them do, rather than two that only read: the vote's thread, which
  // compares every other word with the reference's, is what such a merge
  // waits for, and reading bytes another core wrote costs it more than
  // the compare itself. Measured (median ratios of interleaved rounds,
  // against two threads that only read): 26 x 40 MB 0.78, 12 x 60 MB 0.88,
  // 8 x 80 MB 1.19, 5 x 120 MB 1.59, 3 x 300 MB 1.75.
  const bool many = m.sourceCount >= COMPARE_AHEAD_SOURCES;
  reading.prefetch = StartBlockPrefetch(many ? CompareBlocks : nullptr, many ? 4 : 2);
  for (int32_t k = 0; k < m.sourceCount; ++k) {
    reading.dataStart[k] = m.layouts[k].dataStart;
    reading.fileEnd[k] = m.layouts[k].fileSize;
    Place(reading, k, 0, options.shiftBytes != nullptr ? options.shiftBytes[k] : 0, true, INT64_MAX);
    // The caller may have asked for the start of every file already.
    if (reading.advisedTo[k] < options.advisedBytes) reading.advisedTo[k] = options.advisedBytes;
    m.nextSegment[k] = 0;
    m.boundary[k] = m.maps != nullptr && m.maps[k].count > 0 ? m.maps[k].segments[0].firstWord : INT64_MAX;
  }
}

// The timing of the words ahead (TimingSource), read where the read-ahead
// has been asked for; where it changed the maps, the vote's length and what
// each source is read to follow; the sources then go back to where the vote
// reads on.
void AdvanceTiming(Merging& m, VoteState& state) {
  const MergeOptions& options = *m.options;
  Reading& reading = m.reading;
  const ReadAheadRequest readAhead{ReadAheadThrough, &reading};
  const int64_t through = m.totalWords - m.done < BLOCK_WORDS ? m.totalWords : m.done + BLOCK_WORDS;
  if (options.timing->advance(through, readAhead, options.timing->context) &&
      (m.maps = SourceMapsInUse(options.sourceMaps, m.sourceCount)) != nullptr) {
    const int64_t before = m.totalWords;
    m.totalWords = VoteWords(m.layouts, m.sourceCount, options.shiftBytes, m.maps);
    reading.totalWords = m.totalWords;
    if (m.totalWords != before) TellLength(state, options, m.layouts[0], m.totalWords);
    for (int32_t k = 0; k < m.sourceCount; ++k) {
      const SourceMap& map = m.maps[k];
      if (m.nextSegment[k] > map.count) m.nextSegment[k] = map.count;
      m.boundary[k] = m.nextSegment[k] < map.count ? map.segments[m.nextSegment[k]].firstWord : INT64_MAX;
      const int64_t from = reading.lateWords[k] > m.done ? reading.lateWords[k] : m.done;
      const int64_t end = m.boundary[k] < m.totalWords ? m.boundary[k] : m.totalWords;
      reading.neededTo[k] = reading.positions[k] + (end > from ? 2 * (end - from) : 0);
    }
  }
  for (int32_t k = 0; k < m.sourceCount; ++k) reading.unsought[k] = true;
}

// Each source at the segment that starts at the next word (or, out of
// order, before it).
void PlaceSegments(Merging& m) {
  for (int32_t k = 0; k < m.sourceCount; ++k) {
    if (m.boundary[k] > m.done) continue;
    const SourceMap& map = m.maps[k];
    while (m.nextSegment[k] < map.count && map.segments[m.nextSegment[k]].firstWord <= m.done) ++m.nextSegment[k];
    m.boundary[k] = m.nextSegment[k] < map.count ? map.segments[m.nextSegment[k]].firstWord : INT64_MAX;
    const SourceSegment& segment = map.segments[m.nextSegment[k] - 1];
    Place(m.reading, k, m.done, segment.shiftBytes, segment.votes != 0, m.boundary[k]);
  }
}

// The next block's words: up to BLOCK_WORDS, ending where a late source
// starts and where a segment does, so that inside a block every source that
// has started holds its words from the block's start. *anyVotes: some
// source votes in it.
int32_t NextBlockWords(const Merging& m, bool* anyVotes) {
  int64_t words = m.totalWords - m.done < BLOCK_WORDS ? m.totalWords - m.done : BLOCK_WORDS;
  *anyVotes = false;
  for (int32_t k = 0; k < m.sourceCount; ++k) {
    const int64_t late = m.reading.lateWords[k];
    const bool ended = m.reading.ended[k];
    if (!ended && late > m.done && late - m.done < words) words = late - m.done;
    if (m.boundary[k] - m.done < words) words = m.boundary[k] - m.done;
    if (!ended && late <= m.done) *anyVotes = true;
  }
  return static_cast<int32_t>(words);
}

// Reads and votes the block of words from m.done on; *outcome: the buffer
// the merged words are in. Returns the words voted (fewer than words where a
// source ended part way and every source has: the vote ends there).
int32_t VoteBlock(Merging& m, VoteState& state, int32_t words, const uint8_t** outcome) {
  // Reading may change the buffers' places: the outcome's is known after it.
  const BlockRead block = ReadBlock(m.reading, m.done, words);
  *outcome = SourceBlocks[0];
  if (block.separate) return VoteSeparateBlock(state, block.available, words);
  if (block.reference < 0) return 0;
  SortDifferences(block.differenceCount);
  *outcome = SourceBlocks[block.reference];
  // With no source kept whole, the vote changes the reference at table
  // words only: as many as the table holds at most.
  const SampleObserver* samples = m.reading.samples;
  state.changes =
      samples != nullptr && samples->outcomeChanges != nullptr && block.dense == 0 ? ReferenceChanges : nullptr;
  state.changeCount = 0;
  VoteStretch(state, Stretch{0, words, block.members, std::popcount(block.members), block.reference, block.dense,
                             Differences, block.differenceCount, SourceBlocks[block.reference]});
  if (state.changes != nullptr) samples->outcomeChanges(ReferenceChanges, state.changeCount, samples->context);
  state.changes = nullptr;
  return words;
}

// Writes count bytes of a block's outcome, in one of the block buffers,
// behind the vote: the buffer is the write's until PLATFORM_WRITE_BEHIND_DEPTH
// more are asked for, and the oldest of the buffers written behind, done by
// then, takes its place.
bool WriteOutcome(PlatformFile* output, const uint8_t* outcome, int32_t count) {
  uint8_t** slot = ScratchBlock == outcome ? &ScratchBlock : nullptr;
  for (int32_t k = 0; slot == nullptr && k < MAX_SOURCES; ++k) {
    if (SourceBlocks[k] == outcome) slot = &SourceBlocks[k];
  }
  if (count <= 0 || slot == nullptr) return PlatformWrite(output, outcome, count);
  if (!PlatformWriteBehind(output, outcome, count)) return false;
  std::swap(*slot, Buffers.writing[Buffers.writingFirst]);
  Buffers.writingFirst = (Buffers.writingFirst + 1) % WRITE_BUFFERS;
  return true;
}

// Writes the voted words of the block, and fill where no source votes at
// the rest of it (with maps). Returns the words written, or -1 where a write
// failed.
int32_t WriteBlock(Merging& m, VoteState& state, const uint8_t* outcome, int32_t voted, int32_t words,
                   PlatformFile* output) {
  const MergeOptions& options = *m.options;
  // The observer sees the outcome while the vote has left it in cache.
  if (options.samples != nullptr && voted > 0) options.samples->mergedBytes(outcome, 2 * voted, options.samples->context);
  if (!WriteOutcome(output, outcome, 2 * voted)) return -1;
  if (voted == words || m.maps == nullptr) return voted;
  // No source votes at these words, though some does later on.
  FillWords(state, voted, words - voted, options.fillWord, output, options.samples);
  return PlatformWriteFailed(output) ? -1 : words;
}

}  // namespace

MergeCounts MergeFileSet(PlatformFile* const* sources, const WavLayout* layouts, int32_t sourceCount,
                         PlatformFile* output, int32_t noSourceCounts, const MergeOptions& options) {
  VoteState state{};
  state.sourceCount = sourceCount;
  state.keepSourceCounts = noSourceCounts == 0;
  if (options.observer != nullptr && options.observer->events != nullptr) state.observer = options.observer;
  if (options.samples != nullptr && options.samples->disagreement != nullptr) state.keeper = options.samples;
  if (sourceCount < 1 || sourceCount > MAX_SOURCES) return Reported(state);

  static Merging m;
  m = Merging{};
  m.layouts = layouts;
  m.sourceCount = sourceCount;
  m.options = &options;
  m.maps = SourceMapsInUse(options.sourceMaps, sourceCount);
  m.totalWords = VoteWords(layouts, sourceCount, options.shiftBytes, m.maps);
  const int64_t startWords = m.totalWords;
  const int64_t tailBytes = TailBytes(layouts[0]);
  const HeaderPlan plan = PlanHeader(sources[0], layouts[0], MergedSampleBytes(layouts[0], m.totalWords), tailBytes);
  CopyHeader(sources[0], layouts[0], plan, output);
  if (PlatformWriteFailed(output)) return Reported(state);
  if (options.samplesAt != nullptr) {
    *options.samplesAt = !layouts[0].chunked ? CANONICAL_HEADER_SIZE
                         : plan.insert       ? layouts[0].dataStart + DS64_CHUNK_BYTES
                                             : layouts[0].dataStart;
  }
  if (m.totalWords == 0 && options.timing == nullptr) {
    CopyTail(sources[0], layouts[0], tailBytes, output);
    return Reported(state);
  }

  StartReading(m, sources);
  const MergeProgress* progress = options.progress;
  for (;;) {
    if (options.timing != nullptr) AdvanceTiming(m, state);
    if (m.done >= m.totalWords) break;
    PlaceSegments(m);
    bool anyVotes = false;
    const int32_t words = NextBlockWords(m, &anyVotes);
    state.blockStart = m.done;
    const uint8_t* outcome = SourceBlocks[0];
    const int32_t voted = anyVotes ? VoteBlock(m, state, words, &outcome) : 0;
    const int32_t written = WriteBlock(m, state, outcome, voted, words, output);
    if (written < 0) break;
    m.done += written;
    // A source gave fewer bytes than its file held when the vote began (it
    // changed, or failed): nothing more is written or counted.
    if (written < words) break;
    if (progress != nullptr && progress->wordsDone != nullptr) {
      progress->wordsDone(m.done, m.totalWords, progress->context);
    }
  }
  // The blocks read ahead of a vote that ended are not wanted: the caller
  // closes the files once this returns.
  if (m.reading.prefetch) EndBlockPrefetch();
  PlatformWriteSettle(output);
  const bool complete = m.done >= m.totalWords;
  if (complete) CopyTail(sources[0], layouts[0], tailBytes, output);
  // Timing found on the way made the vote longer or shorter: the header
  // says what the file holds.
  const int64_t heldWords = complete ? m.totalWords : m.done;
  if (options.timing != nullptr && heldWords != startWords && PlatformSeek(output, 0)) {
    CopyHeader(sources[0], layouts[0], ReplanHeader(plan, MergedSampleBytes(layouts[0], heldWords)), output);
  }
  if (state.observer != nullptr) FlushEvents(state);
  return Reported(state);
}
