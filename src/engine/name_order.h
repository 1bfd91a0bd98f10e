// The names a run takes, and their order: the order NTFS lists them in, on
// every system alike (POSIX file systems and FAT list in no order).
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr int32_t MAX_NAMES = 100;  // names merged in one run

// Compares as NTFS orders names: ASCII letters as upper case, the other
// bytes as they are, unsigned; names equal so are ordered by their bytes.
// Negative when a comes first, 0 for the same name, positive otherwise.
int32_t CompareNames(const char* a, const char* b);

// The first MAX_NAMES names in that order of all the names given to it
// that come after a bound (all of them without one), kept in fixed storage
// as they come: every such name is counted. Listing a folder again with the
// last name kept as the bound gives the next MAX_NAMES, and so on: every
// name in order, in fixed memory.
struct FirstNames {
  int32_t seen;                // names given after the bound
  int32_t kept;                // min(seen, MAX_NAMES)
  int32_t order[MAX_NAMES];    // slots of the kept names, in order
  char names[MAX_NAMES][NAME_CAPACITY];
  bool bounded;
  char after[NAME_CAPACITY];   // the bound, when bounded
};

// after: the bound (a name of at most NAME_CAPACITY - 1 bytes), or null.
void StartFirstNames(FirstNames& first, const char* after = nullptr);

// Counts name and keeps it if it comes after the bound and is among the
// first MAX_NAMES so far. A NameVisitor: context is the FirstNames.
void AddName(const char* name, void* context);

// The i-th kept name in order, 0 <= i < kept.
const char* NameAt(const FirstNames& first, int32_t i);
