#include "fault/fault_platform.h"

#include <map>
#include <mutex>

#include "platform/platform.h"

// The real layer, built with its operations renamed (see tests/CMakeLists.txt).
PlatformFile* RealPlatformOpenRead(const char* path);
PlatformFile* RealPlatformOpenWrite(const char* path);
PlatformFile* RealPlatformOpenRing();
PlatformFile* RealPlatformOpenSource(const PlatformByteSource& source);
int32_t RealPlatformRead(PlatformFile* file, uint8_t* buffer, int32_t count);
int32_t RealPlatformReadAt(PlatformFile* file, int64_t offset, uint8_t* buffer, int32_t count);
bool RealPlatformCanReadAt();
bool RealPlatformSeek(PlatformFile* file, int64_t offset);
int64_t RealPlatformFileSize(PlatformFile* file);
bool RealPlatformWrite(PlatformFile* file, const uint8_t* buffer, int32_t count);
bool RealPlatformWriteBehind(PlatformFile* file, const uint8_t* buffer, int32_t count);
void RealPlatformWriteSettle(PlatformFile* file);
bool RealPlatformWriteFailed(const PlatformFile* file);
bool RealPlatformReadFailed(const PlatformFile* file);
bool RealPlatformClose(PlatformFile* file);
bool RealPlatformIsReplaceable(const char* path);
bool RealPlatformReplaceFile(const char* from, const char* to);
bool RealPlatformRemoveFile(const char* path);
bool RealPlatformIsDirectory(const char* path);
bool RealPlatformIsFile(const char* path);
PlatformPathKind RealPlatformKindOf(const char* path);
PlatformFile* RealPlatformOpenNothing();
int32_t RealPlatformListNames(const char* folder, const char* prefix, const char* suffix,
                              NameVisitor visit, void* context);
bool RealPlatformCreateFolder(const char* path);
bool RealPlatformIsLeadByte(uint8_t byte);
int32_t RealPlatformFullPath(const char* path, char* buffer, int32_t capacity);
uint32_t RealPlatformProcessId();
bool RealPlatformProcessRunning(uint32_t id);
void RealPlatformPrefetch(PlatformFile* file, int64_t offset, int64_t length);

namespace {

struct OpenFile {
  std::string path;
  bool writing = false;
  bool readFailed = false;
  bool writeFailed = false;
  int64_t position = 0;
};

FaultKind ArmedKind = FAULT_OPEN;
int32_t ArmedOrdinal = 0;  // 0: nothing armed
int32_t Calls[FAULT_KIND_COUNT];
std::vector<FaultCall> Log;
std::vector<ReadAccess> Accesses;
int64_t FailedAt = -1;  // the log's index of the call that failed
std::map<const PlatformFile*, OpenFile> Files;
// FLAC sets call the layer from several threads at once: the log, the
// counts and the table of open files are shared. An entry of the table
// stays in place while its file is open, and only its own thread uses it.
std::mutex Shared;

// Logs the call; true when it is the one that must fail.
bool Hit(FaultKind kind, const std::string& path, bool writing, const std::string& target = "") {
  const std::lock_guard<std::mutex> lock(Shared);
  Log.push_back({kind, path, target, writing});
  ++Calls[kind];
  const bool fail = ArmedOrdinal > 0 && kind == ArmedKind && Calls[kind] == ArmedOrdinal;
  if (fail) FailedAt = static_cast<int64_t>(Log.size()) - 1;
  return fail;
}

OpenFile& FileOf(const PlatformFile* file) {
  const std::lock_guard<std::mutex> lock(Shared);
  return Files[file];
}

void Reset() {
  for (int32_t& count : Calls) count = 0;
  Log.clear();
  Accesses.clear();
  FailedAt = -1;
}

PlatformFile* Opened(PlatformFile* file, const char* path, bool writing) {
  if (file != nullptr) FileOf(file) = OpenFile{path, writing, false, false};
  return file;
}

}  // namespace

const char* FaultKindName(FaultKind kind) {
  static const char* const names[FAULT_KIND_COUNT] = {"open", "read", "write", "close", "rename"};
  return names[kind];
}

void FaultArm(FaultKind kind, int32_t ordinal) {
  Reset();
  ArmedKind = kind;
  ArmedOrdinal = ordinal;
}

void FaultDisarm() {
  Reset();
  ArmedOrdinal = 0;
}

const std::vector<FaultCall>& FaultLog() { return Log; }

const std::vector<ReadAccess>& ReadAccesses() { return Accesses; }

int64_t FaultFailedAt() { return FailedAt; }

PlatformFile* PlatformOpenRead(const char* path) {
  if (Hit(FAULT_OPEN, path, false)) return nullptr;
  return Opened(RealPlatformOpenRead(path), path, false);
}

PlatformFile* PlatformOpenNothing() {
  if (Hit(FAULT_OPEN, "", false)) return nullptr;
  return Opened(RealPlatformOpenNothing(), "", false);
}

PlatformFile* PlatformOpenWrite(const char* path) {
  if (Hit(FAULT_OPEN, path, true)) return nullptr;
  return Opened(RealPlatformOpenWrite(path), path, true);
}

PlatformFile* PlatformOpenRing() {
  if (Hit(FAULT_OPEN, RING_PATH, true)) return nullptr;
  return Opened(RealPlatformOpenRing(), RING_PATH, true);
}

// A byte source is read as the file its bytes are of: a failing read of it
// is a failing read of that file.
PlatformFile* PlatformOpenSource(const PlatformByteSource& source) {
  const char* path = source.path != nullptr ? source.path : "";
  if (Hit(FAULT_OPEN, path, false)) return nullptr;
  return Opened(RealPlatformOpenSource(source), path, false);
}

int32_t PlatformRead(PlatformFile* file, uint8_t* buffer, int32_t count) {
  OpenFile& open = FileOf(file);
  if (Hit(FAULT_READ, open.path, open.writing)) {
    open.readFailed = true;  // as a stream's error mark after a failed read
    return 0;
  }
  const int32_t got = RealPlatformRead(file, buffer, count);
  if (!open.writing && got > 0) {
    const std::lock_guard<std::mutex> lock(Shared);
    Accesses.push_back({open.path, false, open.position, got});
  }
  open.position += got > 0 ? got : 0;
  return got;
}

bool PlatformCanReadAt() { return RealPlatformCanReadAt(); }

// A read at an offset is a read call like any other; one that fails marks
// the file, as the stream's own failed read would.
int32_t PlatformReadAt(PlatformFile* file, int64_t offset, uint8_t* buffer, int32_t count) {
  OpenFile& open = FileOf(file);
  if (Hit(FAULT_READ, open.path, open.writing)) {
    const std::lock_guard<std::mutex> lock(Shared);
    open.readFailed = true;
    return -1;
  }
  const int32_t got = RealPlatformReadAt(file, offset, buffer, count);
  if (!open.writing && got > 0) {
    const std::lock_guard<std::mutex> lock(Shared);
    Accesses.push_back({open.path, false, offset, got});
  }
  return got;
}

bool PlatformSeek(PlatformFile* file, int64_t offset) {
  const bool sought = RealPlatformSeek(file, offset);
  if (sought) FileOf(file).position = offset;
  return sought;
}

void PlatformPrefetch(PlatformFile* file, int64_t offset, int64_t length) {
  {
    const OpenFile& open = FileOf(file);
    const std::lock_guard<std::mutex> lock(Shared);
    Accesses.push_back({open.path, true, offset, length});
  }
  RealPlatformPrefetch(file, offset, length);
}

int64_t PlatformFileSize(PlatformFile* file) { return RealPlatformFileSize(file); }

bool PlatformWrite(PlatformFile* file, const uint8_t* buffer, int32_t count) {
  OpenFile& open = FileOf(file);
  if (Hit(FAULT_WRITE, open.path, open.writing)) {
    open.writeFailed = true;
    return false;
  }
  return RealPlatformWrite(file, buffer, count) && !open.writeFailed;
}

// A write behind is a write call like any other, and fails the same way,
// when it is asked for.
bool PlatformWriteBehind(PlatformFile* file, const uint8_t* buffer, int32_t count) {
  OpenFile& open = FileOf(file);
  if (Hit(FAULT_WRITE, open.path, open.writing)) {
    open.writeFailed = true;
    return false;
  }
  return RealPlatformWriteBehind(file, buffer, count) && !open.writeFailed;
}

void PlatformWriteSettle(PlatformFile* file) { RealPlatformWriteSettle(file); }

bool PlatformWriteFailed(const PlatformFile* file) {
  return FileOf(file).writeFailed || RealPlatformWriteFailed(file);
}

bool PlatformReadFailed(const PlatformFile* file) {
  return FileOf(file).readFailed || RealPlatformReadFailed(file);
}

bool PlatformClose(PlatformFile* file) {
  OpenFile open;
  {
    const std::lock_guard<std::mutex> lock(Shared);
    open = Files[file];
    Files.erase(file);
  }
  const bool fail = Hit(FAULT_CLOSE, open.path, open.writing);
  const bool closed = RealPlatformClose(file);
  return closed && !fail && !open.writeFailed && !open.readFailed;
}

bool PlatformIsReplaceable(const char* path) { return RealPlatformIsReplaceable(path); }

bool PlatformReplaceFile(const char* from, const char* to) {
  if (Hit(FAULT_RENAME, from, true, to)) return false;
  return RealPlatformReplaceFile(from, to);
}

bool PlatformRemoveFile(const char* path) { return RealPlatformRemoveFile(path); }
bool PlatformIsDirectory(const char* path) { return RealPlatformIsDirectory(path); }
bool PlatformIsFile(const char* path) { return RealPlatformIsFile(path); }
PlatformPathKind PlatformKindOf(const char* path) { return RealPlatformKindOf(path); }
int32_t PlatformListNames(const char* folder, const char* prefix, const char* suffix, NameVisitor visit,
                          void* context) {
  return RealPlatformListNames(folder, prefix, suffix, visit, context);
}
bool PlatformCreateFolder(const char* path) { return RealPlatformCreateFolder(path); }
bool PlatformIsLeadByte(uint8_t byte) { return RealPlatformIsLeadByte(byte); }
int32_t PlatformFullPath(const char* path, char* buffer, int32_t capacity) {
  return RealPlatformFullPath(path, buffer, capacity);
}
uint32_t PlatformProcessId() { return RealPlatformProcessId(); }
bool PlatformProcessRunning(uint32_t id) { return RealPlatformProcessRunning(id); }
