// The part of the platform layer that both systems share: an open file is a
// stdio stream, whichever way it was opened (streams for reading unbuffered:
// each read is one read of the system's), or one of the ring streams or
// byte sources, told apart by its address. A read or write error stays on
// the stream (ferror) until it is closed.
#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

// Each system's layer: called before a stream is closed, for what it does
// beside the stream (a read ahead of it that must end first).
void PlatformStreamClosing(FILE* stream);
// For each system's layer: a ring stream or a byte source has no stream of
// the system's.
bool PlatformIsOwnStream(const PlatformFile* file);

namespace {

FILE* Stream(PlatformFile* file) { return reinterpret_cast<FILE*>(file); }

// A ring stream: one lock and one condition variable for both sides; bytes
// [taken, written) are held, at their offset modulo PLATFORM_RING_BYTES.
struct Ring {
  std::mutex lock;
  std::condition_variable changed;
  bool open;      // handed out, and not yet both closed and let go
  bool closed;    // the writer is done
  bool released;  // the taker is done
  bool failed;    // a write came after the taker let go
  int64_t written;
  int64_t taken;
  uint8_t bytes[PLATFORM_RING_BYTES];
};
Ring Rings[PLATFORM_RING_COUNT];

Ring* RingOf(const PlatformFile* file) {
  const auto* at = reinterpret_cast<const Ring*>(file);
  for (Ring& ring : Rings) {
    if (at == &ring) return &ring;
  }
  return nullptr;
}

// A byte source (PlatformOpenSource): the functions and where the stream
// stands. Opened, read and closed by one thread at a time, as a file is;
// the table of them is shared, under its lock.
struct Source {
  bool open;
  bool failed;
  int64_t position;
  PlatformByteSource functions;
};
Source Sources[PLATFORM_SOURCE_COUNT];
std::mutex SourcesLock;

Source* SourceOf(const PlatformFile* file) {
  const auto* at = reinterpret_cast<const Source*>(file);
  for (Source& source : Sources) {
    if (at == &source) return &source;
  }
  return nullptr;
}

// Frees ring once both of its sides are done (its lock held).
void EndRingSide(Ring& ring) {
  if (ring.closed && ring.released) ring.open = false;
  ring.changed.notify_all();
}

bool RingWrite(Ring& ring, const uint8_t* buffer, int32_t count) {
  std::unique_lock<std::mutex> held(ring.lock);
  while (count > 0) {
    while (!ring.released && ring.written - ring.taken == PLATFORM_RING_BYTES) ring.changed.wait(held);
    if (ring.released) {
      ring.failed = true;
      return false;
    }
    const int32_t at = static_cast<int32_t>(ring.written % PLATFORM_RING_BYTES);
    const int64_t room = PLATFORM_RING_BYTES - (ring.written - ring.taken);
    int32_t part = PLATFORM_RING_BYTES - at < count ? PLATFORM_RING_BYTES - at : count;
    if (part > room) part = static_cast<int32_t>(room);
    std::memcpy(ring.bytes + at, buffer, static_cast<size_t>(part));
    ring.written += part;
    buffer += part;
    count -= part;
    ring.changed.notify_all();
  }
  return !ring.failed;
}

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

bool PlatformIsOwnStream(const PlatformFile* file) { return RingOf(file) != nullptr || SourceOf(file) != nullptr; }

PlatformFile* PlatformOpenSource(const PlatformByteSource& functions) {
  const std::lock_guard<std::mutex> held(SourcesLock);
  for (Source& source : Sources) {
    if (source.open) continue;
    source = Source{true, false, 0, functions};
    return reinterpret_cast<PlatformFile*>(&source);
  }
  return nullptr;
}

PlatformFile* PlatformOpenRing() {
  for (Ring& ring : Rings) {
    const std::lock_guard<std::mutex> held(ring.lock);
    if (ring.open) continue;
    ring.open = true;
    ring.closed = false;
    ring.released = false;
    ring.failed = false;
    ring.written = 0;
    ring.taken = 0;
    return reinterpret_cast<PlatformFile*>(&ring);
  }
  return nullptr;
}

int32_t PlatformRingTake(PlatformFile* file, uint8_t* buffer, int32_t count) {
  Ring* ring = RingOf(file);
  if (ring == nullptr || count <= 0) return 0;
  std::unique_lock<std::mutex> held(ring->lock);
  int32_t got = 0;
  while (got < count) {
    while (!ring->closed && ring->written == ring->taken) ring->changed.wait(held);
    if (ring->written == ring->taken) break;  // closed, and every byte taken
    const int32_t at = static_cast<int32_t>(ring->taken % PLATFORM_RING_BYTES);
    const int64_t ready = ring->written - ring->taken;
    int32_t part = PLATFORM_RING_BYTES - at < count - got ? PLATFORM_RING_BYTES - at : count - got;
    if (part > ready) part = static_cast<int32_t>(ready);
    std::memcpy(buffer + got, ring->bytes + at, static_cast<size_t>(part));
    ring->taken += part;
    got += part;
    ring->changed.notify_all();
  }
  return got;
}

void PlatformRingRelease(PlatformFile* file) {
  Ring* ring = RingOf(file);
  if (ring == nullptr) return;
  const std::lock_guard<std::mutex> held(ring->lock);
  ring->released = true;
  EndRingSide(*ring);
}

int32_t PlatformRead(PlatformFile* file, uint8_t* buffer, int32_t count) {
  if (Source* source = SourceOf(file); source != nullptr) {
    if (count <= 0 || source->failed) return 0;
    const int32_t got = source->functions.read(source->position, buffer, count, source->functions.context);
    if (got < 0) {
      source->failed = true;
      return 0;
    }
    source->position += got;
    return got;
  }
  if (count <= 0 || RingOf(file) != nullptr) return 0;
  return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), Stream(file)));
}

bool PlatformSeek(PlatformFile* file, int64_t offset) {
  if (Source* source = SourceOf(file); source != nullptr) {
    if (offset < 0) return false;
    source->position = offset;
    return true;
  }
  if (offset < 0 || RingOf(file) != nullptr) return false;
#ifdef _WIN32
  return _fseeki64(Stream(file), offset, SEEK_SET) == 0;
#else
  return fseeko(Stream(file), static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

int64_t PlatformFileSize(PlatformFile* file) {
  if (PlatformIsOwnStream(file)) return -1;
#ifdef _WIN32
  if (_fseeki64(Stream(file), 0, SEEK_END) != 0) return -1;
  return _ftelli64(Stream(file));
#else
  if (fseeko(Stream(file), 0, SEEK_END) != 0) return -1;
  return static_cast<int64_t>(ftello(Stream(file)));
#endif
}

bool PlatformWrite(PlatformFile* file, const uint8_t* buffer, int32_t count) {
  if (Ring* ring = RingOf(file); ring != nullptr) return RingWrite(*ring, buffer, count);
  if (SourceOf(file) != nullptr) return false;
  if (count <= 0) return !std::ferror(Stream(file));
  ClearWriteError();
  if (std::fwrite(buffer, 1, static_cast<size_t>(count), Stream(file)) == static_cast<size_t>(count)) return true;
  NoteWriteError();
  return false;
}

bool PlatformWriteFailed(const PlatformFile* file) {
  if (Ring* ring = RingOf(file); ring != nullptr) {
    const std::lock_guard<std::mutex> held(ring->lock);
    return ring->failed;
  }
  if (SourceOf(file) != nullptr) return false;
  return std::ferror(Stream(const_cast<PlatformFile*>(file))) != 0;
}

bool PlatformReadFailed(const PlatformFile* file) {
  if (const Source* source = SourceOf(file); source != nullptr) return source->failed;
  if (RingOf(file) != nullptr) return false;
  return std::ferror(Stream(const_cast<PlatformFile*>(file))) != 0;
}

bool PlatformClose(PlatformFile* file) {
  if (Ring* ring = RingOf(file); ring != nullptr) {
    const std::lock_guard<std::mutex> held(ring->lock);
    ring->closed = true;
    const bool clean = !ring->failed;
    EndRingSide(*ring);
    return clean;
  }
  if (Source* source = SourceOf(file); source != nullptr) {
    const std::lock_guard<std::mutex> held(SourcesLock);
    const bool clean = !source->failed;
    source->open = false;
    return clean;
  }
  PlatformStreamClosing(Stream(file));
  const bool clean = !std::ferror(Stream(file));
  ClearWriteError();
  const bool closed = std::fclose(Stream(file)) == 0;
  if (!closed) NoteWriteError();
  return clean && closed;
}

bool PlatformDiskWasFull() { return DiskWasFull.load(std::memory_order_relaxed); }

void PlatformForgetDiskFull() { DiskWasFull.store(false, std::memory_order_relaxed); }
