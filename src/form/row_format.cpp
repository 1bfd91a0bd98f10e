#include "form/row_format.h"

#include <cstdio>

void FormatDecimal(int32_t value, char (&text)[ROW_NUMBER_CAPACITY]) {
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
}

void FormatHex(int32_t value, char (&text)[ROW_NUMBER_CAPACITY]) {
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(static_cast<uint32_t>(value)));
}

void FormatHexPrefixed(int32_t value, char (&text)[ROW_NUMBER_CAPACITY]) {
  std::snprintf(text, sizeof text, "%#x", static_cast<unsigned>(static_cast<uint32_t>(value)));
}
