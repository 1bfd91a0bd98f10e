// The texts of the number rows of the form: a setting in decimal, in
// hexadecimal without prefix (static controls) and with "0x" (painted rows).
#pragma once

#include <cstdint>

// Room for the longest of them, "0xffffffff" or "-2147483648", and a zero.
constexpr int32_t ROW_NUMBER_CAPACITY = 16;

// "%d": signed decimal, "-" for negative values.
void FormatDecimal(int32_t value, char (&text)[ROW_NUMBER_CAPACITY]);

// "%x": lower-case digits of the 32-bit two's complement, no prefix, no
// leading zeros.
void FormatHex(int32_t value, char (&text)[ROW_NUMBER_CAPACITY]);

// "%#x": as FormatHex behind "0x", except that 0 gives "0" alone.
void FormatHexPrefixed(int32_t value, char (&text)[ROW_NUMBER_CAPACITY]);
