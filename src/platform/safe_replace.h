// Replacing a file whole: the new contents go to a temporary file beside the
// final name and are moved over it only once every write and the close have
// succeeded. Whatever fails, the final name keeps what it had and the
// temporary file is gone. Portable: built on the platform layer only.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Forms the name of a temporary file into buffer: base, then prefix, the
// process id and suffix. base is a folder ending with its separator (prefix
// ".quorvalen-") or the final path itself (prefix "."). False, with buffer
// empty, when it does not fit capacity bytes.
bool MakeTempPath(char* buffer, int32_t capacity, const char* base, const char* prefix,
                  const char* suffix);

// Removes the temporary files that runs which no longer run left in folder
// (ending with its separator) when they were killed: the names of
// MakeTempPath's form, prefix, a process id and suffix, whose process is gone.
// The files of a process that runs, this one's included, are left alone.
// Returns how many it removed.
int32_t RemoveStaleTempFiles(const char* folder, const char* prefix, const char* suffix);

// One replacement in progress. The paths are the caller's buffers and must
// stay unchanged until it is committed or abandoned.
struct SafeReplace {
  PlatformFile* file;  // the temporary file; null when refused, or once ended
  const char* tempPath;
  const char* finalPath;
};

// Begins replacing finalPath by way of tempPath: refuses (null) a final name
// that is not replaceable (a folder, a read-only file, one held open by
// another program), else opens the temporary file for writing and returns it
// (null when it cannot be opened). Write to the file, then commit or abandon.
PlatformFile* BeginReplace(SafeReplace& replace, const char* tempPath, const char* finalPath);

// Closes the temporary file and, when every write and the close succeeded and
// the final name is still replaceable, moves it over the final name. On any
// failure removes the temporary file and leaves the final name as it was.
// False then, and false for a replacement that never opened its file.
bool CommitReplace(SafeReplace& replace);

// The end of a replacement whose temporary file a writer of its own created
// and closed (tested first with PlatformIsReplaceable on the final name, as
// BeginReplace does): with written true, moves tempPath over finalPath when
// the final name is still replaceable. Otherwise, or when the move fails,
// removes tempPath and returns false.
bool CommitWrittenFile(const char* tempPath, const char* finalPath, bool written);

// Closes and removes the temporary file; the final name is left as it was.
// Does nothing for a replacement that never opened its file.
void AbandonReplace(SafeReplace& replace);
