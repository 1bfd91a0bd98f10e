// Finding the work-space folder in a path inside it.
#pragma once

#include <cstdint>

using LeadByteTest = bool (*)(uint8_t byte);

// Returns the position of the last separator in text[0 .. length) that is not
// the trail byte of a double-byte character (as isLeadByte tells lead bytes),
// or -1 when there is none. Position 0 is never a separator. The folder is
// text[0 .. position], separator included.
int32_t FindSeparatorPosition(const char* text, int32_t length, char separator,
                              LeadByteTest isLeadByte);

// The longest prefix of text[0 .. length), at most limit bytes, that does not
// end inside a double-byte character.
int32_t CutToCharacters(const char* text, int32_t length, int32_t limit, LeadByteTest isLeadByte);
