// The thin operating-system layer of the engine. It has exactly two
// implementations, platform_win32.cpp and platform_posix.cpp, which share the
// stdio stream operations of platform_stream.cpp; nothing else in the engine
// includes an operating-system header.
#pragma once

#include <cstdint>

#ifdef _WIN32
constexpr char PLATFORM_SEPARATOR = '\\';
#else
constexpr char PLATFORM_SEPARATOR = '/';
#endif

// Room for one listed file name, terminator included.
constexpr int32_t NAME_CAPACITY = 4999;

// An open file stream. Opened, used and closed within one operation.
struct PlatformFile;

// Opens path for binary reading; others may read it meanwhile but not write
// it. Null for a missing file, one that cannot be read, and anything that is
// not a regular file (a folder, a pipe, a device): it never waits for a
// writer.
PlatformFile* PlatformOpenRead(const char* path);

// A stream that holds no bytes: what is read of a capture that is not a
// file. Null when the system gives none.
PlatformFile* PlatformOpenNothing();

// Creates path, or empties an existing file, for binary writing (and for
// reading back what was written, after a PlatformSeek); no other program
// may open it meanwhile. Null when neither is possible.
PlatformFile* PlatformOpenWrite(const char* path);

// A ring stream: bytes written to it on one thread are taken, in order, on
// another (PlatformRingTake), through a fixed buffer of PLATFORM_RING_BYTES,
// so that what is written never goes to a disk. PlatformWrite waits while the
// buffer is full, until the taker takes bytes or lets go of the ring;
// PlatformClose ends the writing. It cannot be read (PlatformRead gives 0),
// sought (PlatformSeek is false), measured or read at an offset. At most
// PLATFORM_RING_COUNT are open at once: null when none is free.
constexpr int32_t PLATFORM_RING_BYTES = 4 * 1024 * 1024;
constexpr int32_t PLATFORM_RING_COUNT = 1;
PlatformFile* PlatformOpenRing();

// Takes the next count bytes written to ring into buffer, waiting for them;
// fewer only once the writer has closed the ring (0: every byte taken).
int32_t PlatformRingTake(PlatformFile* ring, uint8_t* buffer, int32_t count);

// The taker lets go of ring: writes from now on fail, without waiting. The
// ring is free again once its writer has closed it too.
void PlatformRingRelease(PlatformFile* ring);

// A stream of bytes another part of the program makes (a capture decoded
// as it is read): PlatformRead and PlatformSeek read it as a file of those
// bytes, each read asking source.read for count bytes at offset (fewer only
// at their end; -1 after a failure, which marks the stream failed, as a
// file's read error does). It cannot be written, measured, read at an offset
// or read ahead (PlatformReadAt gives -1, PlatformFileSize -1,
// PlatformPrefetch does nothing). PlatformClose frees it and calls nothing.
// source.path names the file the bytes are of, for a layer that watches the
// calls (the fault tests'). At most PLATFORM_SOURCE_COUNT are open at once:
// null when none is free.
struct PlatformByteSource {
  int32_t (*read)(int64_t offset, uint8_t* buffer, int32_t count, void* context);
  void* context;
  const char* path;
};
constexpr int32_t PLATFORM_SOURCE_COUNT = 32;
PlatformFile* PlatformOpenSource(const PlatformByteSource& source);

// Reads up to count bytes into buffer and returns how many it read: fewer than
// count only at the end of the file or after a read error.
int32_t PlatformRead(PlatformFile* file, uint8_t* buffer, int32_t count);

// True where PlatformReadAt reads: on a platform whose reads at an offset
// leave the stream's position and buffer alone, so that another thread may
// make them while the stream is used.
bool PlatformCanReadAt();

// Reads up to count bytes of file from offset on into buffer, without
// moving the stream's read position; may be called on another thread than
// the stream's own. Returns how many it read (fewer only at the end of the
// file), or -1 after a read error or where PlatformCanReadAt is false.
int32_t PlatformReadAt(PlatformFile* file, int64_t offset, uint8_t* buffer, int32_t count);

// Moves the read position to offset bytes from the start. False on failure;
// a position beyond the end is allowed and reads nothing.
bool PlatformSeek(PlatformFile* file, int64_t offset);

// The size of file in bytes; -1 when it cannot be told. The read position
// afterwards is unspecified.
int64_t PlatformFileSize(PlatformFile* file);

// Tells the system that length bytes of file from offset on will be read
// soon, so that it may read them from the disk in one go, ahead of the
// reads; returns at once and changes nothing the reads give. A hint only:
// on Windows the stream's sequential-scan read-ahead is all there is.
void PlatformPrefetch(PlatformFile* file, int64_t offset, int64_t length);

// Writes count bytes. False when they could not all be written; the file then
// stays failed, and PlatformClose reports it too.
bool PlatformWrite(PlatformFile* file, const uint8_t* buffer, int32_t count);

// Writes count bytes as PlatformWrite does, but perhaps on another thread,
// after it returns, so that the caller goes on meanwhile: buffer must stay as
// it is until the write is done. Up to PLATFORM_WRITE_BEHIND_DEPTH such
// writes are under way at a time, all files together, done in the order
// asked: a further one waits for the oldest, so that once it returns, the
// buffer of the write asked PLATFORM_WRITE_BEHIND_DEPTH writes behind before
// it is free. Every other call on file (PlatformWrite, PlatformWriteFailed,
// PlatformSeek, PlatformClose ...) and PlatformWriteSettle wait for all of
// its writes. False when the bytes could not be written or the file had
// failed before (a write behind that failed shows so at the calls after it
// is done); the file then stays failed, as with PlatformWrite. A ring or a
// source stream, or where no thread can be started: written at once.
constexpr int32_t PLATFORM_WRITE_BEHIND_DEPTH = 4;
bool PlatformWriteBehind(PlatformFile* file, const uint8_t* buffer, int32_t count);

// Waits for every write behind of file (PlatformWriteBehind) to be done; at
// once when none is under way.
void PlatformWriteSettle(PlatformFile* file);

// True once a write to file has failed.
bool PlatformWriteFailed(const PlatformFile* file);

// True once a read from file has failed (not merely reached the end).
bool PlatformReadFailed(const PlatformFile* file);

// Closes file. False when a write to it or the close itself failed (a full
// disk often shows only here).
bool PlatformClose(PlatformFile* file);

// True when a write or a close since the last PlatformForgetDiskFull failed
// because the disk (or the user's share of it) was full: what tells a full
// disk from other write failures.
bool PlatformDiskWasFull();
void PlatformForgetDiskFull();

// The bytes free to this user on the disk that holds the folder path; -1
// when it cannot be told.
int64_t PlatformFreeBytes(const char* path);

// True when path names nothing, or a regular file that may be written: the
// test made before a finished file is moved over it. A folder, a read-only
// file or a file that cannot be opened for writing gives false. Never
// creates, empties or changes the file.
bool PlatformIsReplaceable(const char* path);

// Moves the closed file from over to, replacing an existing file. False, with
// both left as they were, when it cannot.
bool PlatformReplaceFile(const char* from, const char* to);

// Deletes a file; false when it cannot.
bool PlatformRemoveFile(const char* path);

// True when path names an existing folder.
bool PlatformIsDirectory(const char* path);

// True when path names an existing file that is not a folder, whether or not
// it can be opened.
bool PlatformIsFile(const char* path);

// What path names: nothing, a regular file, a folder, or something else (a
// pipe, a device, a socket).
enum PlatformPathKind : int32_t { PATH_NOTHING = 0, PATH_FILE = 1, PATH_FOLDER = 2, PATH_OTHER = 3 };
PlatformPathKind PlatformKindOf(const char* path);

// Called with each name a listing finds, and the context given to it.
using NameVisitor = void (*)(const char* name, void* context);

// Calls visit with the name (without folder) of every entry of folder whose
// name begins with prefix and ends with suffix (the suffix's letters compared
// without regard to ASCII case), in the order the system enumerates them,
// unsorted; folder ends with its separator. Names of NAME_CAPACITY bytes or
// more are passed over. Returns how many names it gave; a missing folder
// gives 0.
int32_t PlatformListNames(const char* folder, const char* prefix, const char* suffix, NameVisitor visit,
                          void* context);

// Creates the folder path (its parent must exist). True when path names a
// folder afterwards, whether made now or there before.
bool PlatformCreateFolder(const char* path);

// True when byte is the first byte of a double-byte character in the active
// code page. On POSIX no byte is: a separator is never part of a multi-byte
// character there.
bool PlatformIsLeadByte(uint8_t byte);

// Resolves path against the current folder into buffer. Returns the length
// of the full path, or 0 when it cannot be resolved or does not fit
// (capacity includes the terminator); buffer is then empty.
int32_t PlatformFullPath(const char* path, char* buffer, int32_t capacity);

// Paths are UTF-8 on Windows (any name a folder holds), the bytes the system
// gives on POSIX. The window's texts (the work space typed or picked, the
// result text, summary.txt) are in the ANSI code page on Windows. A text of
// the window as a path, and a path as the window's text: a character the
// code page lacks comes as the code page best spells it, '?' at worst. On
// POSIX both copy. Return the length written (0, output empty, when it does
// not fit in capacity bytes with its terminator).
int32_t PlatformPathFromText(const char* text, char* path, int32_t capacity);
int32_t PlatformTextFromPath(const char* path, char* text, int32_t capacity);

// A number that no other running process shares, for names of temporary files.
uint32_t PlatformProcessId();

// False only when no process with this id runs (the system says there is
// none); a process the caller may not look into counts as running.
bool PlatformProcessRunning(uint32_t id);

// An operating-system lock on a file that also holds the locking process's
// id: flock on POSIX, LockFileEx on Windows. A lock dies with its process,
// so the file a killed process left is taken over by the next that asks; a
// reused process id never keeps a lock. The lock belongs to the open file,
// not the process: a second take in the same process finds it busy.
struct PlatformLock {
  intptr_t handle = -1;  // -1: none held
};

enum PlatformLockStatus : int32_t {
  LOCK_TAKEN = 0,        // held until PlatformReleaseLock or the process's end
  LOCK_BUSY = 1,         // held by another open of the file
  LOCK_UNAVAILABLE = 2,  // no such file can be made or locked there (no folder, no write permission, no locks)
  LOCK_REFUSED = 3,      // the name bears something else: a link, a folder, a device, a file of several names
};

// Takes the lock of the file at path, created (mode 0644) where missing and
// never through a link at that name, and writes this process's id into it.
// A lock is only taken when the name still names the file locked once it is
// held (PlatformReleaseLock removes the file, and one opened before that
// must not count), else it tries again. LOCK_BUSY gives the id the holder
// wrote in *holder (0 when the file holds none).
PlatformLockStatus PlatformTakeLock(const char* path, PlatformLock* lock, uint32_t* holder);

// Removes the file at path while its lock is still held, where the name
// still names the file locked, then lets go of the lock. Nothing for a lock
// not held.
void PlatformReleaseLock(PlatformLock* lock, const char* path);
