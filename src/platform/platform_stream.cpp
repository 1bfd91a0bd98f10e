// The part of the platform layer that both systems share: an open file is a
// stdio stream, whichever way it was opened (streams for reading unbuffered:
// each read is one read of the system's). A read or write error stays on the
// stream (ferror) until it is closed.
#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

// Each system's layer: called before a stream is closed, for what it does
// beside the stream (a read ahead of it that must end first).
void PlatformStreamClosing(FILE* stream);

namespace {

FILE* Stream(PlatformFile* file) { return reinterpret_cast<FILE*>(file); }

// Set by a write or close that failed as the disk, or the user's share of
// it, was full; files are written from several threads.
std::atomic<bool> DiskWasFull{false};

void ClearWriteError() {
  errno = 0;
#ifdef _WIN32
  SetLastError(0);
#endif
}

void NoteWriteError() {
#ifdef _WIN32
  // The C library does not always carry the system's reason over to errno.
  const DWORD error = GetLastError();
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) DiskWasFull.store(true, std::memory_order_relaxed);
#endif
#ifdef EDQUOT
  if (errno == EDQUOT) DiskWasFull.store(true, std::memory_order_relaxed);
#endif
  if (errno == ENOSPC) DiskWasFull.store(true, std::memory_order_relaxed);
}

}  // namespace

int32_t PlatformRead(PlatformFile* file, uint8_t* buffer, int32_t count) {
  if (count <= 0) return 0;
  return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), Stream(file)));
}

bool PlatformSeek(PlatformFile* file, int64_t offset) {
  if (offset < 0) return false;
#ifdef _WIN32
  return _fseeki64(Stream(file), offset, SEEK_SET) == 0;
#else
  return fseeko(Stream(file), static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

int64_t PlatformFileSize(PlatformFile* file) {
#ifdef _WIN32
  if (_fseeki64(Stream(file), 0, SEEK_END) != 0) return -1;
  return _ftelli64(Stream(file));
#else
  if (fseeko(Stream(file), 0, SEEK_END) != 0) return -1;
  return static_cast<int64_t>(ftello(Stream(file)));
#endif
}

bool PlatformWrite(PlatformFile* file, const uint8_t* buffer, int32_t count) {
  if (count <= 0) return !std::ferror(Stream(file));
  ClearWriteError();
  if (std::fwrite(buffer, 1, static_cast<size_t>(count), Stream(file)) == static_cast<size_t>(count)) return true;
  NoteWriteError();
  return false;
}

bool PlatformWriteFailed(const PlatformFile* file) {
  return std::ferror(Stream(const_cast<PlatformFile*>(file))) != 0;
}

bool PlatformReadFailed(const PlatformFile* file) {
  return std::ferror(Stream(const_cast<PlatformFile*>(file))) != 0;
}

bool PlatformClose(PlatformFile* file) {
  PlatformStreamClosing(Stream(file));
  const bool clean = !std::ferror(Stream(file));
  ClearWriteError();
  const bool closed = std::fclose(Stream(file)) == 0;
  if (!closed) NoteWriteError();
  return clean && closed;
}

bool PlatformDiskWasFull() { return DiskWasFull.load(std::memory_order_relaxed); }

void PlatformForgetDiskFull() { DiskWasFull.store(false, std::memory_order_relaxed); }
