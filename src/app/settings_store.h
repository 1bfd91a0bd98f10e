// The settings file Quorvalen.ini: 42 positional lines, a count, the 20
// integer slots, a count, the 20 text slots with every LF stored as BEL. Lines
// end in CR LF. Neither operation reports anything: a file that cannot be
// read leaves the defaults, one that cannot be written is not written.
#pragma once

#include <cstdint>

// At most 999 bytes of path and a zero.
constexpr int32_t SETTINGS_PATH_CAPACITY = 1000;

// The full path of the settings file, resolved once by LoadSettings from the
// folder that is current then; empty when it could not be resolved or does
// not fit, and then nothing is loaded or saved.
extern char SettingsPath[SETTINGS_PATH_CAPACITY];

// Clears both tables, resolves SettingsPath, reads the file if it can, then
// normalises: SLOT_LANGUAGE outside 0 and 1 becomes 0, SLOT_CONTINUE 0 and
// TEXT_STATUS empty.
void LoadSettings();

// Writes both tables to SettingsPath: to a temporary file beside it first,
// moved over the settings file only once it is written and closed, so the old
// file stays whole when anything fails. A settings file that is read-only or
// held open by another program stays unchanged.
void SaveSettings();

// The integer value of a settings line: leading white space skipped, an
// optional sign, decimal digits up to the first other byte; no digit gives 0,
// values beyond the 32-bit range give its nearest end.
int32_t SettingsLineValue(const char* line);
