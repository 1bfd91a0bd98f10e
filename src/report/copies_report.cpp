#include "report/copies_report.h"

#include <bit>

void StartCopies(CopiesBuilder& builder, bool (*sameSoFar)(uint32_t captures)) {
  builder.sameSoFar = sameSoFar;
  builder.count = 0;
}

void AddCopiesEvent(CopiesBuilder& builder, const VoteEvent& event, int32_t sourceCount) {
  if (event.kind != VOTE_POOR && event.kind != VOTE_DISAGREE) return;
  const uint32_t all = sourceCount >= 32 ? ~0u : (1u << sourceCount) - 1u;
  const uint32_t winners = all & ~event.disagreeing;
  if (std::popcount(winners) < 2 || builder.sameSoFar == nullptr || !builder.sameSoFar(winners)) return;
  const int64_t last = event.firstWord + event.wordCount - 1;
  if (builder.count > 0) {
    Stretch& open = builder.stretches[builder.count - 1];
    const bool near = event.firstWord - open.lastWord - 1 < STRETCH_GAP_WORDS;
    if (open.captures == winners && (near || builder.count == COPIES_CAPACITY)) {
      open.lastWord = last;
      open.positions += event.wordCount;
      return;
    }
    if (builder.count == COPIES_CAPACITY) return;
  }
  builder.stretches[builder.count++] = Stretch{STRETCH_COPIES, event.firstWord, last, event.wordCount, winners};
}

int32_t KeepCopies(CopiesBuilder& builder, const int32_t* sameAs, int32_t sourceCount) {
  int32_t kept = 0;
  for (int32_t i = 0; i < builder.count; ++i) {
    const Stretch& stretch = builder.stretches[i];
    int32_t witness = -1;
    bool same = true;
    for (int32_t k = 0; k < sourceCount; ++k) {
      if (((stretch.captures >> k) & 1u) == 0) continue;
      if (witness < 0) witness = sameAs[k];
      else same = same && sameAs[k] == witness;
    }
    if (same && witness >= 0) builder.stretches[kept++] = stretch;
  }
  builder.count = kept;
  return kept;
}
