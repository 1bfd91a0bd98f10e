// The arithmetic of scrolling the form: a canvas of fixed size in cells that
// the window's scroll bars move in steps of whole cells when the client area
// is smaller. The system keeps the scroll bars' positions; these functions
// decide what to ask of it and how far the form moves.
#pragma once

#include <cstdint>

#include "form/window_tables.h"

constexpr int32_t CANVAS_WIDTH_CELLS = 52;
constexpr int32_t CANVAS_HEIGHT_CELLS = 24;

// Scroll codes, the same for both bars (SB_LINEUP / SB_LINELEFT ...).
constexpr int32_t SCROLL_LINE_BACK = 0;
constexpr int32_t SCROLL_LINE_ON = 1;
constexpr int32_t SCROLL_PAGE_BACK = 2;
constexpr int32_t SCROLL_PAGE_ON = 3;
constexpr int32_t SCROLL_THUMB_POSITION = 4;
constexpr int32_t SCROLL_THUMB_TRACK = 5;
constexpr int32_t SCROLL_START = 6;
constexpr int32_t SCROLL_END = 7;

// Whole cells that fit into a client area; any partial cell is dropped.
struct VisibleCells {
  int32_t columns;
  int32_t rows;
};

// sizeParam is WM_SIZE's lParam: the client width in its low 16 bits and the
// height in its high 16 bits, both unsigned.
VisibleCells CellsInClientArea(uint64_t sizeParam, CellSize cell);

// How many cells the form moves back (down or right) when the window shows
// more cells than the canvas has left behind origin: 0 unless origin is
// negative and visible passes origin + canvas; never more than -origin.
int32_t PullBackCells(int32_t origin, int32_t visible, int32_t canvas);

// A scroll bar as the system reports it.
struct ScrollBarState {
  int32_t minimum;
  int32_t maximum;
  int32_t page;
  int32_t position;
  int32_t trackPosition;
};

// The position a scroll code asks for, before the system clamps it. Codes
// without a movement (thumb released, end of scroll, unknown) ask for the
// position as it stands.
int32_t RequestedPosition(int32_t code, const ScrollBarState& bar);

// How many cells the form moves (positive: down or right) when the bar goes
// from oldPosition to newPosition: the change, capped so that origin never
// becomes positive. No cap the other way.
int32_t ScrollCells(int32_t oldPosition, int32_t newPosition, int32_t origin);
