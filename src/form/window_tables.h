// The process-wide tables of the window: the character cell, the scroll
// origin and the handles of the form's controls. Portable declarations, so the
// arithmetic that reads them is tested without a window.
#pragma once

#include <cstdint>

// Rows of the form table; a row number is also a control id and an index of
// ControlHandles.
constexpr int32_t FORM_ROW_COUNT = 50;

// Pixels of one character cell of the window's default font, at least 1 each.
// A form unit is a tenth of a cell.
struct CellSize {
  int32_t width;
  int32_t height;
};

// Where the form's top-left corner lies relative to the client area, in
// cells; 0 or negative.
struct CellOrigin {
  int32_t x;
  int32_t y;
};

extern CellSize CellMetrics;
extern CellOrigin ScrollOrigin;

#ifdef _WIN32
// HWND without windows.h (its LANG_ macros clash with ours; see slots.h).
struct HWND__;
// The control made for each form row; null where a row declares none.
extern HWND__* ControlHandles[FORM_ROW_COUNT];
#endif
