// The platform layer's file lock, natively and under Wine: what a take
// gives for each thing the name may bear, the holder's id for a busy one,
// the file gone after a release, a stale file taken over, and takes and
// releases from several threads at once, each its own open of the file as
// another process's would be, never holding it two at a time.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>  // before shared/slots.h
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "workspace_fixture.h"

namespace {

using workspace_fixture::Exists;
using workspace_fixture::MakeFolder;
using workspace_fixture::ReadFileText;
using workspace_fixture::TempFolder;
using workspace_fixture::WriteFileText;

uint32_t OwnPid() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<uint32_t>(getpid());
#endif
}

// What a lock file holds: this process's id and a line end.
std::string OwnId() {
#ifdef _WIN32
  return std::to_string(OwnPid()) + "\r\n";
#else
  return std::to_string(OwnPid()) + "\n";
#endif
}

class PlatformLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.Path().empty()) << "no temporary folder"; }
  std::string LockPath() const { return folder_.Join(".quorvalen.lock"); }
  TempFolder folder_;
};

// What the name bears before the take, and what the take must give.
struct TakeCase {
  const char* label;
  const char* content;  // a file of this content at the name; null: none
  bool folderThere;     // a folder of that name
  bool parentMissing;   // the lock's folder does not exist
  PlatformLockStatus status;
};

const TakeCase TAKE_CASES[] = {
    {"no file", nullptr, false, false, LOCK_TAKEN},
    {"a killed run's file", "4000000000\n", false, false, LOCK_TAKEN},
    {"a file of a reused id", "1\n", false, false, LOCK_TAKEN},
    {"an empty file", "", false, false, LOCK_TAKEN},
    {"a folder", nullptr, true, false, LOCK_REFUSED},
    {"no folder to make it in", nullptr, false, true, LOCK_UNAVAILABLE},
};

TEST_F(PlatformLockTest, TakeGivesTheLockOrSaysWhyNot) {
  for (const TakeCase& c : TAKE_CASES) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    std::string path = folder.Join(".quorvalen.lock");
    if (c.parentMissing) path = folder.Join("missing", ".quorvalen.lock");
    if (c.content != nullptr) {
      ASSERT_TRUE(WriteFileText(path, c.content));
    }
    if (c.folderThere) {
      ASSERT_TRUE(MakeFolder(path));
    }
    PlatformLock lock;
    uint32_t holder = 77;
    ASSERT_EQ(PlatformTakeLock(path.c_str(), &lock, &holder), c.status);
    if (c.status != LOCK_TAKEN) {
      EXPECT_EQ(lock.handle, -1);
      continue;
    }
    EXPECT_NE(lock.handle, -1);
    EXPECT_EQ(ReadFileText(path).value_or("(none)"), OwnId()) << "the holder's id replaces what was there";
    PlatformReleaseLock(&lock, path.c_str());
    EXPECT_FALSE(Exists(path)) << "the file goes with the lock";
    EXPECT_EQ(lock.handle, -1);
  }
}

TEST_F(PlatformLockTest, ASecondOpenFindsItBusyWithTheHoldersId) {
  PlatformLock first;
  uint32_t holder = 0;
  ASSERT_EQ(PlatformTakeLock(LockPath().c_str(), &first, &holder), LOCK_TAKEN);
  PlatformLock second;
  ASSERT_EQ(PlatformTakeLock(LockPath().c_str(), &second, &holder), LOCK_BUSY);
  EXPECT_EQ(holder, OwnPid());
  EXPECT_EQ(second.handle, -1);
  EXPECT_EQ(ReadFileText(LockPath()).value_or("(none)"), OwnId()) << "a busy take leaves the holder's file alone";
  PlatformReleaseLock(&second, LockPath().c_str());  // not held: nothing
  EXPECT_TRUE(Exists(LockPath()));
  PlatformReleaseLock(&first, LockPath().c_str());
  EXPECT_FALSE(Exists(LockPath()));
  ASSERT_EQ(PlatformTakeLock(LockPath().c_str(), &second, &holder), LOCK_TAKEN) << "free once released";
  PlatformReleaseLock(&second, LockPath().c_str());
}

#ifndef _WIN32
// A lock file removed by hand and made again by another run: the first
// run's release leaves the other's file alone. (On Windows the name of a
// file the run holds open stays its own until the run lets go.)
TEST_F(PlatformLockTest, ReleaseLeavesAFileThatIsNoLongerTheOneLocked) {
  PlatformLock lock;
  uint32_t holder = 0;
  ASSERT_EQ(PlatformTakeLock(LockPath().c_str(), &lock, &holder), LOCK_TAKEN);
  ASSERT_EQ(std::remove(LockPath().c_str()), 0);
  PlatformLock other;
  ASSERT_EQ(PlatformTakeLock(LockPath().c_str(), &other, &holder), LOCK_TAKEN);
  PlatformReleaseLock(&lock, LockPath().c_str());
  EXPECT_TRUE(Exists(LockPath())) << "the other run's lock file";
  PlatformReleaseLock(&other, LockPath().c_str());
  EXPECT_FALSE(Exists(LockPath()));
}

// A link planted at the name is never followed: its target keeps its bytes.
TEST_F(PlatformLockTest, ALinkAtTheNameIsRefused) {
  const std::string target = folder_.Join("target");
  ASSERT_TRUE(WriteFileText(target, "keep"));
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    ASSERT_EQ(hard ? link(target.c_str(), LockPath().c_str()) : symlink(target.c_str(), LockPath().c_str()), 0);
    PlatformLock lock;
    uint32_t holder = 0;
    EXPECT_EQ(PlatformTakeLock(LockPath().c_str(), &lock, &holder), LOCK_REFUSED);
    EXPECT_EQ(ReadFileText(target).value_or("(none)"), "keep");
    ASSERT_EQ(unlink(LockPath().c_str()), 0);
  }
}
#endif

// Threads take and release the lock as fast as they can, each through its
// own open of the file as separate runs do: a release removes the file while
// others have it open, and a take must then not count the lock of a file no
// longer at the name. At no moment may two hold it.
TEST_F(PlatformLockTest, TakesAndReleasesAtOnceNeverHoldItTwice) {
  constexpr int THREADS = 6;
  constexpr int ROUNDS = 300;
  std::atomic<int> holding{0};
  std::atomic<int> mostAtOnce{0};
  std::atomic<int> taken{0};
  std::atomic<int> failures{0};
  const std::string path = LockPath();
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < ROUNDS; ++round) {
        PlatformLock lock;
        uint32_t holder = 0;
        const PlatformLockStatus status = PlatformTakeLock(path.c_str(), &lock, &holder);
        if (status == LOCK_BUSY) continue;
        if (status != LOCK_TAKEN) {
          ++failures;
          continue;
        }
        const int now = ++holding;
        int most = mostAtOnce.load();
        while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
        }
        ++taken;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        --holding;
        PlatformReleaseLock(&lock, path.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mostAtOnce.load(), 1);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(taken.load(), THREADS) << "the lock was taken by turns";
  EXPECT_FALSE(Exists(path));
}

}  // namespace
