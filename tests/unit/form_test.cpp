// The form's portable part: the rows of the form table, what each row type
// declares, the conversion from form units to pixels and the number texts of
// the number rows.
#ifdef _WIN32
// Before any header that includes shared/slots.h, which replaces the LANG_
// names that windows.h defines.
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "form/form_geometry.h"
#include "form/form_table.h"
#include "form/row_format.h"
#include "shared/slots.h"
#include "form/window_tables.h"

namespace {

// A Shift_JIS (code page 932) text as UTF-8; a marker text when it does not
// convert, so that a comparison fails visibly.
std::string ShiftJisToUtf8(const char* text) {
  const std::string failed = "<not Shift_JIS>";
#ifdef _WIN32
  const int wideLength = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (wideLength <= 0) return failed;
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, -1, wide.data(), wideLength);
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return failed;
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), length, nullptr, nullptr);
  utf8.resize(static_cast<size_t>(length - 1));  // the terminator
  return utf8;
#else
  iconv_t converter = iconv_open("UTF-8", "SHIFT_JIS");
  if (converter == reinterpret_cast<iconv_t>(-1)) return failed;
  std::string input(text);
  std::string output(input.size() * 4 + 4, '\0');
  char* in = input.data();
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size();
  const size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
  iconv_close(converter);
  if (converted == static_cast<size_t>(-1) || inLeft != 0) return failed;
  output.resize(output.size() - outLeft);
  return output;
#endif
}

// ---------------------------------------------------------------------------
// The rows of the form table.

struct ExpectedRow {
  int32_t row;
  int32_t type, slot, param;
  uint32_t style;
  int32_t left, top, right, bottom;
  const char* japanese;  // UTF-8; null when the row has no caption
  const char* english;
};

const ExpectedRow EXPECTED_ROWS[] = {
    {0, ROW_STATIC, -1, -1, 0x50000000u, 10, 6, 400, 16,
     ".wavファイルを比較して結果を出力します。", "Compire .wav files and output the result."},
    {1, ROW_BUTTON, -1, -1, 0x50000000u, 410, 5, 500, 17, "English", "Japanese"},
    {2, ROW_BUTTON, -1, -1, 0x50000000u, 505, 5, 520, 17, "#", "#"},
    {5, ROW_GROUPBOX, -1, -1, 0x50000007u, 10, 20, 520, 50, "作業場所", "Work space"},
    {6, ROW_BUTTON, 0, -1, 0x50000000u, 20, 35, 120, 47, "フォルダ選択", "Folder Select"},
    {7, ROW_SLOT_TEXT, 0, -1, 0x4000u, 130, 35, 510, 47, nullptr, nullptr},
    {8, ROW_CHECKBOX, 13, -1, 0x50000102u, 20, 55, 300, 67, "サマリファイル出力",
     "Output the summary file."},
    {38, ROW_BUTTON, -1, -1, 0x50000000u, 150, 75, 210, 87, "実行", "Execute"},
    {39, ROW_BUTTON, -1, 2, 0x50000000u, 250, 75, 310, 87, "中断", "Abort"},
    {40, ROW_SLOT_TEXT, 6, -1, 0x10u, 320, 75, 510, 87, nullptr, nullptr},
    {42, ROW_GROUPBOX, -1, -1, 0x50000007u, 10, 90, 520, 245, "実行結果(サマリ)",
     "Result(Summary)"},
    {43, ROW_EDIT, 5, -1, 0x50A000C4u, 15, 102, 510, 242, nullptr, nullptr},
};

const ExpectedRow* FindExpected(int32_t row) {
  for (const ExpectedRow& expected : EXPECTED_ROWS) {
    if (expected.row == row) return &expected;
  }
  return nullptr;
}

TEST(FormTable, EveryRowAsDeclared) {
  for (int32_t r = 0; r < FORM_ROW_COUNT; ++r) {
    SCOPED_TRACE(testing::Message() << "row " << r);
    const FormRow& row = FormTable[r];
    const ExpectedRow* expected = FindExpected(r);
    if (expected == nullptr) {
      EXPECT_EQ(row.type, ROW_NONE);
      EXPECT_EQ(row.slot, -1);
      EXPECT_EQ(row.param, -1);
      EXPECT_EQ(row.style, 0xFFFFFFFFu);
      EXPECT_EQ(row.left, 0);
      EXPECT_EQ(row.top, 0);
      EXPECT_EQ(row.right, 0);
      EXPECT_EQ(row.bottom, 0);
      EXPECT_EQ(row.caption[LANG_JAPANESE], nullptr);
      EXPECT_EQ(row.caption[LANG_ENGLISH], nullptr);
      continue;
    }
    EXPECT_EQ(row.type, expected->type);
    EXPECT_EQ(row.slot, expected->slot);
    EXPECT_EQ(row.param, expected->param);
    EXPECT_EQ(row.style, expected->style) << std::hex << "0x" << row.style;
    EXPECT_EQ(row.left, expected->left);
    EXPECT_EQ(row.top, expected->top);
    EXPECT_EQ(row.right, expected->right);
    EXPECT_EQ(row.bottom, expected->bottom);
    if (expected->english == nullptr) {
      EXPECT_EQ(row.caption[LANG_JAPANESE], nullptr);
      EXPECT_EQ(row.caption[LANG_ENGLISH], nullptr);
      continue;
    }
    ASSERT_NE(row.caption[LANG_JAPANESE], nullptr);
    ASSERT_NE(row.caption[LANG_ENGLISH], nullptr);
    EXPECT_STREQ(row.caption[LANG_ENGLISH], expected->english);
    EXPECT_EQ(ShiftJisToUtf8(row.caption[LANG_JAPANESE]), expected->japanese);
  }
}

TEST(FormTable, NamedIdsAreTheRowsOfTheirControls) {
  EXPECT_EQ(CMD_LANGUAGE, 1);
  EXPECT_EQ(CMD_RESET_SIZE, 2);
  EXPECT_EQ(CMD_SELECT_FOLDER, 6);
  EXPECT_EQ(CMD_SUMMARY_CHECK, 8);
  EXPECT_EQ(CMD_EXECUTE, 38);
  EXPECT_EQ(CMD_ABORT, 39);
  EXPECT_EQ(CTL_RESULT_EDIT, 43);
  // The rows' bindings by their names.
  EXPECT_EQ(FormTable[CMD_SELECT_FOLDER].slot, TEXT_WORKSPACE);
  EXPECT_EQ(FormTable[7].slot, TEXT_WORKSPACE);
  EXPECT_EQ(FormTable[CMD_SUMMARY_CHECK].slot, SLOT_SUMMARY_CHECK);
  EXPECT_EQ(FormTable[40].slot, TEXT_STATUS);
  EXPECT_EQ(FormTable[CTL_RESULT_EDIT].slot, TEXT_RESULT);
}

TEST(FormTable, Invariants) {
  const std::set<int32_t> READS_SLOT = {ROW_SLOT_TEXT,   ROW_SLOT_DECIMAL,     ROW_SLOT_HEX,
                                        ROW_RADIO,       ROW_CHECKBOX,         ROW_STATIC_SLOT_TEXT,
                                        ROW_STATIC_DECIMAL, ROW_STATIC_HEX,    ROW_EDIT};
  const std::set<int32_t> READS_CAPTION = {ROW_LABEL,    ROW_BUTTON, ROW_RADIO,
                                           ROW_CHECKBOX, ROW_GROUPBOX, ROW_STATIC};
  const std::set<int32_t> KNOWN = {ROW_NONE,     ROW_LABEL,    ROW_SLOT_TEXT, ROW_SLOT_DECIMAL,
                                   ROW_SLOT_HEX, ROW_EDGE,     ROW_BUTTON,    ROW_RADIO,
                                   ROW_CHECKBOX, ROW_GROUPBOX, ROW_STATIC,    ROW_STATIC_SLOT_TEXT,
                                   ROW_STATIC_DECIMAL, ROW_STATIC_HEX, ROW_EDIT};
  for (int32_t r = 0; r < FORM_ROW_COUNT; ++r) {
    SCOPED_TRACE(testing::Message() << "row " << r);
    const FormRow& row = FormTable[r];
    EXPECT_EQ(KNOWN.count(row.type), 1u) << "type " << row.type;
    if (READS_SLOT.count(row.type) != 0) {
      EXPECT_GE(row.slot, 0);
      EXPECT_LT(row.slot, 20);
    }
    if (row.type == ROW_BUTTON) {
      EXPECT_TRUE(row.slot == -1 || (row.slot >= 0 && row.slot < 20)) << row.slot;
    }
    if (READS_CAPTION.count(row.type) != 0) {
      ASSERT_NE(row.caption[LANG_JAPANESE], nullptr);
      ASSERT_NE(row.caption[LANG_ENGLISH], nullptr);
      EXPECT_NE(row.caption[LANG_JAPANESE][0], 0);
      EXPECT_NE(row.caption[LANG_ENGLISH][0], 0);
    }
    if (row.type == ROW_RADIO) {
      // The group's first radio button lies at or before the row and names itself.
      ASSERT_GE(row.param, 0);
      ASSERT_LE(row.param, r);
      EXPECT_EQ(FormTable[row.param].type, ROW_RADIO);
      EXPECT_EQ(FormTable[row.param].param, row.param);
    }
    const bool control = RowControlClass(row.type) != nullptr;
    const bool disabled = control && row.type != ROW_RADIO && row.param == PARAM_DISABLED;
    EXPECT_EQ(disabled, r == CMD_ABORT);
    // Every declared item has a rectangle of some extent; no item reaches
    // beyond 52 cells across or 24.5 cells down.
    if (row.type != ROW_NONE) {
      EXPECT_LT(row.left, row.right);
      EXPECT_LT(row.top, row.bottom);
      EXPECT_LE(row.right, 520);
      EXPECT_LE(row.bottom, 245);
    }
  }
}

#ifdef _WIN32
// The styles spelled out in the table are the system's own constants.
TEST(FormTable, StylesAreTheSystemConstants) {
  const uint32_t childVisible = WS_CHILD | WS_VISIBLE;
  EXPECT_EQ(FormTable[0].style, childVisible | SS_LEFT);
  EXPECT_EQ(FormTable[CMD_LANGUAGE].style, childVisible | BS_PUSHBUTTON);
  EXPECT_EQ(FormTable[CMD_RESET_SIZE].style, childVisible);
  EXPECT_EQ(FormTable[5].style, childVisible | BS_GROUPBOX);
  EXPECT_EQ(FormTable[CMD_SELECT_FOLDER].style, childVisible);
  EXPECT_EQ(FormTable[7].style, static_cast<uint32_t>(DT_PATH_ELLIPSIS | DT_LEFT | DT_TOP));
  EXPECT_EQ(FormTable[CMD_SUMMARY_CHECK].style, childVisible | BS_LEFT | BS_CHECKBOX);
  EXPECT_EQ(FormTable[CMD_EXECUTE].style, childVisible);
  EXPECT_EQ(FormTable[CMD_ABORT].style, childVisible);
  EXPECT_EQ(FormTable[40].style, static_cast<uint32_t>(DT_WORDBREAK));
  EXPECT_EQ(FormTable[42].style, childVisible | BS_GROUPBOX);
  EXPECT_EQ(FormTable[CTL_RESULT_EDIT].style,
            static_cast<uint32_t>(childVisible | WS_BORDER | WS_VSCROLL | ES_MULTILINE |
                                  ES_AUTOVSCROLL | ES_AUTOHSCROLL));
}
#endif

// ---------------------------------------------------------------------------
// What each type code declares, over every code and a few beyond.

TEST(RowTypes, ClassCaptionAndPaintByCode) {
  EXPECT_EQ(ROW_NONE, -1);
  EXPECT_EQ(ROW_LABEL, 1);
  EXPECT_EQ(ROW_SLOT_TEXT, 2);
  EXPECT_EQ(ROW_SLOT_DECIMAL, 3);
  EXPECT_EQ(ROW_SLOT_HEX, 4);
  EXPECT_EQ(ROW_EDGE, 11);
  EXPECT_EQ(ROW_BUTTON, 21);
  EXPECT_EQ(ROW_RADIO, 22);
  EXPECT_EQ(ROW_CHECKBOX, 23);
  EXPECT_EQ(ROW_GROUPBOX, 24);
  EXPECT_EQ(ROW_STATIC, 31);
  EXPECT_EQ(ROW_STATIC_SLOT_TEXT, 32);
  EXPECT_EQ(ROW_STATIC_DECIMAL, 33);
  EXPECT_EQ(ROW_STATIC_HEX, 34);
  EXPECT_EQ(ROW_EDIT, 41);

  const std::set<int32_t> BUTTONS = {21, 22, 23, 24};
  const std::set<int32_t> STATICS = {31, 32, 33, 34};
  const std::set<int32_t> CAPTIONED = {21, 22, 23, 24, 31};
  const std::set<int32_t> PAINTED = {1, 2, 3, 4, 11};
  for (int32_t code = -2; code <= 50; ++code) {
    SCOPED_TRACE(testing::Message() << "type " << code);
    const char* expectedClass = BUTTONS.count(code) != 0   ? "button"
                                : STATICS.count(code) != 0 ? "static"
                                : code == 41               ? "edit"
                                                           : nullptr;
    const char* actualClass = RowControlClass(code);
    if (expectedClass == nullptr) {
      EXPECT_EQ(actualClass, nullptr);
    } else {
      EXPECT_STREQ(actualClass, expectedClass);
    }
    EXPECT_EQ(RowHasCaption(code), CAPTIONED.count(code) != 0);
    EXPECT_EQ(RowIsPainted(code), PAINTED.count(code) != 0);
    EXPECT_FALSE(actualClass != nullptr && RowIsPainted(code));
  }
  for (const int32_t code : {INT32_MIN, -100, 100, INT32_MAX}) {
    EXPECT_EQ(RowControlClass(code), nullptr) << code;
    EXPECT_FALSE(RowHasCaption(code)) << code;
    EXPECT_FALSE(RowIsPainted(code)) << code;
  }
}

// ---------------------------------------------------------------------------
// Form units to pixels.

// left, top, right, bottom: compared and printed as one value.
std::array<int32_t, 4> Edges(const PixelRect& r) { return {r.left, r.top, r.right, r.bottom}; }

PixelRect RowInPixels(int32_t row, CellSize cell, CellOrigin origin) {
  const FormRow& r = FormTable[row];
  return ConvertFormRect(r.left, r.top, r.right, r.bottom, cell, origin);
}

TEST(FormGeometry, RowRectanglesInPixels) {
  struct {
    const char* name;
    int32_t row;
    CellSize cell;
    CellOrigin origin;
    PixelRect pixels;
  } const CASES[] = {
      {"result box, 8 x 16", CTL_RESULT_EDIT, {8, 16}, {0, 0}, {12, 163, 408, 387}},
      {"path line, 7 x 15: 52.5 and 70.5 truncate", 7, {7, 15}, {0, 0}, {91, 52, 357, 70}},
      {"path line, 7 x 15, scrolled", 7, {7, 15}, {-3, -1}, {70, 37, 336, 55}},
      {"tenth-pixel cell: form units as they are", CTL_RESULT_EDIT, {10, 10}, {0, 0},
       {15, 102, 510, 242}},
      {"origin term unscaled", CTL_RESULT_EDIT, {10, 10}, {-1, -2}, {5, 82, 500, 222}},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Edges(RowInPixels(c.row, c.cell, c.origin)), Edges(c.pixels));
  }
  // Widths are differences of converted edges: the result box is created
  // 396 by 224 pixels with an 8 x 16 cell.
  const PixelRect box = RowInPixels(CTL_RESULT_EDIT, {8, 16}, {0, 0});
  EXPECT_EQ(box.right - box.left, 396);
  EXPECT_EQ(box.bottom - box.top, 224);
}

TEST(FormGeometry, ProductFirstTruncatedTowardZeroOriginAfter) {
  struct {
    int32_t value, cell, origin, pixels;
  } const CASES[] = {
      {-3, 7, 0, -2},   // -2.1 truncates toward zero, not down to -3
      {-3, 7, -1, -9},  // the origin term is added after the division
      {3, 7, -1, -5},   // -7 + 2, not (-70 + 21) / 10 = -4
      {-3, 7, 1, 5},    // 7 - 2, not (70 - 21) / 10 = 4
      {3, 7, 0, 2},
      {5, 7, 0, 3},     // 3.5: the product is formed before dividing (not 5 / 10 * 7 = 0)
      {35, 15, 0, 52},
      {35, 15, -1, 37},
      {0, 8, -14, -112},
      {130, 8, -13, 0},
      {130, 8, -14, -8},
      {320, 8, -32, 0},
      {320, 8, -33, -8},
  };
  for (const auto& c : CASES) {
    EXPECT_EQ(FormUnitsToPixels(c.value, c.cell, c.origin), c.pixels)
        << c.value << " units, cell " << c.cell << ", origin " << c.origin;
  }
}

// A painted row is drawn only while its converted left edge is not negative:
// the path line up to a scroll of 13 cells with an 8-pixel cell, the status
// line up to 32.
TEST(FormGeometry, LeftEdgeOfThePaintedRowsWhileScrolling) {
  const CellSize cell = {8, 16};
  EXPECT_GE(RowInPixels(7, cell, {-13, 0}).left, 0);
  EXPECT_LT(RowInPixels(7, cell, {-14, 0}).left, 0);
  EXPECT_GE(RowInPixels(40, cell, {-32, 0}).left, 0);
  EXPECT_LT(RowInPixels(40, cell, {-33, 0}).left, 0);
  // Scrolling down never moves a left edge.
  EXPECT_EQ(RowInPixels(7, cell, {0, -50}).left, RowInPixels(7, cell, {0, 0}).left);
}

// ---------------------------------------------------------------------------
// Number texts.

TEST(RowFormat, DecimalHexAndPrefixedHex) {
  struct {
    int32_t value;
    const char* decimal;
    const char* hex;
    const char* prefixed;
  } const CASES[] = {
      {0, "0", "0", "0"},  // "%#x" of 0 has no prefix
      {1, "1", "1", "0x1"},
      {255, "255", "ff", "0xff"},
      {-1, "-1", "ffffffff", "0xffffffff"},
      {INT32_MAX, "2147483647", "7fffffff", "0x7fffffff"},
      {INT32_MIN, "-2147483648", "80000000", "0x80000000"},
      {0x00ABCDEF, "11259375", "abcdef", "0xabcdef"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(testing::Message() << "value " << c.value);
    char text[ROW_NUMBER_CAPACITY];
    std::memset(text, 'z', sizeof text);
    FormatDecimal(c.value, text);
    EXPECT_STREQ(text, c.decimal);
    std::memset(text, 'z', sizeof text);
    FormatHex(c.value, text);
    EXPECT_STREQ(text, c.hex);
    std::memset(text, 'z', sizeof text);
    FormatHexPrefixed(c.value, text);
    EXPECT_STREQ(text, c.prefixed);
  }
}

}  // namespace
