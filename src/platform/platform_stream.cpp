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
#include <system_error>
#include <thread>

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

bool WriteNow(PlatformFile* file, const uint8_t* buffer, int32_t count) {
  ClearWriteError();
  if (std::fwrite(buffer, 1, static_cast<size_t>(count), Stream(file)) == static_cast<size_t>(count)) return true;
  NoteWriteError();
  return false;
}

// The writes behind (PlatformWriteBehind): up to PLATFORM_WRITE_BEHIND_DEPTH
// of them queued, made in order by one thread started on first use, while
// the caller goes on. pending counts those asked and not yet done, for a
// look without the lock at every call.
struct WriteJob {
  PlatformFile* file;
  const uint8_t* buffer;
  int32_t count;
};

struct WriteBehind {
  std::mutex lock;
  std::condition_variable asked;  // the thread waits for a write
  std::condition_variable done;   // the caller waits for room, or for its writes
  WriteJob jobs[PLATFORM_WRITE_BEHIND_DEPTH];
  int32_t first;  // the oldest, being written while count > 0
  int32_t count;
  bool started;
  bool failed;                   // no thread: every write is made at once
  const PlatformFile* lastFailed;  // the file of the last write behind that failed, until it is closed
};
std::atomic<int32_t> WritesPending{0};

WriteBehind& TheWriteBehind() {
  // Made on first use, and never destroyed: the thread may still wait on it
  // while the program ends.
  static WriteBehind* writeBehind = new WriteBehind();
  return *writeBehind;
}

void RunWriteBehind(WriteBehind* w) {
  std::unique_lock<std::mutex> hold(w->lock);
  for (;;) {
    w->asked.wait(hold, [&] { return w->count > 0; });
    const WriteJob job = w->jobs[w->first];
    hold.unlock();
    // Its error mark stays on the stream, as PlatformWrite's: the caller's
    // next call on the file sees it.
    const bool written = WriteNow(job.file, job.buffer, job.count);
    hold.lock();
    if (!written) w->lastFailed = job.file;
    w->first = (w->first + 1) % PLATFORM_WRITE_BEHIND_DEPTH;
    --w->count;
    WritesPending.fetch_sub(1, std::memory_order_release);
    w->done.notify_all();
  }
}

bool Queued(const WriteBehind& w, const PlatformFile* file) {
  for (int32_t i = 0; i < w.count; ++i) {
    if (w.jobs[(w.first + i) % PLATFORM_WRITE_BEHIND_DEPTH].file == file) return true;
  }
  return false;
}

// Waits for file's writes behind, if any are under way. Writes are only
// asked for by the thread that then calls on the file, so a look without
// the lock is enough where none is.
void SettleWrite(const PlatformFile* file) {
  if (file == nullptr || WritesPending.load(std::memory_order_acquire) == 0) return;
  WriteBehind& w = TheWriteBehind();
  std::unique_lock<std::mutex> hold(w.lock);
  w.done.wait(hold, [&] { return !Queued(w, file); });
}

// The same before file is closed: another may then be opened at its address.
void SettleBeforeClose(const PlatformFile* file) {
  SettleWrite(file);
  WriteBehind& w = TheWriteBehind();
  const std::lock_guard<std::mutex> hold(w.lock);
  if (w.lastFailed == file) w.lastFailed = nullptr;
}

}  // namespace

bool PlatformIsOwnStream(const PlatformFile* file) { return RingOf(file) != nullptr || SourceOf(file) != nullptr; }

uint32_t PlatformLockHolderOf(const char* text, int32_t count) {
  uint64_t id = 0;
  for (int32_t i = 0; i < count && text[i] >= '0' && text[i] <= '9' && id <= UINT32_MAX; ++i) {
    id = id * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  return id <= UINT32_MAX ? static_cast<uint32_t>(id) : 0;
}

PlatformFile* PlatformOpenSource(const PlatformByteSource& functions) {
  const std::lock_guard<std::mutex> held(SourcesLock);
  for (Source& source : Sources) {
    if (source.open) continue;
    source = Source{true, false, 0, functions};
    return reinterpret_cast<PlatformFile*>(&source);
  }
  return nullptr;
}

bool PlatformWriteBehind(PlatformFile* file, const uint8_t* buffer, int32_t count) {
  if (count <= 0 || PlatformIsOwnStream(file)) return PlatformWrite(file, buffer, count);
  WriteBehind& w = TheWriteBehind();
  std::unique_lock<std::mutex> hold(w.lock);
  if (!w.started) {
    w.started = true;
    try {
      std::thread(RunWriteBehind, &w).detach();
    } catch (const std::system_error&) {
      w.failed = true;
    }
  }
  if (w.failed) {
    hold.unlock();
    return !std::ferror(Stream(file)) && WriteNow(file, buffer, count);
  }
  w.done.wait(hold, [&] { return w.count < PLATFORM_WRITE_BEHIND_DEPTH; });
  // The stream's error mark is the thread's to set while it writes to it.
  if (w.lastFailed == file || (!Queued(w, file) && std::ferror(Stream(file)))) return false;
  w.jobs[(w.first + w.count) % PLATFORM_WRITE_BEHIND_DEPTH] = WriteJob{file, buffer, count};
  ++w.count;
  WritesPending.fetch_add(1, std::memory_order_release);
  w.asked.notify_one();
  return true;
}

void PlatformWriteSettle(PlatformFile* file) { SettleWrite(file); }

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
  SettleWrite(file);
  return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), Stream(file)));
}

bool PlatformSeek(PlatformFile* file, int64_t offset) {
  if (Source* source = SourceOf(file); source != nullptr) {
    if (offset < 0) return false;
    source->position = offset;
    return true;
  }
  if (offset < 0 || RingOf(file) != nullptr) return false;
  SettleWrite(file);
#ifdef _WIN32
  return _fseeki64(Stream(file), offset, SEEK_SET) == 0;
#else
  return fseeko(Stream(file), static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

int64_t PlatformFileSize(PlatformFile* file) {
  if (PlatformIsOwnStream(file)) return -1;
  SettleWrite(file);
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
  SettleWrite(file);
  if (count <= 0) return !std::ferror(Stream(file));
  return WriteNow(file, buffer, count);
}

bool PlatformWriteFailed(const PlatformFile* file) {
  if (Ring* ring = RingOf(file); ring != nullptr) {
    const std::lock_guard<std::mutex> held(ring->lock);
    return ring->failed;
  }
  if (SourceOf(file) != nullptr) return false;
  SettleWrite(file);
  return std::ferror(Stream(const_cast<PlatformFile*>(file))) != 0;
}

bool PlatformReadFailed(const PlatformFile* file) {
  if (const Source* source = SourceOf(file); source != nullptr) return source->failed;
  if (RingOf(file) != nullptr) return false;
  SettleWrite(file);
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
  SettleBeforeClose(file);
  PlatformStreamClosing(Stream(file));
  const bool clean = !std::ferror(Stream(file));
  ClearWriteError();
  const bool closed = std::fclose(Stream(file)) == 0;
  if (!closed) NoteWriteError();
  return clean && closed;
}

bool PlatformDiskWasFull() { return DiskWasFull.load(std::memory_order_relaxed); }

void PlatformForgetDiskFull() { DiskWasFull.store(false, std::memory_order_relaxed); }
