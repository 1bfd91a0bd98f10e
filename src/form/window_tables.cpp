/*
 * Storage and starting values for the window's shared tables.
 */
#include "form/window_tables.h"

CellSize CellMetrics = {1, 1};
CellOrigin ScrollOrigin = {0, 0};

#ifdef _WIN32
// Static storage, so every entry starts null.
HWND__* ControlHandles[FORM_ROW_COUNT];
#endif
