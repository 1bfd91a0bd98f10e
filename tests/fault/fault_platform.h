// A test build of the platform layer: every operation goes to the real
// layer, except that the k-th call of one kind can be made to fail the way
// the system fails it. Every call is logged with the path it concerns, so a
// test knows which file the failing call was about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum FaultKind { FAULT_OPEN, FAULT_READ, FAULT_WRITE, FAULT_CLOSE, FAULT_RENAME, FAULT_KIND_COUNT };

// The path logged for a ring stream (PlatformOpenRing), which has none:
// it is written as a file is, and opened, written and closed calls of it
// fail as a file's do.
constexpr const char* RING_PATH = "<ring>";

struct FaultCall {
  FaultKind kind;
  std::string path;    // the file read, written or closed; for a rename its source
  std::string target;  // for a rename: where it goes
  bool writing;        // the file was opened for writing
};

const char* FaultKindName(FaultKind kind);

// From now on, the ordinal-th call (1-based) of kind fails once. Clears the
// log and the counts.
void FaultArm(FaultKind kind, int32_t ordinal);

// No call fails; clears the log and the counts.
void FaultDisarm();

// Every faultable call since the last arm or disarm, in order.
const std::vector<FaultCall>& FaultLog();

// Every read of a file opened for reading and every read-ahead asked for
// (PlatformPrefetch), in order, with where in the file: what a disk would
// be asked to do. Cleared with the fault log.
struct ReadAccess {
  std::string path;
  bool ahead;      // asked for ahead (PlatformPrefetch), not read
  int64_t offset;  // file offset
  int64_t length;  // bytes read (given), or asked for
};
const std::vector<ReadAccess>& ReadAccesses();

// The index in FaultLog of the call that was made to fail; -1 before it.
// Where threads make calls at once (a FLAC set's decoders), which call is
// the ordinal-th of its kind differs from run to run.
int64_t FaultFailedAt();
