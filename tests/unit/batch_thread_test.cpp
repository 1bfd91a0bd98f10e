// The batch as the window runs it: on a worker thread, handing its result
// text to the other thread after each file, while that thread clears the
// continue flag at a moment of its own choosing. Run under ThreadSanitizer
// too, where any unsynchronised access between the two shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/batch.h"
#include "shared/slots.h"
#include "workspace_fixture.h"

namespace {

using namespace workspace_fixture;

size_t LineCount(const std::string& text) {
  size_t lines = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
  return lines;
}

// What the window's thread sees of the run: the texts handed over, in order.
// As with a window's control, handing a text over returns only once the
// other thread has taken it.
struct ResultBox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> shown;
  size_t taken = 0;
  bool finished = false;
};

void ShowInBox(const char* resultText, void* context) {
  ResultBox& box = *static_cast<ResultBox*>(context);
  std::unique_lock<std::mutex> lock(box.mutex);
  box.shown.push_back(resultText);
  box.changed.notify_all();
  box.changed.wait(lock, [&] { return box.taken == box.shown.size(); });
}

// The window's thread: takes every text the worker hands over and, once one
// holds stopAfterLines lines, clears the continue flag before taking it.
void ServeBox(ResultBox& box, int32_t* continueFlag, size_t stopAfterLines) {
  std::unique_lock<std::mutex> lock(box.mutex);
  for (;;) {
    box.changed.wait(lock, [&] { return box.finished || box.taken < box.shown.size(); });
    if (box.taken < box.shown.size()) {
      if (LineCount(box.shown[box.taken]) >= stopAfterLines) {
        std::atomic_ref<int32_t>(*continueFlag).store(0, std::memory_order_release);
      }
      ++box.taken;
      box.changed.notify_all();
      continue;
    }
    return;
  }
}

void Finish(ResultBox& box) {
  std::lock_guard<std::mutex> lock(box.mutex);
  box.finished = true;
  box.changed.notify_all();
}

// Five names of three captures each, big enough that a file takes a moment.
void MakeWorkspace(const TempFolder& folder) {
  std::vector<uint16_t> words(200000);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i * 31);
  for (int n = 0; n < 5; ++n) {
    const std::string name = "track" + std::to_string(n) + ".wav";
    for (const char* letter : {"a", "b", "c"}) {
      ASSERT_TRUE(WriteFileBytes(folder.Join(letter, name), WavBytes(words)));
    }
  }
}

// A run of folder's work space on a worker thread, its texts taken by this
// thread as the window's, which clears the continue flag when a text holds
// stopAfterLines lines.
struct ThreadedRun {
  int32_t status = -1;
  std::string result;              // the final result text
  std::vector<std::string> shown;  // the texts handed over, in order
};

ThreadedRun RunOnWorker(const TempFolder& folder, size_t stopAfterLines) {
  static char result[TEXT_CAPACITY];
  int32_t continueFlag = 1;
  ResultBox box;
  const std::string workspace = folder.Join("summary.txt");
  std::atomic<int32_t> status{-1};
  std::thread worker([&] {
    status = RunBatch(workspace.c_str(), LANG_ENGLISH, 0, &continueFlag, result,
                      BatchCallbacks{ShowInBox, nullptr, nullptr, &box});
    Finish(box);
  });
  ServeBox(box, &continueFlag, stopAfterLines);
  worker.join();
  std::lock_guard<std::mutex> lock(box.mutex);
  return ThreadedRun{status.load(), result, box.shown};
}

TEST(BatchThread, AbortFromAnotherThreadStopsAfterTheFileInProgress) {
  TempFolder folder;
  MakeWorkspace(folder);
  // Abort while the second file's line is being shown, as a user would.
  const ThreadedRun run = RunOnWorker(folder, 2);
  EXPECT_EQ(run.status, BATCH_STOPPED);
  EXPECT_EQ(LineCount(run.result), 2u);
  EXPECT_EQ(ReadFileText(folder.Join("summary.txt")).value_or(""), run.result);
  // Every text the box was given is a prefix of the next: lines only grow.
  for (size_t i = 1; i < run.shown.size(); ++i) {
    EXPECT_EQ(run.shown[i].compare(0, run.shown[i - 1].size(), run.shown[i - 1]), 0);
  }
}

void KeepText(const char*, void*) {}

// Abort at an arbitrary moment, not tied to the handing over of a text: the
// flag is the only thing the two threads share, and the run ends stopped or
// done, its summary matching its result text.
TEST(BatchThread, AbortAtAnyMomentLeavesAConsistentRun) {
  for (int delayMs : {0, 1, 3, 10}) {
    TempFolder folder;
    MakeWorkspace(folder);
    static char result[TEXT_CAPACITY];
    int32_t continueFlag = 1;
    const std::string workspace = folder.Join("summary.txt");
    std::atomic<int32_t> status{-1};
    std::thread worker([&] {
      status = RunBatch(workspace.c_str(), LANG_ENGLISH, 0, &continueFlag, result,
                        BatchCallbacks{KeepText, nullptr, nullptr, nullptr});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::atomic_ref<int32_t>(continueFlag).store(0, std::memory_order_release);
    worker.join();
    EXPECT_TRUE(status.load() == BATCH_STOPPED || status.load() == BATCH_DONE) << delayMs;
    EXPECT_GE(LineCount(result), 1u);
    EXPECT_EQ(ReadFileText(folder.Join("summary.txt")).value_or(""), std::string(result));
  }
}

TEST(BatchThread, RunsWithoutAbortOnAWorkerThread) {
  TempFolder folder;
  MakeWorkspace(folder);
  const ThreadedRun run = RunOnWorker(folder, 100);
  EXPECT_EQ(run.status, BATCH_DONE);
  EXPECT_EQ(LineCount(run.result), 5u);
  ASSERT_FALSE(run.shown.empty());
  EXPECT_EQ(run.shown.back(), run.result);
}

}  // namespace
