#include "form/scroll_rules.h"

#include <algorithm>

VisibleCells CellsInClientArea(uint64_t sizeParam, CellSize cell) {
  const int32_t width = static_cast<int32_t>(sizeParam & 0xFFFF);
  const int32_t height = static_cast<int32_t>((sizeParam >> 16) & 0xFFFF);
  // The cell is measured before the first WM_SIZE; a zero would only come
  // from a broken font, and must not divide.
  const int32_t cellWidth = cell.width > 0 ? cell.width : 1;
  const int32_t cellHeight = cell.height > 0 ? cell.height : 1;
  return VisibleCells{width / cellWidth, height / cellHeight};
}

int32_t PullBackCells(int32_t origin, int32_t visible, int32_t canvas) {
  if (origin >= 0) return 0;
  const int64_t end = static_cast<int64_t>(origin) + canvas;
  if (visible <= end) return 0;
  const int64_t room = -static_cast<int64_t>(origin);
  const int64_t cells = std::min(visible - end, room);
  return static_cast<int32_t>(std::min<int64_t>(cells, INT32_MAX));
}

int32_t RequestedPosition(int32_t code, const ScrollBarState& bar) {
  // The system clamps whatever is asked into its range; the sums are kept
  // from overflowing on the way.
  const int64_t old = bar.position;
  int64_t wanted = old;
  switch (code) {
    case SCROLL_LINE_BACK: wanted = old - 1; break;
    case SCROLL_LINE_ON: wanted = old + 1; break;
    case SCROLL_PAGE_BACK: wanted = old - bar.page; break;
    case SCROLL_PAGE_ON: wanted = old + bar.page; break;
    case SCROLL_THUMB_TRACK: wanted = bar.trackPosition; break;
    case SCROLL_START: wanted = bar.minimum; break;
    case SCROLL_END: wanted = bar.maximum; break;
    default: break;  // thumb released, end of scroll, any other code
  }
  if (wanted > INT32_MAX) return INT32_MAX;
  if (wanted < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(wanted);
}

int32_t ScrollCells(int32_t oldPosition, int32_t newPosition, int32_t origin) {
  int64_t cells = static_cast<int64_t>(oldPosition) - newPosition;
  const int64_t room = -static_cast<int64_t>(origin);
  if (cells > room) cells = room;
  return static_cast<int32_t>(std::clamp<int64_t>(cells, INT32_MIN, INT32_MAX));
}
