// POSIX form of the platform layer: opening streams, opendir listing,
// rename. There are no share modes on POSIX; locks there are advisory only.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "shared/text_buffer.h"

// The shared stream layer's: a ring stream or a byte source has no descriptor.
bool PlatformIsOwnStream(const PlatformFile* file);

// The shared stream layer's: the process id a lock file's text holds
// (decimal digits at its start, of count bytes); 0 for none.
uint32_t PlatformLockHolderOf(const char* text, int32_t count);

namespace {

// A stream over an open descriptor, unbuffered (the merge reads in large
// runs of its own); closes the descriptor when it cannot.
PlatformFile* StreamOf(int descriptor) {
  FILE* stream = fdopen(descriptor, "rb");
  if (stream == nullptr) {
    close(descriptor);
    return nullptr;
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return reinterpret_cast<PlatformFile*>(stream);
}

}  // namespace

PlatformFile* PlatformOpenRead(const char* path) {
  // Opened without waiting (a pipe's open waits for a writer otherwise), and
  // kept only if it is a regular file: a folder opens for reading on Linux,
  // a pipe or a device would be read as if it were one.
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
      fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(descriptor);
    return nullptr;
  }
  // The system may read ahead far, as the file is read from start to end.
  posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
  return StreamOf(descriptor);
}

PlatformFile* PlatformOpenNothing() {
  const int descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
  return descriptor < 0 ? nullptr : StreamOf(descriptor);
}

bool PlatformCanReadAt() { return true; }

int32_t PlatformReadAt(PlatformFile* file, int64_t offset, uint8_t* buffer, int32_t count) {
  if (PlatformIsOwnStream(file)) return -1;
  const int descriptor = fileno(reinterpret_cast<FILE*>(file));
  int32_t got = 0;
  while (got < count) {
    const ssize_t n = pread(descriptor, buffer + got, static_cast<size_t>(count - got), static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<int32_t>(n);
  }
  return got;
}

// The advice to read ahead is given by a thread of its own: the system
// goes through every page of the range asked for, which takes as long as
// copying a tenth of it when the pages are in its cache already (about
// 30 us for 2.5 MB), time the caller would otherwise lose. The ranges wait
// in a short queue in the order asked (one asked for while it is full is
// advised at once, on the caller's thread); a stream being closed first
// takes its ranges out of the queue and waits for the one being advised,
// so that no advice reaches another file opened with the same descriptor.
namespace {

struct AdviceRange {
  FILE* stream;
  int64_t offset;
  int64_t length;
};

constexpr int32_t ADVICE_QUEUE = 64;

struct Advice {
  std::mutex lock;
  std::condition_variable queued;
  std::condition_variable finished;
  AdviceRange ranges[ADVICE_QUEUE];
  int32_t first;
  int32_t count;
  bool started;
  bool failed;  // no thread: advised at once
  FILE* busy;   // the stream whose range is being advised now
};

Advice& TheAdvice() {
  // Made on first use, and never destroyed: the thread may still wait on it
  // while the program ends.
  static Advice* advice = new Advice();
  return *advice;
}

void Advise(const AdviceRange& range) {
  posix_fadvise(fileno(range.stream), static_cast<off_t>(range.offset), static_cast<off_t>(range.length),
                POSIX_FADV_WILLNEED);
}

void RunAdvice(Advice* advice) {
  std::unique_lock<std::mutex> hold(advice->lock);
  for (;;) {
    advice->queued.wait(hold, [&] { return advice->count > 0; });
    const AdviceRange range = advice->ranges[advice->first];
    advice->first = (advice->first + 1) % ADVICE_QUEUE;
    --advice->count;
    advice->busy = range.stream;
    hold.unlock();
    Advise(range);
    hold.lock();
    advice->busy = nullptr;
    advice->finished.notify_all();
  }
}

}  // namespace

void PlatformPrefetch(PlatformFile* file, int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0 || PlatformIsOwnStream(file)) return;
  const AdviceRange range{reinterpret_cast<FILE*>(file), offset, length};
  Advice& advice = TheAdvice();
  std::unique_lock<std::mutex> hold(advice.lock);
  if (!advice.started) {
    advice.started = true;
    try {
      std::thread(RunAdvice, &advice).detach();
    } catch (const std::system_error&) {
      advice.failed = true;
    }
  }
  if (advice.failed || advice.count == ADVICE_QUEUE) {
    hold.unlock();
    Advise(range);
    return;
  }
  advice.ranges[(advice.first + advice.count) % ADVICE_QUEUE] = range;
  ++advice.count;
  advice.queued.notify_one();
}

void PlatformStreamClosing(FILE* stream) {
  Advice& advice = TheAdvice();
  std::unique_lock<std::mutex> hold(advice.lock);
  if (!advice.started) return;
  int32_t kept = 0;
  for (int32_t i = 0; i < advice.count; ++i) {
    const AdviceRange& range = advice.ranges[(advice.first + i) % ADVICE_QUEUE];
    if (range.stream != stream) advice.ranges[(advice.first + kept++) % ADVICE_QUEUE] = range;
  }
  advice.count = kept;
  advice.finished.wait(hold, [&] { return advice.busy != stream; });
}

PlatformFile* PlatformOpenWrite(const char* path) {
  return reinterpret_cast<PlatformFile*>(std::fopen(path, "w+b"));
}

bool PlatformIsReplaceable(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode)) return false;
  // Honour a read-only mark even where the permission check would let us
  // through (root): the user has asked for that file to be left alone.
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool PlatformReplaceFile(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool PlatformRemoveFile(const char* path) { return unlink(path) == 0; }

bool PlatformIsDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool PlatformIsFile(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

PlatformPathKind PlatformKindOf(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return PATH_NOTHING;
  if (S_ISREG(info.st_mode)) return PATH_FILE;
  return S_ISDIR(info.st_mode) ? PATH_FOLDER : PATH_OTHER;
}

int32_t PlatformListNames(const char* folder, const char* prefix, const char* suffix, NameVisitor visit,
                          void* context) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return 0;
  int32_t count = 0;
  for (const dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
    if (!HasAffixes(entry->d_name, prefix, suffix) || BoundedLength(entry->d_name, NAME_CAPACITY) >= NAME_CAPACITY) {
      continue;
    }
    visit(entry->d_name, context);
    ++count;
  }
  closedir(dir);
  return count;
}

bool PlatformCreateFolder(const char* path) { return mkdir(path, 0777) == 0 || PlatformIsDirectory(path); }

bool PlatformIsLeadByte(uint8_t) { return false; }

int32_t PlatformFullPath(const char* path, char* buffer, int32_t capacity) {
  if (capacity <= 0) return 0;
  buffer[0] = 0;
  if (path[0] != '/') {
    if (getcwd(buffer, static_cast<size_t>(capacity)) == nullptr) {
      buffer[0] = 0;
      return 0;
    }
    if (!AppendText(buffer, capacity, "/")) {
      buffer[0] = 0;
      return 0;
    }
  }
  if (!AppendText(buffer, capacity, path)) {
    buffer[0] = 0;
    return 0;
  }
  // As Windows does: "." components and doubled separators are dropped; ".."
  // is left alone, as a symbolic link may stand before it.
  int32_t to = 0;
  for (int32_t from = 0; buffer[from] != 0;) {
    if (buffer[from] == '/' && to > 0 && buffer[to - 1] == '/') {
      ++from;
    } else if (buffer[from] == '.' && to > 0 && buffer[to - 1] == '/' &&
               (buffer[from + 1] == '/' || buffer[from + 1] == 0)) {
      from += buffer[from + 1] == '/' ? 2 : 1;
    } else {
      buffer[to++] = buffer[from++];
    }
  }
  buffer[to] = 0;
  return to;
}

uint32_t PlatformProcessId() { return static_cast<uint32_t>(getpid()); }

bool PlatformProcessRunning(uint32_t id) {
  // 0 and what does not fit a positive pid_t are no process id (kill would
  // read them as groups).
  if (id == 0 || id > 0x7fffffffu) return false;
  return kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

int64_t PlatformFreeBytes(const char* path) {
  struct statvfs disk {};
  if (statvfs(path, &disk) != 0) return -1;
  return static_cast<int64_t>(disk.f_bavail) * static_cast<int64_t>(disk.f_frsize);
}

namespace {

int32_t CopyWhole(const char* from, char* to, int32_t capacity) {
  if (capacity <= 0) return 0;
  const size_t length = std::strlen(from);
  if (length >= static_cast<size_t>(capacity)) {
    to[0] = 0;
    return 0;
  }
  std::memmove(to, from, length + 1);
  return static_cast<int32_t>(length);
}

}  // namespace

int32_t PlatformPathFromText(const char* text, char* path, int32_t capacity) { return CopyWhole(text, path, capacity); }

int32_t PlatformTextFromPath(const char* path, char* text, int32_t capacity) { return CopyWhole(path, text, capacity); }

namespace {

// How often a take is tried (a name found replaced meanwhile, a holder that
// has not written its id yet), LOCK_PAUSE_NS apart: a second in all.
constexpr int32_t LOCK_TRIES = 100;
constexpr long LOCK_PAUSE_NS = 10000000;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void PauseBeforeRetry() {
  timespec pause{0, LOCK_PAUSE_NS};
  nanosleep(&pause, nullptr);
}

// The process id a lock file holds: decimal digits at its start; 0 for none.
uint32_t HolderOf(int descriptor) {
  char text[16];
  const ssize_t got = pread(descriptor, text, sizeof text - 1, 0);
  return PlatformLockHolderOf(text, got > 0 ? static_cast<int32_t>(got) : 0);
}

// This process's id, as the only content of the file.
void WriteHolder(int descriptor) {
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%" PRIu32 "\n", PlatformProcessId());
  if (ftruncate(descriptor, 0) != 0) return;
  if (pwrite(descriptor, text, static_cast<size_t>(length), 0) != length) return;  // the lock holds all the same
}

}  // namespace

PlatformLockStatus PlatformTakeLock(const char* path, PlatformLock* lock, uint32_t* holder) {
  lock->handle = -1;
  *holder = 0;
  for (int32_t attempt = 0; attempt < LOCK_TRIES; ++attempt) {
    // Not through a link (O_NOFOLLOW), and never waiting on a pipe planted
    // at the name (O_NONBLOCK). A file that another user's run left, which
    // this user may not write, is locked for reading (flock needs no more).
    bool writable = true;
    int descriptor = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (descriptor < 0 && errno == EACCES) {
      writable = false;
      descriptor = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (descriptor < 0) return errno == ELOOP || errno == EISDIR || errno == ENXIO ? LOCK_REFUSED : LOCK_UNAVAILABLE;
    struct stat opened;
    if (fstat(descriptor, &opened) != 0) {
      close(descriptor);
      return LOCK_UNAVAILABLE;
    }
    // A hard link planted at the name would have the id written into
    // another file.
    if (!S_ISREG(opened.st_mode) || opened.st_nlink > 1) {
      close(descriptor);
      return LOCK_REFUSED;
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
      const bool busy = errno == EWOULDBLOCK;
      if (busy) *holder = HolderOf(descriptor);
      close(descriptor);
      if (!busy) return LOCK_UNAVAILABLE;
      // A holder writes its id right after taking the lock.
      if (*holder != 0 || attempt + 1 == LOCK_TRIES) return LOCK_BUSY;
      PauseBeforeRetry();
      continue;
    }
    // The file may have been removed, by the run that held it, between the
    // open and the lock: then the lock is of a file no other run will see.
    struct stat named;
    if (lstat(path, &named) != 0 || !SameFile(named, opened)) {
      close(descriptor);
      continue;
    }
    if (!writable) {
      // Removed while its lock is held, and made anew as this user's.
      const bool removed = unlink(path) == 0;
      if (removed) {
        close(descriptor);
        continue;
      }
    } else {
      WriteHolder(descriptor);
    }
    lock->handle = descriptor;
    return LOCK_TAKEN;
  }
  return LOCK_BUSY;
}

void PlatformReleaseLock(PlatformLock* lock, const char* path) {
  if (lock->handle < 0) return;
  const int descriptor = static_cast<int>(lock->handle);
  struct stat held;
  struct stat named;
  if (fstat(descriptor, &held) == 0 && lstat(path, &named) == 0 && SameFile(held, named)) unlink(path);
  close(descriptor);
  lock->handle = -1;
}
