// What a WM_COMMAND of the main window asks for, decided without a window:
// the command word and whether a run is in progress give the action; the
// language toggle, the check box and the file dialog's initial name are
// plain arithmetic on the slots.
#pragma once

#include <cstdint>

enum CommandAction : int32_t {
  ACTION_IGNORE = 0,      // a notification other than a click: no action, no repaint
  ACTION_NOTHING,         // no action, but the window is repainted
  ACTION_LOCKED,          // a change refused during a run: the "Parameter" box
  ACTION_ABORT,           // ask the run to stop after the file in progress
  ACTION_LANGUAGE,        // switch the language and re-caption
  ACTION_RESET_SIZE,      // the default window size
  ACTION_SELECT_FOLDER,   // the file dialog, storing the chosen path
  ACTION_SUMMARY_CHECK,   // toggle the summary setting and its check mark
  ACTION_EXECUTE,         // start a run
};

// commandWord is WM_COMMAND's wParam: the command id in its low 16 bits, the
// notification code in its high 16 bits.
CommandAction DecideCommand(uint64_t commandWord, bool runInProgress);

// Japanese becomes English and English Japanese; a value of 1 or more goes to
// 0, any other is counted up by one.
int32_t NextLanguage(int32_t language);

// The check box's setting after a click: 0 becomes 1, anything else 0.
int32_t ToggledCheck(int32_t value);

// The file dialog's name buffer, terminator included.
constexpr int32_t FILE_NAME_CAPACITY = 3000;
// One filter labelled "*.*" with an empty pattern, then the end of the list.
constexpr char FILE_DIALOG_FILTER[6] = {'*', '.', '*', 0, 0, 0};

// Fills buffer (capacity bytes, at least 2) with the dialog's initial name:
// slotText with a "*" appended unless it already ends in one; "*" alone when
// slotText is empty or that would not fit. Reads slotText only as far as
// capacity requires. Returns the length written.
int32_t MakeInitialFileName(const char* slotText, char* buffer, int32_t capacity);
