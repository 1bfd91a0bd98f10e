// The vote works block by block through fixed buffers. Where every voting
// source holds the same bytes, the block of the lowest voting source is the
// outcome and is written as it is; only words where sources differ are voted
// one by one. The result, the choice history included, is exactly that of
// voting every word on its own.
#include "engine/merge.h"

#include <cstring>

#include "engine/wav_layout.h"

namespace {

constexpr int32_t BLOCK_WORDS = 1 << 17;  // 256 KiB of samples per source and block
constexpr int32_t BLOCK_BYTES = 2 * BLOCK_WORDS;
constexpr int32_t UNIT_WORDS = 4;         // words compared at once as one 64-bit load
constexpr int32_t CHUNK_UNITS = 64;       // units whose differences are gathered together

// One block of each source. Block 0 doubles as the output block: each word is
// overwritten with the chosen value once it has been voted.
alignas(64) uint8_t SourceBlocks[MAX_SOURCES][BLOCK_BYTES];

struct VoteState {
  int32_t sourceCount;
  bool keepSourceCounts;
  int32_t previous;        // source chosen for the previous word
  int32_t beforePrevious;  // source chosen two words earlier
  MergeCounts counts;
};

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

// Votes one word: values[k] is source k's word, counted only where votes[k].
// At least one source votes. Returns the value to write.
int32_t VoteWord(VoteState& state, const int32_t* values, const bool* votes) {
  const int32_t n = state.sourceCount;
  int32_t best = -1;
  int32_t winner = 0;
  for (int32_t a = 0; a < n; ++a) {
    if (!votes[a]) continue;
    int32_t agreement = 0;
    for (int32_t b = 0; b < n; ++b) {
      if (b != a && votes[b] && values[b] == values[a]) ++agreement;
    }
    // Strictly greater: ties go to the lowest source, and with no agreement
    // at all the winner is the lowest voting source.
    if (agreement > best) {
      best = agreement;
      winner = a;
    }
  }
  int32_t chosen = winner;
  if (best == 0) {
    ++state.counts.ngCount;
    if (state.keepSourceCounts) {
      for (int32_t k = 0; k < n; ++k) ++state.counts.disagreeCounts[k];
    }
    // No agreement: the source chosen two words earlier, if it still votes.
    if (votes[state.beforePrevious]) chosen = state.beforePrevious;
  } else {
    if (best == 1) ++state.counts.poorCount;
    if (state.keepSourceCounts) {
      for (int32_t k = 0; k < n; ++k) {
        if (!votes[k] || values[k] != values[winner]) ++state.counts.disagreeCounts[k];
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
  StoreWord(SourceBlocks[0], word, VoteWord(state, values, members.votes));
  return false;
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
        state.previous = first;
        state.beforePrevious = first;
        continue;
      }
      for (int32_t w = at; w < at + UNIT_WORDS; ++w) agreed += VoteMemberWord(state, members, w);
    }
    word += units * UNIT_WORDS;
  }
  for (; word < end; ++word) agreed += VoteMemberWord(state, members, word);

  // Each fully agreed word: a pair is Poor, and every ended source disagreed.
  if (members.count == 2) state.counts.poorCount += static_cast<int32_t>(agreed);
  if (state.keepSourceCounts && members.count < state.sourceCount) {
    for (int32_t k = 0; k < state.sourceCount; ++k) {
      if (!members.votes[k]) state.counts.disagreeCounts[k] += static_cast<int32_t>(agreed);
    }
  }
}

// Words [begin, end) with a single member: every word is NG, and the
// fallback can only ever pick that member.
void SingleMemberStretch(VoteState& state, int32_t member, int32_t begin, int32_t end) {
  const int32_t length = end - begin;
  if (member != 0) {
    std::memcpy(SourceBlocks[0] + 2 * begin, SourceBlocks[member] + 2 * begin,
                static_cast<size_t>(2 * length));
  }
  state.counts.ngCount += length;
  if (state.keepSourceCounts) {
    for (int32_t k = 0; k < state.sourceCount; ++k) state.counts.disagreeCounts[k] += length;
  }
  Choose(state, member);
  if (length > 1) Choose(state, member);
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
  StoreWord(SourceBlocks[0], word, VoteWord(state, values, votes));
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

}  // namespace

MergeCounts MergeFileSet(PlatformFile* const* sources, int32_t sourceCount, PlatformFile* output,
                         int32_t noSourceCounts, const MergeProgress* progress) {
  VoteState state{};
  state.sourceCount = sourceCount;
  state.keepSourceCounts = noSourceCounts == 0;
  if (sourceCount < 1 || sourceCount > MAX_SOURCES) return state.counts;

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

  const int32_t size = layouts[0].dataSize;
  if (size <= 0 || PlatformWriteFailed(output)) return state.counts;
  const int32_t totalWords = ((size - 1) >> 1) + 1;

  bool ended[MAX_SOURCES];
  for (int32_t k = 0; k < sourceCount; ++k) {
    ended[k] = !PlatformSeek(sources[k], layouts[k].dataStart);
  }

  int32_t done = 0;
  while (done < totalWords) {
    const int32_t words =
        totalWords - done < BLOCK_WORDS ? totalWords - done : BLOCK_WORDS;
    int32_t available[MAX_SOURCES];
    for (int32_t k = 0; k < sourceCount; ++k) {
      available[k] = ended[k] ? 0 : PlatformRead(sources[k], SourceBlocks[k], 2 * words);
      // A stream that comes up short has ended (or failed) for good.
      if (available[k] < 2 * words) ended[k] = true;
    }
    const int32_t voted = VoteBlock(state, available, words);
    if (!PlatformWrite(output, SourceBlocks[0], 2 * voted)) break;
    done += voted;
    if (voted < words) {
      // No source is left to vote: nothing more is written, and every
      // remaining word counts as a position without agreement.
      const int32_t remaining = totalWords - done;
      state.counts.ngCount += remaining;
      if (state.keepSourceCounts) {
        for (int32_t k = 0; k < sourceCount; ++k) state.counts.disagreeCounts[k] += remaining;
      }
      break;
    }
    if (progress != nullptr && progress->wordsDone != nullptr) {
      progress->wordsDone(done, totalWords, progress->context);
    }
  }
  return state.counts;
}
