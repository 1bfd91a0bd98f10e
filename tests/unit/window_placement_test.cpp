// The main window's cell, default size and placement from a saved rectangle,
// computed without a window: the cases of a first start, a rectangle saved on
// a monitor that is gone or lies left of the primary one, and hand-edited
// extremes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "app/window_placement.h"

namespace {

using Rect = std::array<int32_t, 4>;  // left, top, right, bottom

// x, y, width, height: compared and printed as one value.
std::array<int32_t, 4> Fields(const WindowPlacement& p) { return {p.x, p.y, p.width, p.height}; }

// ---------------------------------------------------------------------------
// The cell of the window's font.

struct CellCase {
  const char* name;
  int32_t averageWidth, pitchAndFamily, height, externalLeading;
  int32_t cellWidth, cellHeight;
};

TEST(CellFromFontMetrics, WidthByPitchHeightWithLeadingAtLeastOnePixel) {
  const CellCase CASES[] = {
      // Bit 0 set (GDI's mark for a variable-pitch font): half as wide again.
      {"variable pitch, width 7", 7, 0x01, 13, 2, 10, 15},
      {"variable pitch with family bits", 7, 0x31, 16, 0, 10, 16},
      {"variable pitch, 5 truncates to 7", 5, 0x01, 16, 0, 7, 16},
      {"variable pitch, 1 truncates to 1", 1, 0x01, 16, 0, 1, 16},
      // Bit 0 clear: the average width as it is, whatever the other bits.
      {"fixed pitch keeps its width", 8, 0x00, 16, 0, 8, 16},
      {"fixed pitch with family bits", 7, 0x30, 16, 0, 7, 16},
      {"external leading is added", 8, 0x00, 13, 3, 8, 16},
      // Degenerate metrics still give a usable cell.
      {"zero metrics", 0, 0x00, 0, 0, 1, 1},
      {"zero width, variable pitch", 0, 0x01, 0, 0, 1, 1},
      {"negative metrics", -4, 0x01, -3, 1, 1, 1},
  };
  for (const CellCase& c : CASES) {
    SCOPED_TRACE(c.name);
    const CellSize cell =
        CellFromFontMetrics(c.averageWidth, c.pitchAndFamily, c.height, c.externalLeading);
    EXPECT_EQ(cell.width, c.cellWidth);
    EXPECT_EQ(cell.height, c.cellHeight);
  }
}

TEST(DefaultWindowSize, TenthsOfACellTruncated) {
  struct {
    CellSize cell;
    int32_t width, height;
  } const CASES[] = {
      {{8, 16}, 442, 456},  // 8 * 54 + 10, 16 * 28.5
      {{10, 16}, 550, 456}, // the variable-pitch system font of average width 7
      {{8, 15}, 442, 427},  // 427.5 truncates: 427, not 428
      {{7, 13}, 388, 370},  // 370.5 truncates
      {{1, 1}, 64, 28},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(testing::Message() << "cell " << c.cell.width << " x " << c.cell.height);
    EXPECT_EQ(DefaultWindowWidth(c.cell), c.width);
    EXPECT_EQ(DefaultWindowHeight(c.cell), c.height);
  }
}

// ---------------------------------------------------------------------------
// Placement from the saved rectangle.

struct PlacementCase {
  const char* name;
  Rect saved;
  int32_t virtualWidth, virtualHeight;
  WindowPlacement placement;
  Rect rectAfter;
};

constexpr CellSize CELL = {8, 16};  // default size 442 x 456

TEST(ComputeWindowPlacement, SavedRectangleOnTheVirtualScreen) {
  const PlacementCase CASES[] = {
      {"nothing saved: origin, default size", {0, 0, 0, 0}, 1920, 1080, {0, 0, 442, 456},
       {0, 0, 0, 0}},
      {"saved rectangle used as it is", {120, 80, 700, 460}, 1920, 1080, {120, 80, 580, 380},
       {120, 80, 700, 460}},
      {"left edge beyond the width", {3000, 100, 3600, 500}, 1920, 1080, {0, 100, 600, 400},
       {0, 100, 600, 500}},
      {"left edge exactly 200 short of the width stays", {1720, 100, 2320, 500}, 1920, 1080,
       {1720, 100, 600, 400}, {1720, 100, 2320, 500}},
      {"left edge 199 short of the width moves", {1721, 100, 2321, 500}, 1920, 1080,
       {0, 100, 600, 400}, {0, 100, 600, 500}},
      {"top edge exactly 150 short of the height stays", {100, 930, 700, 1330}, 1920, 1080,
       {100, 930, 600, 400}, {100, 930, 700, 1330}},
      {"top edge 149 short of the height moves", {100, 931, 700, 1331}, 1920, 1080,
       {100, 0, 600, 400}, {100, 0, 700, 400}},
      {"top edge beyond the height", {100, 2000, 700, 2400}, 1920, 1080, {100, 0, 600, 400},
       {100, 0, 700, 400}},
      {"both edges beyond", {3000, 2000, 3600, 2400}, 1920, 1080, {0, 0, 600, 400},
       {0, 0, 600, 400}},
      {"monitor left of the primary one", {-1500, 100, -900, 500}, 1920, 1080,
       {-1500, 100, 600, 400}, {-1500, 100, -900, 500}},
      {"monitor above the primary one", {100, -900, 700, -500}, 1920, 1080,
       {100, -900, 600, 400}, {100, -900, 700, -500}},
      {"the width, not the right edge, is compared", {3000, 100, 3600, 500}, 3840, 1080,
       {3000, 100, 600, 400}, {3000, 100, 3600, 500}},
      {"width 5: default size at the saved place", {100, 100, 105, 600}, 1920, 1080,
       {100, 100, 442, 456}, {100, 100, 105, 600}},
      {"height 5: default size", {100, 100, 700, 105}, 1920, 1080, {100, 100, 442, 456},
       {100, 100, 700, 105}},
      {"width and height 6 are kept", {100, 100, 106, 106}, 1920, 1080, {100, 100, 6, 6},
       {100, 100, 106, 106}},
      {"negative width: default size, rect keeps the width when moved",
       {3000, 100, 2990, 500}, 1920, 1080, {0, 100, 442, 456}, {0, 100, -10, 500}},
      // Hand-edited files can hold any 32-bit values; an edge far beyond the
      // screen still lies beyond it.
      {"largest edges", {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, 1920, 1080,
       {0, 0, 442, 456}, {0, 0, 0, 0}},
      {"extent beyond 32 bits, no height", {INT32_MIN, 0, INT32_MAX, 0}, 1920, 1080,
       {INT32_MIN, 0, 442, 456}, {INT32_MIN, 0, INT32_MAX, 0}},
      {"extent beyond 32 bits is held at the largest width", {INT32_MIN, 100, INT32_MAX, 500},
       1920, 1080, {INT32_MIN, 100, INT32_MAX, 400}, {INT32_MIN, 100, INT32_MAX, 500}},
      {"moved with an extent beyond 32 bits", {INT32_MAX, 100, INT32_MIN, 500}, 1920, 1080,
       {0, 100, 442, 456}, {0, 100, INT32_MIN, 500}},
  };
  for (const PlacementCase& c : CASES) {
    SCOPED_TRACE(c.name);
    Rect rect = c.saved;
    const WindowPlacement placement =
        ComputeWindowPlacement(rect.data(), c.virtualWidth, c.virtualHeight, CELL);
    EXPECT_EQ(Fields(placement), Fields(c.placement));
    EXPECT_EQ(rect, c.rectAfter);
  }
}

TEST(ComputeWindowPlacement, DefaultSizeFollowsTheCell) {
  Rect rect = {0, 0, 0, 0};
  const WindowPlacement placement = ComputeWindowPlacement(rect.data(), 1920, 1080, {10, 15});
  EXPECT_EQ(Fields(placement), Fields({0, 0, 550, 427}));
}

TEST(MoveToScreenOrigin, KeepsTheSizeAndRewritesTheRectangle) {
  struct {
    const char* name;
    WindowPlacement placement;
    Rect rect;
    WindowPlacement moved;
    Rect rectAfter;
  } const CASES[] = {
      {"saved size", {-5000, 3000, 600, 400}, {-5000, 3000, -4400, 3400}, {0, 0, 600, 400},
       {0, 0, 600, 400}},
      {"default size: the placement keeps it, the rectangle its own extent",
       {100, 100, 442, 456}, {100, 100, 105, 600}, {0, 0, 442, 456}, {0, 0, 5, 500}},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    Rect rect = c.rect;
    EXPECT_EQ(Fields(MoveToScreenOrigin(c.placement, rect.data())), Fields(c.moved));
    EXPECT_EQ(rect, c.rectAfter);
  }
}

}  // namespace
