#include "engine/name_order.h"

#include <cstring>

#include "shared/text_buffer.h"

namespace {

uint8_t UpperCase(uint8_t byte) { return byte >= 'a' && byte <= 'z' ? static_cast<uint8_t>(byte - 32) : byte; }

}  // namespace

int32_t CompareNames(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const uint8_t*>(a);
  const auto* y = reinterpret_cast<const uint8_t*>(b);
  int32_t tie = 0;  // the first byte difference, for names equal as upper case
  for (;; ++x, ++y) {
    const uint8_t ux = UpperCase(*x);
    const uint8_t uy = UpperCase(*y);
    if (ux != uy) return ux < uy ? -1 : 1;
    if (tie == 0 && *x != *y) tie = *x < *y ? -1 : 1;
    if (*x == 0) return tie;
  }
}

void StartFirstNames(FirstNames& first, const char* after) {
  first.seen = 0;
  first.kept = 0;
  first.bounded = after != nullptr && CopyText(first.after, NAME_CAPACITY, after);
}

void AddName(const char* name, void* context) {
  FirstNames& first = *static_cast<FirstNames*>(context);
  if (first.bounded && CompareNames(name, first.after) <= 0) return;
  ++first.seen;
  int32_t slot = first.kept;
  if (first.kept == MAX_NAMES) {
    // Full: the new name takes the place of the last one, if it comes before.
    slot = first.order[MAX_NAMES - 1];
    if (CompareNames(name, first.names[slot]) >= 0) return;
    --first.kept;
  }
  if (!CopyText(first.names[slot], NAME_CAPACITY, name)) return;  // the listing gives none so long
  int32_t at = first.kept;
  while (at > 0 && CompareNames(name, first.names[first.order[at - 1]]) < 0) {
    first.order[at] = first.order[at - 1];
    --at;
  }
  first.order[at] = slot;
  ++first.kept;
}

const char* NameAt(const FirstNames& first, int32_t i) { return first.names[first.order[i]]; }
