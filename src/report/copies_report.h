// The stretches that captures holding the same samples decided alone: where
// the group that won the vote is made of such copies only (two or more of
// them, one witness in truth) and every other capture disagreed. Which
// captures are copies is known only once the whole file is read, so the
// stretches are gathered while it is merged, from the vote's events, for the
// groups that are still the same so far (VerifySameSoFar), and kept at the
// end only where the copies held the same samples over the whole file.
#pragma once

#include <cstdint>

#include "engine/merge.h"
#include "report/disagreement_report.h"

// Stretches kept for one file. Once the table is full, later positions of
// the last stretch's captures draw it on, whatever the gap (its positions are
// then fewer than the words it spans), and those of other captures are left
// out.
constexpr int32_t COPIES_CAPACITY = 4096;

struct CopiesBuilder {
  // True when every capture in captures (two or more) has held the same
  // samples as the others so far: the verify pass says (VerifySameSoFar).
  bool (*sameSoFar)(uint32_t captures);
  int32_t count;
  Stretch stretches[COPIES_CAPACITY];  // kind STRETCH_COPIES; captures: the copies that won
};

void StartCopies(CopiesBuilder& builder, bool (*sameSoFar)(uint32_t captures));

// Adds what the vote decided at event, given the file set's sourceCount:
// kept where the winners (the captures not disagreeing) are two or more and
// all the same so far. Positions of the same winners with fewer than
// STRETCH_GAP_WORDS words between them make one stretch.
void AddCopiesEvent(CopiesBuilder& builder, const VoteEvent& event, int32_t sourceCount);

// Drops the stretches whose winners are not all the same capture in the end:
// sameAs[k] as VerifyResult's. Gives the stretches left, in order.
int32_t KeepCopies(CopiesBuilder& builder, const int32_t* sameAs, int32_t sourceCount);
