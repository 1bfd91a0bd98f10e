#include "app/window_placement.h"

namespace {

// Saved edges come from a file that may have been edited by hand, so any
// 32-bit values meet here: sums and differences are formed in 64 bits, and a
// difference beyond the 32-bit range is held at its nearest end.
int32_t Extent(int32_t from, int32_t to) {
  const int64_t extent = int64_t{to} - from;
  if (extent > INT32_MAX) return INT32_MAX;
  if (extent < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(extent);
}

}  // namespace

CellSize CellFromFontMetrics(int32_t averageWidth, int32_t pitchAndFamily, int32_t height,
                             int32_t externalLeading) {
  CellSize cell = {averageWidth, height + externalLeading};
  if ((pitchAndFamily & 1) != 0) cell.width = averageWidth * 3 / 2;
  // A cell is at least one pixel each way: the form divides by nothing, but
  // a zero cell would collapse every control onto one point.
  if (cell.width < 1) cell.width = 1;
  if (cell.height < 1) cell.height = 1;
  return cell;
}

int32_t DefaultWindowWidth(CellSize cell) { return cell.width * DEFAULT_WIDTH_TENTHS / 10 + 10; }

int32_t DefaultWindowHeight(CellSize cell) { return cell.height * DEFAULT_HEIGHT_TENTHS / 10; }

WindowPlacement ComputeWindowPlacement(int32_t* rect, int32_t virtualWidth,
                                       int32_t virtualHeight, CellSize cell) {
  const int32_t width = Extent(rect[0], rect[2]);
  const int32_t height = Extent(rect[1], rect[3]);
  WindowPlacement placement = {rect[0], 0, 0, 0};
  if (int64_t{rect[0]} + PLACE_MARGIN_X > virtualWidth) {
    placement.x = 0;
    rect[0] = 0;
    rect[2] = width;
  }
  if (int64_t{rect[1]} + PLACE_MARGIN_Y > virtualHeight) {
    rect[1] = 0;
    rect[3] = height;
  }
  placement.y = rect[1];
  if (width > PLACE_MIN_EXTENT && height > PLACE_MIN_EXTENT) {
    placement.width = width;
    placement.height = height;
  } else {
    placement.width = DefaultWindowWidth(cell);
    placement.height = DefaultWindowHeight(cell);
  }
  return placement;
}

WindowPlacement MoveToScreenOrigin(WindowPlacement placement, int32_t* rect) {
  const int32_t width = Extent(rect[0], rect[2]);
  const int32_t height = Extent(rect[1], rect[3]);
  rect[0] = 0;
  rect[1] = 0;
  rect[2] = width;
  rect[3] = height;
  placement.x = 0;
  placement.y = 0;
  return placement;
}
