#include "form/form_geometry.h"

int32_t FormUnitsToPixels(int32_t value, int32_t cell, int32_t origin) {
  return cell * origin + (value * cell) / 10;
}

PixelRect ConvertFormRect(int32_t left, int32_t top, int32_t right, int32_t bottom, CellSize cell,
                          CellOrigin origin) {
  return {FormUnitsToPixels(left, cell.width, origin.x),
          FormUnitsToPixels(top, cell.height, origin.y),
          FormUnitsToPixels(right, cell.width, origin.x),
          FormUnitsToPixels(bottom, cell.height, origin.y)};
}
