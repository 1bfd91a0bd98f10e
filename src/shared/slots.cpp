#include "shared/slots.h"

int32_t SettingSlots[SETTING_SLOT_COUNT];
char TextSlots[TEXT_SLOT_COUNT][TEXT_CAPACITY];
