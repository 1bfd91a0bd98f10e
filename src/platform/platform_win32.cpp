// Win32 form of the platform layer: opening streams with share modes, the
// FindFirstFileW listing, MoveFileExW, and the active code page's lead bytes.
// Paths are UTF-8 and go to the system as UTF-16 through its wide calls, so
// that every name a folder holds can be opened, whatever the ANSI code page
// can spell; the window's texts (ANSI) are converted at its edge
// (PlatformPathFromText, PlatformTextFromPath).
#include "platform/platform.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>

#include <cstdio>
#include <cstring>

#include "shared/slots.h"
#include "shared/text_buffer.h"

namespace {

// The longest path the wide calls take, terminator included.
constexpr int32_t WIDE_CAPACITY = 32768;

// Each thread's buffers for the wide form of paths: two, for a call that
// takes two paths. Fixed, and off the stack (64 KiB each).
thread_local wchar_t WideBuffers[2][WIDE_CAPACITY];

// A path as the wide calls take it, in the calling thread's buffer slot: ok
// false when it is not UTF-8 or too long.
struct WidePath {
  wchar_t* text;
  bool ok;
  explicit WidePath(const char* path, int slot = 0)
      : text(WideBuffers[slot]),
        ok(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, text, WIDE_CAPACITY) > 0) {
    if (!ok) text[0] = 0;
  }
};

// UTF-16 text into UTF-8 (capacity bytes): its length, 0 when it does not
// fit (buffer then empty).
int32_t Utf8Of(const wchar_t* wide, char* buffer, int32_t capacity) {
  if (capacity <= 0) return 0;
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, buffer, capacity, nullptr, nullptr);
  if (length <= 0) {
    buffer[0] = 0;
    return 0;
  }
  return length - 1;
}

// A stream over an open handle, unbuffered (the merge reads in large runs of
// its own); closes the handle when it cannot.
PlatformFile* StreamOf(HANDLE handle) {
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE* stream = _fdopen(descriptor, "rb");
  if (stream == nullptr) {
    _close(descriptor);  // closes the handle too
    return nullptr;
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return reinterpret_cast<PlatformFile*>(stream);
}

}  // namespace

PlatformFile* PlatformOpenRead(const char* path) {
  // Others may read but not write, as _fsopen's _SH_DENYWR; opened by hand
  // to tell the system the file is read from start to end. Kept only if it
  // is a file on a disk (not a device, a pipe or a console).
  const WidePath wide(path);
  if (!wide.ok) return nullptr;
  HANDLE handle = CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nullptr;
  }
  return StreamOf(handle);
}

PlatformFile* PlatformOpenNothing() {
  HANDLE handle = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? nullptr : StreamOf(handle);
}

// Windows has no call that asks the system to read a range ahead, so one
// reader thread does it: it reads each range asked for through a handle of
// its own, in long reads into a buffer it throws away, and the system keeps
// what it read in its cache for the stream's own reads. The ranges wait in a
// short queue (one asked for while it is full is dropped: it is a hint); a
// stream being closed first takes its ranges out of the queue and waits for
// the one being read, so that no handle of the reader outlives the stream.
namespace {

struct PrefetchRange {
  FILE* stream;
  HANDLE handle;  // the reader's own, shared for reading and deleting
  int64_t offset;
  int64_t length;
};

constexpr int32_t PREFETCH_QUEUE = 64;
constexpr DWORD PREFETCH_READ_BYTES = 1 << 20;

SRWLOCK PrefetchLock = SRWLOCK_INIT;
CONDITION_VARIABLE PrefetchQueued = CONDITION_VARIABLE_INIT;
CONDITION_VARIABLE PrefetchFinished = CONDITION_VARIABLE_INIT;
PrefetchRange PrefetchRanges[PREFETCH_QUEUE];
int32_t PrefetchFirst;
int32_t PrefetchCount;
bool PrefetchStarted;
FILE* PrefetchBusy;       // the stream whose range the reader reads now
bool PrefetchCancelled;   // that stream is being closed: stop after this read
uint8_t PrefetchBuffer[PREFETCH_READ_BYTES];

DWORD WINAPI PrefetchReader(void*) {
  AcquireSRWLockExclusive(&PrefetchLock);
  for (;;) {
    while (PrefetchCount == 0) SleepConditionVariableSRW(&PrefetchQueued, &PrefetchLock, INFINITE, 0);
    const PrefetchRange range = PrefetchRanges[PrefetchFirst];
    PrefetchFirst = (PrefetchFirst + 1) % PREFETCH_QUEUE;
    --PrefetchCount;
    PrefetchBusy = range.stream;
    PrefetchCancelled = false;
    int64_t at = range.offset;
    const int64_t end = range.offset + range.length;
    while (at < end && !PrefetchCancelled) {
      ReleaseSRWLockExclusive(&PrefetchLock);
      const DWORD want = end - at < PREFETCH_READ_BYTES ? static_cast<DWORD>(end - at) : PREFETCH_READ_BYTES;
      OVERLAPPED place{};
      place.Offset = static_cast<DWORD>(at);
      place.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD got = 0;
      const bool read = ReadFile(range.handle, PrefetchBuffer, want, &got, &place) != 0;
      AcquireSRWLockExclusive(&PrefetchLock);
      if (!read || got == 0) break;
      at += got;
    }
    CloseHandle(range.handle);
    PrefetchBusy = nullptr;
    WakeAllConditionVariable(&PrefetchFinished);
  }
}

}  // namespace

// A read at an offset on a handle opened for synchronous reads moves its
// file pointer, which the stream's reads go on from: no such reads here.
bool PlatformCanReadAt() { return false; }

int32_t PlatformReadAt(PlatformFile*, int64_t, uint8_t*, int32_t) { return -1; }

// The shared stream layer's: a ring stream or a byte source has no handle.
bool PlatformIsOwnStream(const PlatformFile* file);

// The shared stream layer's: the process id a lock file's text holds
// (decimal digits at its start, of count bytes); 0 for none.
uint32_t PlatformLockHolderOf(const char* text, int32_t count);

void PlatformPrefetch(PlatformFile* file, int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0 || PlatformIsOwnStream(file)) return;
  FILE* stream = reinterpret_cast<FILE*>(file);
  const auto own = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (own == INVALID_HANDLE_VALUE) return;
  HANDLE handle = ReOpenFile(own, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) return;
  AcquireSRWLockExclusive(&PrefetchLock);
  if (!PrefetchStarted) {
    HANDLE thread = CreateThread(nullptr, 0, PrefetchReader, nullptr, 0, nullptr);
    PrefetchStarted = thread != nullptr;
    if (thread != nullptr) CloseHandle(thread);
  }
  if (PrefetchStarted && PrefetchCount < PREFETCH_QUEUE) {
    PrefetchRanges[(PrefetchFirst + PrefetchCount) % PREFETCH_QUEUE] = PrefetchRange{stream, handle, offset, length};
    ++PrefetchCount;
    handle = nullptr;
    WakeConditionVariable(&PrefetchQueued);
  }
  ReleaseSRWLockExclusive(&PrefetchLock);
  if (handle != nullptr) CloseHandle(handle);
}

void PlatformStreamClosing(FILE* stream) {
  AcquireSRWLockExclusive(&PrefetchLock);
  int32_t kept = 0;
  for (int32_t i = 0; i < PrefetchCount; ++i) {
    const PrefetchRange& range = PrefetchRanges[(PrefetchFirst + i) % PREFETCH_QUEUE];
    if (range.stream == stream) {
      CloseHandle(range.handle);
    } else {
      PrefetchRanges[(PrefetchFirst + kept++) % PREFETCH_QUEUE] = range;
    }
  }
  PrefetchCount = kept;
  if (PrefetchBusy == stream) PrefetchCancelled = true;
  while (PrefetchBusy == stream) SleepConditionVariableSRW(&PrefetchFinished, &PrefetchLock, INFINITE, 0);
  ReleaseSRWLockExclusive(&PrefetchLock);
}

PlatformFile* PlatformOpenWrite(const char* path) {
  const WidePath wide(path);
  if (!wide.ok) return nullptr;
  return reinterpret_cast<PlatformFile*>(_wfsopen(wide.text, L"w+b", _SH_DENYRW));
}

bool PlatformIsReplaceable(const char* path) {
  const WidePath wide(path);
  if (!wide.ok) return false;
  const DWORD attributes = GetFileAttributesW(wide.text);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND;
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return false;
  // No sharing, as the merged file itself will be written: a file that
  // another program holds open cannot be replaced.
  HANDLE handle = CreateFileW(wide.text, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

bool PlatformReplaceFile(const char* from, const char* to) {
  const WidePath wideFrom(from, 0);
  const WidePath wideTo(to, 1);
  return wideFrom.ok && wideTo.ok && MoveFileExW(wideFrom.text, wideTo.text, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool PlatformRemoveFile(const char* path) {
  const WidePath wide(path);
  return wide.ok && DeleteFileW(wide.text) != 0;
}

namespace {

DWORD AttributesOf(const char* path) {
  const WidePath wide(path);
  return wide.ok ? GetFileAttributesW(wide.text) : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool PlatformIsDirectory(const char* path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PlatformIsFile(const char* path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

PlatformPathKind PlatformKindOf(const char* path) {
  const WidePath wide(path);
  if (!wide.ok) return PATH_NOTHING;
  const DWORD attributes = GetFileAttributesW(wide.text);
  const bool listed = attributes != INVALID_FILE_ATTRIBUTES;
  if (listed && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PATH_FOLDER;
  if (listed && (attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PATH_OTHER;
  // A pipe may have a file's attributes, or none (Wine shows a Unix one so):
  // its handle tells. Opened for no access, which neither reads nor waits;
  // one that has attributes but cannot be opened is a file that cannot be
  // read.
  HANDLE handle = CreateFileW(wide.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return listed ? PATH_FILE : PATH_NOTHING;
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  return type == FILE_TYPE_DISK ? PATH_FILE : PATH_OTHER;
}

int32_t PlatformListNames(const char* folder, const char* prefix, const char* suffix, NameVisitor visit,
                          void* context) {
  char pattern[TEXT_CAPACITY];
  if (!CopyText(pattern, TEXT_CAPACITY, folder) || !AppendText(pattern, TEXT_CAPACITY, prefix) ||
      !AppendText(pattern, TEXT_CAPACITY, "*") || !AppendText(pattern, TEXT_CAPACITY, suffix)) {
    return 0;
  }
  const WidePath wide(pattern);
  if (!wide.ok) return 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide.text, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int32_t count = 0;
  char name[NAME_CAPACITY];
  do {
    // The pattern matches short 8.3 names too ("take.wave" as TAKE~1.WAV):
    // the long name decides.
    if (Utf8Of(found.cFileName, name, NAME_CAPACITY) == 0 || !HasAffixes(name, prefix, suffix)) continue;
    visit(name, context);
    ++count;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

bool PlatformCreateFolder(const char* path) {
  const WidePath wide(path);
  return (wide.ok && CreateDirectoryW(wide.text, nullptr) != 0) || PlatformIsDirectory(path);
}

bool PlatformIsLeadByte(uint8_t value) { return IsDBCSLeadByte(value) != 0; }

int32_t PlatformFullPath(const char* path, char* buffer, int32_t capacity) {
  if (capacity <= 0) return 0;
  buffer[0] = 0;
  const WidePath wide(path);
  if (!wide.ok) return 0;
  wchar_t* full = WideBuffers[1];
  const DWORD length = GetFullPathNameW(wide.text, WIDE_CAPACITY, full, nullptr);
  if (length == 0 || length >= static_cast<DWORD>(WIDE_CAPACITY)) return 0;
  return Utf8Of(full, buffer, capacity);
}

namespace {

// Text of code page from as code page to (capacity bytes): its length, 0
// (out empty) when it cannot be read or does not fit. A character that to
// lacks comes as it best spells it ('?' at worst).
int32_t Recode(UINT from, UINT to, const char* in, char* out, int32_t capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  wchar_t* wide = WideBuffers[0];
  if (MultiByteToWideChar(from, 0, in, -1, wide, WIDE_CAPACITY) <= 0) return 0;
  const int length = WideCharToMultiByte(to, 0, wide, -1, out, capacity, nullptr, nullptr);
  if (length <= 0) {
    out[0] = 0;
    return 0;
  }
  return length - 1;
}

}  // namespace

int32_t PlatformPathFromText(const char* text, char* path, int32_t capacity) {
  return Recode(CP_ACP, CP_UTF8, text, path, capacity);
}

int32_t PlatformTextFromPath(const char* path, char* text, int32_t capacity) {
  return Recode(CP_UTF8, CP_ACP, path, text, capacity);
}

uint32_t PlatformProcessId() { return GetCurrentProcessId(); }

bool PlatformProcessRunning(uint32_t id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) == 0 || code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

int64_t PlatformFreeBytes(const char* path) {
  ULARGE_INTEGER available{};
  const WidePath wide(path);
  if (!wide.ok || GetDiskFreeSpaceExW(wide.text, &available, nullptr, nullptr) == 0) return -1;
  return static_cast<int64_t>(available.QuadPart);
}

namespace {

// How often a take is tried (a name found replaced or being deleted
// meanwhile, a holder that has not written its id yet), LOCK_PAUSE_MS apart:
// a second in all.
constexpr int32_t LOCK_TRIES = 100;
constexpr DWORD LOCK_PAUSE_MS = 10;
// The byte locked lies far past the process id, which Windows' locks would
// otherwise keep others from reading.
constexpr DWORD LOCK_OFFSET = 0x40000000;

OVERLAPPED LockPlace() {
  OVERLAPPED place{};
  place.Offset = LOCK_OFFSET;
  return place;
}

bool IsPlainFile(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
         info.nNumberOfLinks <= 1;
}

// True when path names the file of info: opened for no access, which neither
// reads nor waits, and not through a link.
bool NamesFile(const wchar_t* path, const BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE named = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION now{};
  const bool same = GetFileInformationByHandle(named, &now) != 0 &&
                    now.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
                    now.nFileIndexHigh == info.nFileIndexHigh && now.nFileIndexLow == info.nFileIndexLow;
  CloseHandle(named);
  return same;
}

uint32_t HolderOf(HANDLE file) {
  char text[16];
  OVERLAPPED start{};
  DWORD got = 0;
  if (ReadFile(file, text, sizeof text - 1, &got, &start) == 0) return 0;
  return PlatformLockHolderOf(text, static_cast<int32_t>(got));
}

void WriteHolder(HANDLE file) {
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%lu\r\n", static_cast<unsigned long>(GetCurrentProcessId()));
  LARGE_INTEGER start{};
  DWORD written = 0;
  if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != 0 &&
      WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr) != 0) {
    SetEndOfFile(file);
  }
}

void Unlock(HANDLE file) {
  OVERLAPPED place = LockPlace();
  UnlockFileEx(file, 0, 1, 0, &place);
  CloseHandle(file);
}

}  // namespace

PlatformLockStatus PlatformTakeLock(const char* path, PlatformLock* lock, uint32_t* holder) {
  lock->handle = -1;
  *holder = 0;
  const WidePath wide(path);
  if (!wide.ok) return LOCK_UNAVAILABLE;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  for (int32_t attempt = 0; attempt < LOCK_TRIES; ++attempt) {
    // Shared for deleting: the run that holds it removes it while others may
    // have it open. Not through a link (FILE_FLAG_OPEN_REPARSE_POINT).
    bool writable = true;
    HANDLE file = CreateFileW(wide.text, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD attributes = GetFileAttributesW(wide.text);
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A file being deleted cannot be looked at until its last handle goes.
        if (GetLastError() != ERROR_ACCESS_DENIED) return LOCK_UNAVAILABLE;
        Sleep(LOCK_PAUSE_MS);
        continue;
      }
      if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return LOCK_REFUSED;
      // A read-only file, or one this user may not write: locked for reading.
      writable = false;
      file = CreateFileW(wide.text, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        if (attempt + 1 == LOCK_TRIES) return LOCK_UNAVAILABLE;
        Sleep(LOCK_PAUSE_MS);
        continue;
      }
    }
    BY_HANDLE_FILE_INFORMATION opened{};
    if (GetFileType(file) != FILE_TYPE_DISK || GetFileInformationByHandle(file, &opened) == 0 || !IsPlainFile(opened)) {
      CloseHandle(file);
      return LOCK_REFUSED;
    }
    OVERLAPPED place = LockPlace();
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place) == 0) {
      const DWORD error = GetLastError();
      const bool busy = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
      if (busy) *holder = HolderOf(file);
      CloseHandle(file);
      if (!busy) return LOCK_UNAVAILABLE;
      if (*holder != 0 || attempt + 1 == LOCK_TRIES) return LOCK_BUSY;
      Sleep(LOCK_PAUSE_MS);
      continue;
    }
    // Removed, by the run that held it, between the open and the lock: the
    // lock is of a file no other run will see.
    if (!NamesFile(wide.text, opened)) {
      Unlock(file);
      continue;
    }
    if (!writable) {
      if (DeleteFileW(wide.text) != 0) {
        Unlock(file);
        continue;
      }
    } else {
      WriteHolder(file);
    }
    lock->handle = reinterpret_cast<intptr_t>(file);
    return LOCK_TAKEN;
  }
  return LOCK_BUSY;
}

void PlatformReleaseLock(PlatformLock* lock, const char* path) {
  if (lock->handle == -1) return;
  HANDLE file = reinterpret_cast<HANDLE>(lock->handle);
  const WidePath wide(path);
  BY_HANDLE_FILE_INFORMATION held{};
  if (wide.ok && GetFileInformationByHandle(file, &held) != 0 && NamesFile(wide.text, held)) DeleteFileW(wide.text);
  Unlock(file);
  lock->handle = -1;
}
