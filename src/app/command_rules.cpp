#include "app/command_rules.h"

#include <cstring>

#include "form/form_table.h"

CommandAction DecideCommand(uint64_t commandWord, bool runInProgress) {
  const uint32_t id = static_cast<uint32_t>(commandWord & 0xFFFF);
  const uint32_t notification = static_cast<uint32_t>((commandWord >> 16) & 0xFFFF);
  if (notification != 0) return ACTION_IGNORE;
  if (runInProgress) {
    switch (id) {
      case CMD_LANGUAGE:
      case CMD_SELECT_FOLDER:
        return ACTION_LOCKED;
      case CMD_ABORT:
        return ACTION_ABORT;
      default:
        return ACTION_NOTHING;
    }
  }
  switch (id) {
    case CMD_LANGUAGE:
      return ACTION_LANGUAGE;
    case CMD_RESET_SIZE:
      return ACTION_RESET_SIZE;
    case CMD_SELECT_FOLDER:
      return ACTION_SELECT_FOLDER;
    case CMD_SUMMARY_CHECK:
      return ACTION_SUMMARY_CHECK;
    case CMD_EXECUTE:
      return ACTION_EXECUTE;
    default:
      return ACTION_NOTHING;  // Abort included: its button is disabled while idle
  }
}

int32_t NextLanguage(int32_t language) { return language >= 1 ? 0 : language + 1; }

int32_t ToggledCheck(int32_t value) { return value != 0 ? 0 : 1; }

int32_t MakeInitialFileName(const char* slotText, char* buffer, int32_t capacity) {
  // Room for the text, a "*" and the terminator.
  int32_t length = 0;
  while (length < capacity && slotText[length] != 0) ++length;
  const bool endsInStar = length > 0 && slotText[length - 1] == '*';
  const int32_t needed = length + (endsInStar ? 0 : 1);
  if (length == 0 || needed > capacity - 1) {
    buffer[0] = '*';
    buffer[1] = 0;
    return 1;
  }
  std::memcpy(buffer, slotText, static_cast<size_t>(length));
  if (!endsInStar) buffer[length] = '*';
  buffer[needed] = 0;
  return needed;
}
