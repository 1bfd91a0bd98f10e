// Every open, read, write, close and rename of a small batch (without and
// with its report files, and of a FLAC set) and of the settings file, made
// to fail one at a time. Whatever fails, the run must say so with the right line, no file
// under a final name may be truncated or lost, no temporary file may be
// left, and the next clean run must succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/settings_store.h"
#include "engine/batch.h"
#include "fault/fault_platform.h"
#include "platform/platform.h"
#include "report/report_files.h"
#include "report/verify_option.h"
#include "shared/message_table.h"
#include "shared/slots.h"
#include "unit/flac_fixture.h"
#include "unit/workspace_fixture.h"

namespace {

using workspace_fixture::Bytes;
using workspace_fixture::TempFolder;

std::vector<uint16_t> Words(int32_t count, uint16_t seed) {
  std::vector<uint16_t> words(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    words[static_cast<size_t>(i)] = static_cast<uint16_t>(seed + i * 7919);
  }
  return words;
}

// Two names, three captures each (b with a few wrong words), and the results
// of an earlier run under the final names: the merged files and summary.txt,
// and in the folder reports/ the report files (verify.csv among them).
struct Workspace {
  TempFolder folder;
  std::map<std::string, std::string> oldFiles;
  std::map<std::string, std::string> oldReports;

  Workspace() {
    const char* const names[] = {"one.wav", "two.wav"};
    for (int32_t n = 0; n < 2; ++n) {
      const std::vector<uint16_t> clean = Words(40000 + 5000 * n, static_cast<uint16_t>(n));
      std::vector<uint16_t> damaged = clean;
      for (size_t i = 100; i < damaged.size(); i += 3001) damaged[i] ^= 0x0400;
      workspace_fixture::WriteFileBytes(folder.Join("a", names[n]), workspace_fixture::WavBytes(clean));
      workspace_fixture::WriteFileBytes(folder.Join("b", names[n]), workspace_fixture::WavBytes(damaged));
      workspace_fixture::WriteFileBytes(folder.Join("c", names[n]), workspace_fixture::WavBytes(clean));
      oldFiles[names[n]] = std::string("an earlier merge of ") + names[n];
      for (const char* suffix : {".disagreements.csv", ".timeline.svg"}) {
        oldReports[names[n] + std::string(suffix)] = std::string("an earlier report of ") + names[n];
      }
    }
    oldReports["verify.csv"] = "an earlier verify.csv";
    oldFiles["summary.txt"] = "one.wav: NG=9, Poor=9, a=9, b=9, c=9\r\n";
    for (const auto& [name, text] : oldFiles) workspace_fixture::WriteFileText(folder.Join(name), text);
    for (const auto& [name, text] : oldReports) workspace_fixture::WriteFileText(Report(name), text);
  }

  std::string Final(const std::string& name) const { return folder.Join(name); }
  std::string Reports() const { return folder.Join("reports"); }
  std::string Report(const std::string& name) const { return folder.Join("reports", name); }
};

void IgnoreText(const char*, void*) {}

std::string RunOn(const Workspace& workspace) {
  static char result[TEXT_CAPACITY];
  int32_t continueFlag = 1;
  // Any path inside the work-space folder names it, as the file dialog does.
  const std::string path = workspace.folder.Join("summary.txt");
  RunBatch(path.c_str(), LANG_ENGLISH, 0, &continueFlag, result,
           BatchCallbacks{IgnoreText, nullptr, nullptr, nullptr});
  return result;
}

std::string ErrorLine(int32_t message, const std::string& path) {
  return std::string(MessageText(message, LANG_ENGLISH)) + path + "\r\n";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The final name that a call on the temporary file at index at is for: the
// target of the next rename of that file in the log.
std::string FinalNameOf(const std::vector<FaultCall>& log, size_t at) {
  for (size_t i = at; i < log.size(); ++i) {
    if (log[i].kind == FAULT_RENAME && log[i].path == log[at].path) return log[i].target;
  }
  return "";
}

// The error line a failure of call at must give, or "" when it must change
// nothing (a capture that could not be closed after reading; an open of a
// letter that has no capture anyway).
std::string ExpectedError(const std::vector<FaultCall>& log, size_t at) {
  const FaultCall& call = log[at];
  if (!call.writing) {
    if (call.kind == FAULT_CLOSE) return "";
    if (call.kind == FAULT_OPEN && !workspace_fixture::Exists(call.path)) return "";
    return ErrorLine(MSG_READ_FAILED, call.path);
  }
  const std::string final = FinalNameOf(log, at);
  const bool summary = EndsWith(final, "summary.txt");
  if (summary) return ErrorLine(MSG_SUMMARY_FAILED, final);
  return ErrorLine(call.kind == FAULT_OPEN ? MSG_NO_OUTPUT : MSG_WRITE_FAILED, final);
}

// The log of a run in another work-space folder, as it reads for folder.
std::vector<FaultCall> Rebased(std::vector<FaultCall> log, const std::string& from,
                               const std::string& folder) {
  for (FaultCall& call : log) {
    for (std::string* path : {&call.path, &call.target}) {
      if (path->compare(0, from.size(), from) == 0) *path = folder + path->substr(from.size());
    }
  }
  return log;
}

// A run as the command line makes it with --verify --report reports/: the
// result text and the report files it said it could not write.
struct ReportedRun {
  std::string result;
  std::vector<std::string> failed;
};

void OnReportFailed(const char* path, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(path);
}

ReportedRun RunWithReports(const Workspace& workspace) {
  static char result[TEXT_CAPACITY];
  static ReportRun reports;
  ReportedRun run;
  int32_t continueFlag = 1;
  BatchOptions options{.checkShifts = true};
  EXPECT_TRUE(UseReportFolder(options, reports, workspace.Reports().c_str(), OnReportFailed, &run.failed));
  static VerifyRun verify;
  verify = VerifyRun{};
  verify.reports = &reports;
  UseVerify(options, verify);
  const std::string path = workspace.folder.Join("summary.txt");
  RunBatch(path.c_str(), LANG_ENGLISH, 0, &continueFlag, result,
           BatchCallbacks{IgnoreText, nullptr, nullptr, nullptr}, &options);
  WriteVerifyCsv(reports);
  run.result = result;
  return run;
}

// The line of name in a run's result text ("" when there is none).
std::string ResultLineOf(const std::string& result, const std::string& name) {
  const size_t at = result.find(name + ": ");
  return at == std::string::npos ? "" : result.substr(at, result.find("\r\n", at) + 2 - at);
}

// The lines of a clean run's verify.csv that a run with result text gives:
// the header and the rows of the files it merged.
std::string VerifyRowsOf(const std::string& clean, const std::string& result) {
  std::string rows;
  size_t at = 0;
  while (at < clean.size()) {
    const size_t end = clean.find('\n', at) + 1;
    const std::string row = clean.substr(at, end - at);
    const std::string name = row.substr(0, row.find(','));
    if (at == 0 || !ResultLineOf(result, name).empty()) rows += row;
    at = end;
  }
  return rows;
}

// Calls test(kind, ordinal, at) for every call of the clean log of a run,
// kind by kind: the ordinal-th call of its kind, at index at of the log, is
// the one test makes fail.
void ForEachCall(const char* what, const std::vector<FaultCall>& cleanLog,
                 const std::function<void(FaultKind, int32_t, size_t)>& test) {
  for (int32_t kind = 0; kind < FAULT_KIND_COUNT; ++kind) {
    const char* name = FaultKindName(static_cast<FaultKind>(kind));
    std::vector<size_t> calls;
    for (size_t i = 0; i < cleanLog.size(); ++i) {
      if (cleanLog[i].kind == kind) calls.push_back(i);
    }
    ASSERT_FALSE(calls.empty()) << what << ": " << name;
    std::printf("%s: each of %zu %s calls failed in turn\n", what, calls.size(), name);
    for (size_t ordinal = 1; ordinal <= calls.size(); ++ordinal) {
      const size_t at = calls[ordinal - 1];
      SCOPED_TRACE(std::string(name) + " call " + std::to_string(ordinal) + " of " +
                   std::to_string(calls.size()) + ", on " + cleanLog[at].path);
      test(static_cast<FaultKind>(kind), static_cast<int32_t>(ordinal), at);
    }
  }
}

TEST(BatchFaults, EveryFailingCallIsReportedAndLosesNothing) {
  FaultDisarm();
  std::string cleanResult;
  std::vector<FaultCall> cleanLog;
  std::string cleanFolder;
  std::map<std::string, std::string> newFiles;
  {
    Workspace workspace;
    cleanResult = RunOn(workspace);
    cleanLog = FaultLog();
    cleanFolder = workspace.folder.Path();
    for (const auto& entry : workspace.oldFiles) {
      newFiles[entry.first] = workspace_fixture::ReadFileText(workspace.Final(entry.first)).value_or("");
    }
  }
  ASSERT_NE(cleanResult.find("one.wav: NG=0, Poor=14, a=0, b=14, c=0\r\n"), std::string::npos)
      << cleanResult;

  ForEachCall("batch", cleanLog, [&](FaultKind kind, int32_t ordinal, size_t at) {
    Workspace workspace;
    FaultArm(kind, ordinal);
    const std::string result = RunOn(workspace);
    FaultDisarm();

    const std::string error = ExpectedError(Rebased(cleanLog, cleanFolder, workspace.folder.Path()), at);
    if (error.empty()) {
      EXPECT_EQ(result, cleanResult);
    } else {
      ASSERT_TRUE(EndsWith(result, error)) << result << "\nexpected the line: " << error;
      // Only whole result lines of the files merged before come first.
      const std::string before = result.substr(0, result.size() - error.size());
      EXPECT_EQ(cleanResult.compare(0, before.size(), before), 0) << result;
    }
    // Every final file is the earlier one or the new one, whole. A run that
    // ends at an error writes its own summary.txt (its lines so far and the
    // error), unless that is what could not be written.
    for (const auto& [name, old] : workspace.oldFiles) {
      const std::string now = workspace_fixture::ReadFileText(workspace.Final(name)).value_or("<lost>");
      if (!error.empty() && name == "summary.txt") {
        const bool unwritten = result.find(MessageText(MSG_SUMMARY_FAILED, LANG_ENGLISH)) != std::string::npos;
        EXPECT_EQ(now, unwritten ? old : result) << "summary.txt after a run that ended at an error";
        continue;
      }
      EXPECT_TRUE(now == old || now == newFiles[name]) << name << " is neither old nor new";
    }
    EXPECT_EQ(workspace_fixture::TemporaryFilesIn(workspace.folder.Path()), std::vector<std::string>{});

    // The next run, with nothing failing, merges everything.
    EXPECT_EQ(RunOn(workspace), cleanResult);
    for (const auto& entry : newFiles) {
      EXPECT_EQ(workspace_fixture::ReadFileText(workspace.Final(entry.first)).value_or(""), entry.second)
          << entry.first << " after the clean run";
    }
    EXPECT_EQ(workspace_fixture::TemporaryFilesIn(workspace.folder.Path()), std::vector<std::string>{});
  });
}

TEST(ReportFaults, EveryFailingCallLosesAtMostTheReportItWasFor) {
  FaultDisarm();
  ReportedRun clean;
  std::vector<FaultCall> cleanLog;
  std::string cleanFolder;
  std::map<std::string, std::string> newReports;
  {
    Workspace workspace;
    clean = RunWithReports(workspace);
    cleanLog = FaultLog();
    cleanFolder = workspace.folder.Path();
    for (const auto& entry : workspace.oldReports) {
      newReports[entry.first] = workspace_fixture::ReadFileText(workspace.Report(entry.first)).value_or("");
      ASSERT_NE(newReports[entry.first], entry.second) << entry.first << " was not written";
    }
  }
  ASSERT_EQ(clean.failed, std::vector<std::string>{});
  ASSERT_NE(newReports["one.wav.disagreements.csv"].find("\nPoor,"), std::string::npos);
  // a and c are the same clean capture: the stretches they decided alone.
  ASSERT_NE(newReports["one.wav.disagreements.csv"].find("\nCopies,"), std::string::npos);
  ASSERT_NE(newReports["verify.csv"].find("\ntwo.wav,c,"), std::string::npos);

  ForEachCall("batch with reports", cleanLog, [&](FaultKind kind, int32_t ordinal, size_t at) {
    Workspace workspace;
    FaultArm(kind, ordinal);
    const ReportedRun run = RunWithReports(workspace);
    FaultDisarm();

    const std::vector<FaultCall> log = Rebased(cleanLog, cleanFolder, workspace.folder.Path());
    if (log[at].path.compare(0, workspace.Reports().size(), workspace.Reports()) == 0) {
      // A report file's call: that report is lost, said so, and nothing
      // else changes.
      EXPECT_EQ(run.failed, std::vector<std::string>{FinalNameOf(log, at)});
      EXPECT_EQ(run.result, clean.result);
    } else {
      EXPECT_EQ(run.failed, std::vector<std::string>{});
      const std::string error = ExpectedError(log, at);
      if (error.empty()) {
        EXPECT_EQ(run.result, clean.result);
      } else {
        EXPECT_TRUE(EndsWith(run.result, error)) << run.result << "\nexpected the line: " << error;
      }
    }
    // Each report is the earlier one or the new one, whole: the new one
    // exactly when its file set was merged and it was not said to fail.
    for (const auto& [name, old] : workspace.oldReports) {
      const std::string path = workspace.Report(name);
      const std::string now = workspace_fixture::ReadFileText(path).value_or("<lost>");
      const bool failed = std::find(run.failed.begin(), run.failed.end(), path) != run.failed.end();
      if (name == "verify.csv") {
        // Written at the end of every run, with the rows of the files merged.
        EXPECT_EQ(now, failed ? old : VerifyRowsOf(newReports[name], run.result)) << name;
        continue;
      }
      const std::string merged = name.substr(0, name.find(".wav.") + 4);
      const bool written = !failed && !ResultLineOf(run.result, merged).empty();
      EXPECT_EQ(now, written ? newReports[name] : old) << name;
    }
    EXPECT_EQ(workspace_fixture::TemporaryFilesIn(workspace.folder.Path()), std::vector<std::string>{});
    EXPECT_EQ(workspace_fixture::TemporaryFilesIn(workspace.Reports()), std::vector<std::string>{});

    // The next run, with nothing failing, writes every report.
    const ReportedRun next = RunWithReports(workspace);
    EXPECT_EQ(next.result, clean.result);
    EXPECT_EQ(next.failed, std::vector<std::string>{});
    for (const auto& entry : newReports) {
      EXPECT_EQ(workspace_fixture::ReadFileText(workspace.Report(entry.first)).value_or(""), entry.second)
          << entry.first << " after the clean run";
    }
    EXPECT_EQ(workspace_fixture::TemporaryFilesIn(workspace.Reports()), std::vector<std::string>{});
  });
}

// A FLAC set as the command line merges it: one.flac in three captures (b
// with a few wrong samples), decoded on threads of their own, and the
// results of an earlier run under the final names.
struct FlacWorkspace {
  TempFolder folder;
  std::map<std::string, std::string> oldFiles;

  FlacWorkspace() {
    const std::vector<int32_t> clean = flac_fixture::Signal(20000, 2, 16, 4);
    std::vector<int32_t> damaged = clean;
    for (size_t i = 100; i < damaged.size(); i += 3001) damaged[i] ^= 0x0400;
    for (const char letter : {'a', 'b', 'c'}) {
      EXPECT_TRUE(flac_fixture::WriteFlac(folder.Join(std::string(1, letter), "one.flac"),
                                          letter == 'b' ? damaged : clean, flac_fixture::FlacSpec{}));
    }
    oldFiles["one.flac"] = "an earlier merge of one.flac";
    oldFiles["summary.txt"] = "one.flac: NG=9, Poor=9, a=9, b=9, c=9\r\n";
    for (const auto& [name, text] : oldFiles) workspace_fixture::WriteFileText(folder.Join(name), text);
  }
};

std::string RunFlacOn(const FlacWorkspace& workspace) {
  static char result[TEXT_CAPACITY];
  int32_t continueFlag = 1;
  BatchOptions options{.checkShifts = true, .flacCaptures = true};
  RunBatch(workspace.folder.PathWithSeparator().c_str(), LANG_ENGLISH, 0, &continueFlag, result,
           BatchCallbacks{IgnoreText, nullptr, nullptr, nullptr}, &options);
  return result;
}

// The error line a FLAC set's run must end with when call at of its own log
// failed, or "" when nothing may change. The temporary files: each
// capture's samples (".quorvalen-<pid>-a.tmp" ...), the merged samples
// ("-merged.tmp", where they are mended; else the ring stream they are
// encoded from, RING_PATH, fails as the merged file does), and
// ".quorvalen-<pid>.tmp", opened first for the merged file, then for
// summary.txt.
std::string ExpectedFlacError(const std::vector<FaultCall>& log, size_t at, const TempFolder& folder) {
  const FaultCall& call = log[at];
  const std::string output = folder.Join("one.flac");
  const std::string prefix = folder.Join(".quorvalen-" + std::to_string(PlatformProcessId()));
  const bool samples = call.path.size() == prefix.size() + 6 && call.path.compare(0, prefix.size(), prefix) == 0 &&
                       call.path[prefix.size()] == '-' && EndsWith(call.path, ".tmp");
  const bool merged = call.path == prefix + "-merged.tmp";
  if (!call.writing) {
    if (call.kind == FAULT_CLOSE) return "";
    if (merged) return ErrorLine(MSG_WRITE_FAILED, output);
    if (samples) {
      const std::string letter(1, call.path[prefix.size() + 1]);
      return ErrorLine(MSG_READ_FAILED, folder.Join(letter, "one.flac"));
    }
    if (call.kind == FAULT_OPEN && !workspace_fixture::Exists(call.path)) return "";
    return ErrorLine(MSG_READ_FAILED, call.path);
  }
  if (samples) return ErrorLine(MSG_WRITE_FAILED, output);
  if (merged) return ErrorLine(call.kind == FAULT_OPEN ? MSG_NO_OUTPUT : MSG_WRITE_FAILED, output);
  int32_t opens = 0;
  for (size_t i = 0; i <= at; ++i) opens += log[i].kind == FAULT_OPEN && log[i].path == call.path ? 1 : 0;
  if (opens > 1) return ErrorLine(MSG_SUMMARY_FAILED, folder.Join("summary.txt"));
  return ErrorLine(MSG_WRITE_FAILED, output);
}

TEST(FlacSetFaults, EveryFailingCallIsReportedAndLeavesNoSamplesFile) {
  FaultDisarm();
  std::string cleanResult;
  std::vector<FaultCall> cleanLog;
  std::map<std::string, std::string> newFiles;
  {
    FlacWorkspace workspace;
    cleanResult = RunFlacOn(workspace);
    cleanLog = FaultLog();
    for (const auto& entry : workspace.oldFiles) {
      newFiles[entry.first] = workspace_fixture::ReadFileText(workspace.folder.Join(entry.first)).value_or("");
    }
  }
  ASSERT_EQ(cleanResult, "one.flac: NG=0, Poor=14, a=0, b=14, c=0\r\n");

  ForEachCall("FLAC set", cleanLog, [&](FaultKind kind, int32_t ordinal, size_t) {
    FlacWorkspace workspace;
    FaultArm(kind, ordinal);
    const std::string result = RunFlacOn(workspace);
    const std::vector<FaultCall> log = FaultLog();
    const int64_t failed = FaultFailedAt();
    FaultDisarm();
    ASSERT_GE(failed, 0) << "no call failed";
    SCOPED_TRACE("the failing call was on " + log[static_cast<size_t>(failed)].path);

    const std::string error = ExpectedFlacError(log, static_cast<size_t>(failed), workspace.folder);
    // The set's result line comes before an error line only when the set
    // was merged (summary.txt failed).
    const bool merged = error.empty() || result == cleanResult + error;
    EXPECT_TRUE(error.empty() ? result == cleanResult : result == error || merged)
        << result << "\nexpected the line: " << error;
    for (const auto& [name, old] : workspace.oldFiles) {
      const std::string now = workspace_fixture::ReadFileText(workspace.folder.Join(name)).value_or("<lost>");
      if (!error.empty() && name == "summary.txt") {
        // The run's own (its lines so far and the error), unless that is
        // what could not be written.
        const bool unwritten = result.find(MessageText(MSG_SUMMARY_FAILED, LANG_ENGLISH)) != std::string::npos;
        EXPECT_EQ(now, unwritten ? old : result) << "summary.txt after a run that ended at an error";
        continue;
      }
      const bool isNew = merged;
      EXPECT_TRUE(now == (isNew ? newFiles[name] : old)) << name << " should be the " << (isNew ? "new" : "old") << " one";
    }
    EXPECT_EQ(workspace_fixture::TemporaryFilesIn(workspace.folder.Path()), std::vector<std::string>{});

    EXPECT_EQ(RunFlacOn(workspace), cleanResult);
    for (const auto& entry : newFiles) {
      EXPECT_TRUE(workspace_fixture::ReadFileText(workspace.folder.Join(entry.first)).value_or("") == entry.second)
          << entry.first << " after the clean run";
    }
    EXPECT_EQ(workspace_fixture::TemporaryFilesIn(workspace.folder.Path()), std::vector<std::string>{});
  });
}

// A FLAC capture that cannot be opened ends the set before its vote, with
// the report files and --verify on: the error line names it, the report
// folder holds no file of the set, no temporary file is left. Each
// capture's first open fails in turn; the set merges after.
TEST(FlacSetFaults, ACaptureThatCannotBeOpenedEndsTheSetBeforeItsVote) {
  FlacWorkspace workspace;
  const std::string reports = workspace.folder.Join("reports");
  const auto run = [&]() {
    static char result[TEXT_CAPACITY];
    static ReportRun reportRun;
    static VerifyRun verify;
    std::vector<std::string> failed;
    int32_t continueFlag = 1;
    BatchOptions options{.checkShifts = true, .flacCaptures = true};
    EXPECT_TRUE(UseReportFolder(options, reportRun, reports.c_str(), OnReportFailed, &failed));
    verify = VerifyRun{};
    verify.reports = &reportRun;
    UseVerify(options, verify);
    RunBatch(workspace.folder.PathWithSeparator().c_str(), LANG_ENGLISH, 0, &continueFlag, result,
             BatchCallbacks{IgnoreText, nullptr, nullptr, nullptr}, &options);
    WriteVerifyCsv(reportRun);
    EXPECT_EQ(failed, std::vector<std::string>{});
    return std::string(result);
  };
  for (const char letter : {'a', 'b', 'c'}) {
    SCOPED_TRACE(std::string("capture ") + letter);
    const std::string capture = workspace.folder.Join(std::string(1, letter), "one.flac");
    FaultDisarm();
    run();  // the clean run's calls, to find the capture's first open in
    int32_t ordinal = 0;
    int32_t target = 0;
    for (const FaultCall& call : FaultLog()) {
      if (call.kind != FAULT_OPEN) continue;
      ++ordinal;
      if (call.path == capture && target == 0) target = ordinal;
    }
    ASSERT_GT(target, 0);
    for (const char* report : {"one.flac.disagreements.csv", "one.flac.timeline.svg"}) {
      std::remove(workspace.folder.Join("reports", report).c_str());
    }
    FaultArm(FAULT_OPEN, target);
    const std::string result = run();
    FaultDisarm();
    EXPECT_EQ(result, ErrorLine(MSG_READ_FAILED, capture));
    EXPECT_FALSE(workspace_fixture::Exists(workspace.folder.Join("reports", "one.flac.disagreements.csv")));
    EXPECT_FALSE(workspace_fixture::Exists(workspace.folder.Join("reports", "one.flac.timeline.svg")));
    EXPECT_EQ(workspace_fixture::TemporaryFilesIn(workspace.folder.Path()), std::vector<std::string>{});
    EXPECT_EQ(workspace_fixture::TemporaryFilesIn(reports), std::vector<std::string>{});
  }
  EXPECT_EQ(run(), "one.flac: NG=0, Poor=14, a=0, b=14, c=0\r\n");
}

// A FLAC set longer than its windows (80 s of CD audio, 14 MB of samples a
// capture, in windows of 5 MB: --memory 16), so that its captures are still
// decoded while the vote writes the merged file: a read of a capture's file
// failing then (on its decoder thread, or the vote's read of its bytes), a
// write of the merged file's ring or of the merged file failing then, each
// at a quarter, half and three quarters of its calls. The run ends with the
// error line of what failed, leaves the earlier merged file and no
// temporary file, and the next run merges.
TEST(FlacSetFaults, ACaptureOrTheOutputFailingWhileTheSetIsDecoded) {
  TempFolder folder;
  const std::vector<int32_t> clean = flac_fixture::Signal(80 * 44100, 2, 16, 8);
  for (const char letter : {'a', 'b', 'c'}) {
    ASSERT_TRUE(flac_fixture::WriteFlac(folder.Join(std::string(1, letter), "long.flac"), clean, flac_fixture::FlacSpec{}));
  }
  const std::string output = folder.Join("long.flac");
  const auto run = [&]() {
    static char result[TEXT_CAPACITY];
    int32_t continueFlag = 1;
    BatchOptions options{.checkShifts = true, .memoryMegabytes = 16, .flacCaptures = true};
    RunBatch(folder.PathWithSeparator().c_str(), LANG_ENGLISH, 0, &continueFlag, result,
             BatchCallbacks{IgnoreText, nullptr, nullptr, nullptr}, &options);
    return std::string(result);
  };
  FaultDisarm();
  const std::string cleanResult = run();
  const std::vector<FaultCall> cleanLog = FaultLog();
  ASSERT_EQ(cleanResult, "long.flac: NG=0, Poor=0, a=0, b=0, c=0\r\n");
  // The calls of each kind on a file, in the clean run's order; the vote
  // writes the merged file's ring from the first such write on.
  size_t firstRingWrite = cleanLog.size();
  for (size_t i = 0; i < cleanLog.size() && firstRingWrite == cleanLog.size(); ++i) {
    if (cleanLog[i].kind == FAULT_WRITE && cleanLog[i].path == RING_PATH) firstRingWrite = i;
  }
  ASSERT_LT(firstRingWrite, cleanLog.size());
  struct Target {
    FaultKind kind;
    std::string path;
  };
  const std::string tempPrefix = folder.Join(".quorvalen-" + std::to_string(PlatformProcessId()));
  for (const Target& target : {Target{FAULT_READ, folder.Join("b", "long.flac")},
                               Target{FAULT_READ, folder.Join("c", "long.flac")}, Target{FAULT_WRITE, RING_PATH},
                               Target{FAULT_WRITE, tempPrefix + ".tmp"}}) {
    // The ordinals among all calls of the kind of the target's calls made
    // while the ring was written.
    std::vector<int32_t> ordinals;
    int32_t ordinal = 0;
    for (size_t i = 0; i < cleanLog.size(); ++i) {
      if (cleanLog[i].kind != target.kind) continue;
      ++ordinal;
      if (i > firstRingWrite && cleanLog[i].path == target.path) ordinals.push_back(ordinal);
    }
    ASSERT_GE(ordinals.size(), 4u) << target.path << ": too few calls while the merged file is written";
    for (const size_t quarter : {size_t{1}, size_t{2}, size_t{3}}) {
      SCOPED_TRACE(std::string(FaultKindName(target.kind)) + " of " + target.path + ", " + std::to_string(quarter) +
                   " quarters in");
      ASSERT_TRUE(workspace_fixture::WriteFileText(output, "an earlier merge"));
      FaultArm(target.kind, ordinals[ordinals.size() * quarter / 4]);
      const std::string result = run();
      const int64_t failed = FaultFailedAt();
      const std::vector<FaultCall> log = FaultLog();
      FaultDisarm();
      ASSERT_GE(failed, 0);
      // Threads interleave: the call that failed is of the kind, perhaps of
      // another file; the line names what it was.
      const FaultCall& call = log[static_cast<size_t>(failed)];
      const bool capture = call.path != RING_PATH && call.path.compare(0, tempPrefix.size(), tempPrefix) != 0;
      EXPECT_EQ(result, capture ? ErrorLine(MSG_READ_FAILED, call.path) : ErrorLine(MSG_WRITE_FAILED, output));
      EXPECT_EQ(workspace_fixture::ReadFileText(output).value_or(""), "an earlier merge");
      EXPECT_EQ(workspace_fixture::TemporaryFilesIn(folder.Path()), std::vector<std::string>{});
    }
  }
  EXPECT_EQ(run(), cleanResult);
}

// The settings file: the tables of a session, an older file under the
// settings name, and every call of SaveSettings failing in turn.
class SettingsFaults : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(inside_.Entered()) << folder_.Path(); }
  void TearDown() override { FaultDisarm(); }

  static void FillTables() {
    LoadSettings();
    for (int32_t i = 0; i < SETTING_SLOT_COUNT; ++i) SettingSlots[i] = 1000 + i;
    SettingSlots[SLOT_LANGUAGE] = LANG_ENGLISH;
    for (int32_t j = 0; j < TEXT_SLOT_COUNT; ++j) {
      std::memset(TextSlots[j], 'a' + j, 3000);
      TextSlots[j][3000] = 0;
    }
  }

  std::string IniPath() const { return folder_.Join("Quorvalen.ini"); }

  TempFolder folder_;
  workspace_fixture::CurrentFolder inside_{folder_.Path()};
};

TEST_F(SettingsFaults, EveryFailingCallLeavesTheOldFileOrTheNewOneWhole) {
  const std::string old = "3\r\n1\r\n5\r\n9\r\n0\r\n";
  workspace_fixture::WriteFileText(IniPath(), old);
  FillTables();
  FaultDisarm();
  SaveSettings();
  const std::string written = workspace_fixture::ReadFileText(IniPath()).value_or("");
  ASSERT_GT(written.size(), 60000u);
  std::map<FaultKind, int32_t> callCounts;
  for (const FaultCall& call : FaultLog()) ++callCounts[call.kind];

  for (const auto& [kind, count] : callCounts) {
    std::printf("settings save: each of %d %s calls failed in turn\n", count, FaultKindName(kind));
    for (int32_t ordinal = 1; ordinal <= count; ++ordinal) {
      SCOPED_TRACE(std::string(FaultKindName(kind)) + " call " + std::to_string(ordinal));
      FaultDisarm();
      workspace_fixture::WriteFileText(IniPath(), old);
      FillTables();
      FaultArm(kind, ordinal);
      SaveSettings();
      FaultDisarm();
      const std::string now = workspace_fixture::ReadFileText(IniPath()).value_or("<lost>");
      // Every call of a save comes before the move, so every failure keeps
      // the old file.
      EXPECT_TRUE(now == old) << "the settings file has " << now.size() << " bytes";
      EXPECT_EQ(workspace_fixture::TemporaryFilesIn(folder_.Path()), std::vector<std::string>{});
      SaveSettings();
      EXPECT_TRUE(workspace_fixture::ReadFileText(IniPath()).value_or("") == written)
          << "the next save did not write the tables";
    }
  }
}

TEST_F(SettingsFaults, FailingReadsLoadAPrefixOfTheFileAndNothingElse) {
  FaultDisarm();
  FillTables();
  SaveSettings();
  int32_t reads = 0;
  FaultDisarm();
  LoadSettings();
  for (const FaultCall& call : FaultLog()) reads += call.kind == FAULT_READ ? 1 : 0;
  ASSERT_GT(reads, 1);
  for (int32_t ordinal = 1; ordinal <= reads; ++ordinal) {
    SCOPED_TRACE("read call " + std::to_string(ordinal));
    FaultArm(FAULT_READ, ordinal);
    LoadSettings();
    FaultDisarm();
    // A value is the saved one or the default, and texts hold a saved prefix.
    for (int32_t i = 0; i < SETTING_SLOT_COUNT; ++i) {
      const int32_t saved = i == SLOT_CONTINUE ? 0 : 1000 + i;
      const int32_t wanted = i == SLOT_LANGUAGE ? LANG_ENGLISH : saved;
      EXPECT_TRUE(SettingSlots[i] == wanted || SettingSlots[i] == 0) << "slot " << i;
    }
    for (int32_t j = 0; j < TEXT_SLOT_COUNT; ++j) {
      const size_t length = std::strlen(TextSlots[j]);
      EXPECT_LE(length, 3000u);
      EXPECT_TRUE(std::string(TextSlots[j]) == std::string(length, static_cast<char>('a' + j)))
          << "text " << j << " holds bytes of another slot";
    }
  }
}

}  // namespace
