// Finding the work-space folder's separator in a path, with and without
// double-byte characters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "case_name.h"
#include "engine/workspace_path.h"

namespace {

// Lead bytes of code page 932 (Shift_JIS).
bool IsCp932LeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool NoLeadBytes(uint8_t) { return false; }

struct SeparatorCase {
  const char* name;
  const char* path;
  LeadByteTest leadBytes;
  int32_t expected;  // position of the separator, -1 for none
};

class SeparatorSearch : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(SeparatorSearch, FindsTheLastRealSeparator) {
  const SeparatorCase& c = GetParam();
  EXPECT_EQ(FindSeparatorPosition(c.path, static_cast<int32_t>(std::strlen(c.path)), '\\', c.leadBytes),
            c.expected)
      << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeparatorSearch,
    ::testing::Values(
        SeparatorCase{"file_in_folder", "C:\\ws\\x.wav", IsCp932LeadByte, 5},
        SeparatorCase{"ends_in_separator", "C:\\ws\\", IsCp932LeadByte, 5},
        SeparatorCase{"drive_root", "C:\\x", IsCp932LeadByte, 2},
        SeparatorCase{"only_at_position_1", "x\\y", IsCp932LeadByte, 1},
        SeparatorCase{"position_0_is_never_one", "\\x", IsCp932LeadByte, -1},
        SeparatorCase{"empty", "", IsCp932LeadByte, -1},
        SeparatorCase{"none", "abc", IsCp932LeadByte, -1},
        // 表 is 95 5C: its second byte is not a separator.
        SeparatorCase{"trail_byte_5c_is_passed_over", "C:\\ws\\\x95\x5C", IsCp932LeadByte, 5},
        SeparatorCase{"trail_byte_5c_then_real_one", "C:\\\x95\x5C\\x.wav", IsCp932LeadByte, 5},
        // ゲーム ends in 83 80: the separator after it is real.
        SeparatorCase{"after_trail_byte_80", "C:\\\x83\x51\x81\x5B\x83\x80\\x.wav", IsCp932LeadByte, 9},
        // ソ is 83 5C, then 表 95 5C, then a real separator.
        SeparatorCase{"two_5c_trail_bytes", "D:\\\x83\x5C\x95\x5C\\y", IsCp932LeadByte, 7},
        // 日 is 93 FA, a trail byte in E0-FF.
        SeparatorCase{"after_trail_byte_fa", "C:\\\x93\xFA\\x.wav", IsCp932LeadByte, 5},
        // A lead byte with nothing behind it is a byte of its own.
        SeparatorCase{"lead_byte_at_end", "C:\\ws\\\x81", IsCp932LeadByte, 5},
        // café in a single-byte code page: é is E9, no lead byte.
        SeparatorCase{"single_byte_code_page", "C:\\caf\xE9\\x.wav", NoLeadBytes, 7},
        SeparatorCase{"single_byte_5c_after_high_byte", "C:\\a\x95\\x", NoLeadBytes, 5}),
    CaseName());

TEST(SeparatorSearch, ForwardSlashOnPosix) {
  const char* path = "/home/u/ws/x.wav";
  EXPECT_EQ(FindSeparatorPosition(path, static_cast<int32_t>(std::strlen(path)), '/', NoLeadBytes), 10);
}

struct CutCase {
  const char* text;
  int32_t limit;
  int32_t expected;
};

TEST(CutToCharacters, NeverSplitsADoubleByteCharacter) {
  const CutCase cases[] = {
      {"abcdef", 4, 4},
      {"ab\x95\x5C" "cd", 3, 2},  // 表 would be split: cut before it
      {"ab\x95\x5C" "cd", 4, 4},
      {"abc", 10, 3},
      {"\x81", 1, 1},  // a lone lead byte at the end is one byte
  };
  for (const CutCase& c : cases) {
    EXPECT_EQ(CutToCharacters(c.text, static_cast<int32_t>(std::strlen(c.text)), c.limit, IsCp932LeadByte),
              c.expected)
        << c.text << " limit " << c.limit;
  }
}

}  // namespace
