// The arithmetic of the main window's place and size: the character cell from
// the font's metrics, the default size, and where a saved rectangle puts the
// window. Signed 32-bit throughout; divisions truncate.
#pragma once

#include <cstdint>

#include "form/window_tables.h"

// Default window width in tenths of a cell (plus 10 pixels) and height in
// tenths of a cell.
constexpr int32_t DEFAULT_WIDTH_TENTHS = 540;
constexpr int32_t DEFAULT_HEIGHT_TENTHS = 285;
// Pixels that a saved left (top) edge must stay short of the virtual screen's
// width (height).
constexpr int32_t PLACE_MARGIN_X = 200;
constexpr int32_t PLACE_MARGIN_Y = 150;
// A saved width or height of this or less counts as no saved size.
constexpr int32_t PLACE_MIN_EXTENT = 5;

struct WindowPlacement {
  int32_t x, y, width, height;
};

// The cell of a font: its average width (half as wide again when the
// pitch-and-family byte has bit 0 set, which GDI sets for variable pitch) by
// its height plus external leading.
CellSize CellFromFontMetrics(int32_t averageWidth, int32_t pitchAndFamily, int32_t height,
                             int32_t externalLeading);

int32_t DefaultWindowWidth(CellSize cell);
int32_t DefaultWindowHeight(CellSize cell);

// Where the saved rectangle rect[0..3] (left, top, right, bottom, screen pixels; all
// 0 when none was saved) puts the window on a virtual screen of the given
// size. A left edge within PLACE_MARGIN_X of the width, or beyond it, moves
// the window to x 0, and likewise the top edge; rect is rewritten to match.
// Edges below 0 and the right and bottom edges are never corrected.
WindowPlacement ComputeWindowPlacement(int32_t* rect, int32_t virtualWidth,
                                       int32_t virtualHeight, CellSize cell);

// For a placement that lies on no monitor at all (saved on one since
// removed): the same size at 0, 0, with rect rewritten to match.
WindowPlacement MoveToScreenOrigin(WindowPlacement placement, int32_t* rect);
