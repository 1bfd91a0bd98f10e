#include "engine/workspace_path.h"

int32_t FindSeparatorPosition(const char* text, int32_t length, char separator,
                              LeadByteTest isLeadByte) {
  // Scan forwards: only a scan from the start knows which bytes are the second
  // half of a double-byte character, whatever values those bytes have.
  int32_t found = -1;
  int32_t position = 0;
  while (position < length) {
    const auto byte = static_cast<uint8_t>(text[position]);
    if (isLeadByte(byte) && position + 1 < length) {
      position += 2;
      continue;
    }
    if (position > 0 && text[position] == separator) found = position;
    ++position;
  }
  return found;
}

int32_t CutToCharacters(const char* text, int32_t length, int32_t limit, LeadByteTest isLeadByte) {
  int32_t position = 0;
  while (position < length) {
    const int32_t width =
        (isLeadByte(static_cast<uint8_t>(text[position])) && position + 1 < length) ? 2 : 1;
    if (position + width > limit) break;
    position += width;
  }
  return position;
}
