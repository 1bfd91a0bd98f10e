// The in-memory platform layer: every operation of platform/platform.h over a
// fixed table of named files. Nothing here fails the way a disk fails; the
// fault tests' layer does that.
#include "memory_platform.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "shared/text_buffer.h"

namespace {

constexpr int32_t FILE_CAPACITY = 64;  // files at a time: 26 captures, the merged file and room
constexpr int32_t OPEN_CAPACITY = 64;  // streams open at a time

struct MemoryFile {
  bool used = false;
  std::string path;
  Bytes bytes;
};

MemoryFile Files[FILE_CAPACITY];

}  // namespace

struct PlatformFile {
  bool open = false;
  int32_t file = 0;  // index into Files
  int64_t position = 0;
};

namespace {

PlatformFile Streams[OPEN_CAPACITY];

// The index of the file named path; -1 when there is none.
int32_t Find(const char* path) {
  for (int32_t i = 0; i < FILE_CAPACITY; ++i) {
    if (Files[i].used && Files[i].path == path) return i;
  }
  return -1;
}

// The file named path, made empty when it is new; -1 when the table is full.
int32_t FindOrMake(const char* path) {
  const int32_t found = Find(path);
  if (found >= 0) return found;
  for (int32_t i = 0; i < FILE_CAPACITY; ++i) {
    if (!Files[i].used) {
      Files[i].used = true;
      Files[i].path = path;
      Files[i].bytes.clear();
      return i;
    }
  }
  return -1;
}

PlatformFile* OpenStream(int32_t file) {
  for (PlatformFile& stream : Streams) {
    if (!stream.open) {
      stream = PlatformFile{true, file, 0};
      return &stream;
    }
  }
  return nullptr;
}

// path followed by '/' starts the path of some file.
bool HoldsFiles(const char* path) {
  std::string folder = path;
  if (folder.empty() || folder.back() != '/') folder += '/';
  for (const MemoryFile& file : Files) {
    if (file.used && file.path.compare(0, folder.size(), folder) == 0) return true;
  }
  return false;
}

}  // namespace

void MemoryFilePut(const char* path, const Bytes& bytes) {
  const int32_t file = FindOrMake(path);
  if (file < 0) std::abort();  // more files than a fuzz target ever makes
  Files[file].bytes.assign(bytes.begin(), bytes.end());
}

const Bytes* MemoryFileBytes(const char* path) {
  const int32_t file = Find(path);
  return file < 0 ? nullptr : &Files[file].bytes;
}

void MemoryFilesClear() {
  for (const PlatformFile& stream : Streams) {
    if (stream.open) std::abort();
  }
  for (MemoryFile& file : Files) file.used = false;
}

PlatformFile* PlatformOpenRead(const char* path) {
  const int32_t file = Find(path);
  return file < 0 ? nullptr : OpenStream(file);
}

// A stream of no file (file -1): it holds no bytes.
PlatformFile* PlatformOpenNothing() { return OpenStream(-1); }

// No ring streams here: a FLAC set's merged samples go through a file.
PlatformFile* PlatformOpenRing() { return nullptr; }
// No stream reads from a function here: nothing the fuzzers run decodes a
// FLAC set as it is voted.
PlatformFile* PlatformOpenSource(const PlatformByteSource&) { return nullptr; }
int32_t PlatformRingTake(PlatformFile*, uint8_t*, int32_t) { return 0; }
void PlatformRingRelease(PlatformFile*) {}

PlatformFile* PlatformOpenWrite(const char* path) {
  if (HoldsFiles(path)) return nullptr;  // a folder
  const int32_t file = FindOrMake(path);
  if (file < 0) return nullptr;
  Files[file].bytes.clear();
  return OpenStream(file);
}

int32_t PlatformRead(PlatformFile* file, uint8_t* buffer, int32_t count) {
  if (file->file < 0) return 0;
  const Bytes& bytes = Files[file->file].bytes;
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (count <= 0 || file->position >= size) return 0;
  const int64_t got = count < size - file->position ? count : size - file->position;
  std::memcpy(buffer, bytes.data() + file->position, static_cast<size_t>(got));
  file->position += got;
  return static_cast<int32_t>(got);
}

bool PlatformCanReadAt() { return true; }

// The captures' bytes stay in place while they are merged (only the merged
// file grows), so another thread may read them.
int32_t PlatformReadAt(PlatformFile* file, int64_t offset, uint8_t* buffer, int32_t count) {
  if (file->file < 0 || offset < 0) return file->file < 0 ? 0 : -1;
  const Bytes& bytes = Files[file->file].bytes;
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (count <= 0 || offset >= size) return 0;
  const int64_t got = count < size - offset ? count : size - offset;
  std::memcpy(buffer, bytes.data() + offset, static_cast<size_t>(got));
  return static_cast<int32_t>(got);
}

bool PlatformSeek(PlatformFile* file, int64_t offset) {
  if (offset < 0) return false;
  file->position = offset;
  return true;
}

int64_t PlatformFileSize(PlatformFile* file) {
  return file->file < 0 ? 0 : static_cast<int64_t>(Files[file->file].bytes.size());
}

// Nothing to read ahead: the files are in memory.
void PlatformPrefetch(PlatformFile*, int64_t, int64_t) {}

bool PlatformWrite(PlatformFile* file, const uint8_t* buffer, int32_t count) {
  if (count <= 0) return true;
  if (file->file < 0) return false;
  Bytes& bytes = Files[file->file].bytes;
  const size_t end = static_cast<size_t>(file->position) + static_cast<size_t>(count);
  if (bytes.size() < end) bytes.resize(end);
  std::memcpy(bytes.data() + file->position, buffer, static_cast<size_t>(count));
  file->position += count;
  return true;
}

// Written at once: the memory files take no time to write.
bool PlatformWriteBehind(PlatformFile* file, const uint8_t* buffer, int32_t count) {
  return PlatformWrite(file, buffer, count);
}
void PlatformWriteSettle(PlatformFile*) {}

bool PlatformWriteFailed(const PlatformFile*) { return false; }
bool PlatformDiskWasFull() { return false; }
void PlatformForgetDiskFull() {}
int64_t PlatformFreeBytes(const char*) { return -1; }
int32_t PlatformPathFromText(const char* text, char* path, int32_t capacity) {
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  if (length >= capacity) return 0;
  std::memmove(path, text, static_cast<size_t>(length) + 1);
  return length;
}
int32_t PlatformTextFromPath(const char* path, char* text, int32_t capacity) {
  return PlatformPathFromText(path, text, capacity);
}

bool PlatformReadFailed(const PlatformFile*) { return false; }

bool PlatformClose(PlatformFile* file) {
  file->open = false;
  return true;
}

bool PlatformIsReplaceable(const char* path) { return !HoldsFiles(path); }

bool PlatformReplaceFile(const char* from, const char* to) {
  const int32_t source = Find(from);
  if (source < 0 || HoldsFiles(to)) return false;
  const int32_t target = Find(to);
  if (target >= 0 && target != source) Files[target].used = false;
  Files[source].path = to;
  return true;
}

bool PlatformRemoveFile(const char* path) {
  const int32_t file = Find(path);
  if (file < 0) return false;
  Files[file].used = false;
  return true;
}

bool PlatformIsDirectory(const char* path) { return std::strcmp(path, "/") == 0 || HoldsFiles(path); }

bool PlatformIsFile(const char* path) { return Find(path) >= 0; }

PlatformPathKind PlatformKindOf(const char* path) {
  if (Find(path) >= 0) return PATH_FILE;
  return PlatformIsDirectory(path) ? PATH_FOLDER : PATH_NOTHING;
}

int32_t PlatformListNames(const char* folder, const char* prefix, const char* suffix, NameVisitor visit,
                          void* context) {
  const size_t length = std::strlen(folder);
  int32_t count = 0;
  for (const MemoryFile& file : Files) {
    if (!file.used || file.path.compare(0, length, folder) != 0) continue;
    const std::string name = file.path.substr(length);
    if (name.find('/') != std::string::npos || !HasAffixes(name.c_str(), prefix, suffix) ||
        name.size() >= static_cast<size_t>(NAME_CAPACITY)) {
      continue;
    }
    visit(name.c_str(), context);
    ++count;
  }
  return count;
}

// Folders exist only as the paths of their files.
bool PlatformCreateFolder(const char* path) { return PlatformIsDirectory(path); }

bool PlatformIsLeadByte(uint8_t) { return false; }

// The root is the only current folder there is.
int32_t PlatformFullPath(const char* path, char* buffer, int32_t capacity) {
  if (capacity <= 0) return 0;
  buffer[0] = 0;
  if ((path[0] != '/' && !CopyText(buffer, capacity, "/")) || !AppendText(buffer, capacity, path)) {
    buffer[0] = 0;
    return 0;
  }
  return BoundedLength(buffer, capacity);
}

// The files are this process's alone.
uint32_t PlatformProcessId() { return 1; }

// No other process leaves files here.
bool PlatformProcessRunning(uint32_t id) { return id == 1; }

// One process, one run at a time: every work space's lock is free.
PlatformLockStatus PlatformTakeLock(const char*, PlatformLock* lock, uint32_t* holder) {
  lock->handle = 0;
  *holder = 0;
  return LOCK_TAKEN;
}

void PlatformReleaseLock(PlatformLock* lock, const char*) { lock->handle = -1; }
