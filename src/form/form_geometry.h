// Form units to client pixels. A horizontal form value v becomes
// W * X + (v * W) / 10 and a vertical one H * Y + (v * H) / 10, with the cell
// W by H and the scroll origin X, Y in cells; the product is formed first, the
// division truncates toward zero and the origin term is added unscaled. Each
// edge converts on its own, so widths are differences of converted edges.
#pragma once

#include <cstdint>

#include "form/window_tables.h"

struct PixelRect {
  int32_t left, top, right, bottom;
};

int32_t FormUnitsToPixels(int32_t value, int32_t cell, int32_t origin);

PixelRect ConvertFormRect(int32_t left, int32_t top, int32_t right, int32_t bottom, CellSize cell,
                          CellOrigin origin);
