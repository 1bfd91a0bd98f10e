// The declaration of the main window's whole content: one row per control or
// painted item. The row number is the control id, the command id and the
// index into ControlHandles. Code that walks the table decides by a row's
// type alone, never by a particular row.
#pragma once

#include <cstdint>

#include "form/window_tables.h"

// Row type codes. Every code not listed declares nothing, like ROW_NONE.
constexpr int32_t ROW_NONE = -1;
constexpr int32_t ROW_LABEL = 1;             // painted: the caption
constexpr int32_t ROW_SLOT_TEXT = 2;         // painted: a text slot
constexpr int32_t ROW_SLOT_DECIMAL = 3;      // painted: a setting, "%d"
constexpr int32_t ROW_SLOT_HEX = 4;          // painted: a setting, "%#x"
constexpr int32_t ROW_EDGE = 11;             // painted: a 3-D edge
constexpr int32_t ROW_BUTTON = 21;           // push button with caption
constexpr int32_t ROW_RADIO = 22;            // radio button; param = first row of its group
constexpr int32_t ROW_CHECKBOX = 23;         // check box bound to a setting
constexpr int32_t ROW_GROUPBOX = 24;         // group frame with caption
constexpr int32_t ROW_STATIC = 31;           // static text with caption
constexpr int32_t ROW_STATIC_SLOT_TEXT = 32; // static: a text slot as at creation
constexpr int32_t ROW_STATIC_DECIMAL = 33;   // static: a setting in decimal
constexpr int32_t ROW_STATIC_HEX = 34;       // static: a setting in hex, no prefix
constexpr int32_t ROW_EDIT = 41;             // edit box holding a text slot

// A control row whose param is this is created disabled (radio rows excepted).
constexpr int32_t PARAM_DISABLED = 2;

// Command and control ids: the rows of the controls that send them.
constexpr int32_t CMD_LANGUAGE = 1;
constexpr int32_t CMD_RESET_SIZE = 2;
constexpr int32_t CMD_SELECT_FOLDER = 6;
constexpr int32_t CMD_SUMMARY_CHECK = 8;
constexpr int32_t CMD_EXECUTE = 38;
constexpr int32_t CMD_ABORT = 39;
constexpr int32_t CTL_RESULT_EDIT = 43;

struct FormRow {
  int32_t type;
  int32_t slot;    // SettingSlots or TextSlots index by type; -1 when none
  int32_t param;   // radio: first row of the group; edge: DrawEdge flags; else 2 = disabled
  uint32_t style;  // control: window style; painted text: DrawTextA format; edge: edge kind
  int32_t left, top, right, bottom;  // form units: tenths of a cell
  const char* caption[2];            // LANG_JAPANESE, LANG_ENGLISH; null when absent
};

extern const FormRow FormTable[FORM_ROW_COUNT];

// The class of the system control a row creates ("button", "static" or
// "edit"), or null for a painted or empty row.
const char* RowControlClass(int32_t type);

// True for the rows whose control shows the row's caption (and is
// re-captioned when the language changes).
bool RowHasCaption(int32_t type);

// True for the rows the window paints itself.
bool RowIsPainted(int32_t type);
