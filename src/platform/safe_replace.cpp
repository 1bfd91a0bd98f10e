#include "platform/safe_replace.h"

#include <cinttypes>
#include <cstdio>

#include "shared/slots.h"
#include "shared/text_buffer.h"

bool MakeTempPath(char* buffer, int32_t capacity, const char* base, const char* prefix,
                  const char* suffix) {
  char id[16];
  std::snprintf(id, sizeof id, "%" PRIu32, PlatformProcessId());
  if (CopyText(buffer, capacity, base) && AppendText(buffer, capacity, prefix) &&
      AppendText(buffer, capacity, id) && AppendText(buffer, capacity, suffix)) {
    return true;
  }
  buffer[0] = 0;
  return false;
}

namespace {

struct StaleSearch {
  const char* folder;
  int32_t prefixLength;
  int32_t suffixLength;
  int32_t removed;
  char path[TEXT_CAPACITY];
};

void RemoveIfStale(const char* name, void* context) {
  StaleSearch& search = *static_cast<StaleSearch*>(context);
  const int32_t end = BoundedLength(name, NAME_CAPACITY) - search.suffixLength;
  // A process id in decimal, and nothing else, between prefix and suffix.
  uint64_t id = 0;
  int32_t at = search.prefixLength;
  for (; at < end && at - search.prefixLength < 10; ++at) {
    if (name[at] < '0' || name[at] > '9') return;
    id = id * 10 + static_cast<uint64_t>(name[at] - '0');
  }
  if (at == search.prefixLength || at != end || id > UINT32_MAX) return;
  const auto process = static_cast<uint32_t>(id);
  if (process == PlatformProcessId() || PlatformProcessRunning(process)) return;
  if (CopyText(search.path, TEXT_CAPACITY, search.folder) && AppendText(search.path, TEXT_CAPACITY, name) &&
      PlatformRemoveFile(search.path)) {
    ++search.removed;
  }
}

}  // namespace

int32_t RemoveStaleTempFiles(const char* folder, const char* prefix, const char* suffix) {
  static StaleSearch search;  // one at a time, as the runs are
  search.folder = folder;
  search.prefixLength = BoundedLength(prefix, TEXT_CAPACITY);
  search.suffixLength = BoundedLength(suffix, TEXT_CAPACITY);
  search.removed = 0;
  PlatformListNames(folder, prefix, suffix, RemoveIfStale, &search);
  return search.removed;
}

PlatformFile* BeginReplace(SafeReplace& replace, const char* tempPath, const char* finalPath) {
  replace.tempPath = tempPath;
  replace.finalPath = finalPath;
  // The move in CommitReplace would get round a read-only final name (a
  // rename on POSIX ignores it), so it is refused before anything is written.
  replace.file = PlatformIsReplaceable(finalPath) ? PlatformOpenWrite(tempPath) : nullptr;
  return replace.file;
}

bool CommitReplace(SafeReplace& replace) {
  if (replace.file == nullptr) return false;
  const bool closed = PlatformClose(replace.file);  // false too after a failed write
  replace.file = nullptr;
  return CommitWrittenFile(replace.tempPath, replace.finalPath, closed);
}

bool CommitWrittenFile(const char* tempPath, const char* finalPath, bool written) {
  // Checked again: the final name may have been made read-only meanwhile.
  if (written && PlatformIsReplaceable(finalPath) && PlatformReplaceFile(tempPath, finalPath)) return true;
  PlatformRemoveFile(tempPath);
  return false;
}

void AbandonReplace(SafeReplace& replace) {
  if (replace.file == nullptr) return;
  PlatformClose(replace.file);
  replace.file = nullptr;
  PlatformRemoveFile(replace.tempPath);
}
