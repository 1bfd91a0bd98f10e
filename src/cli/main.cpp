// quorvalen: the batch run of the window, from a terminal: quorvalen
// [options] PATH, the options as OPTIONS lists them (the parser and --help
// both walk it). PATH is an existing path inside the work-space folder, or
// the folder itself. Result lines go to standard output as they are made;
// every other line (errors, warnings, files left out) to standard error as
// "quorvalen: " + message + detail; a progress line to standard error when
// it is a terminal. Every file set is checked for captures shifted against
// capture a (and changes of a capture's shift part way), each one found
// warned about. The .flac names of capture a are file sets too, decoded and
// written as FLAC.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/console_text.h"
#include "engine/batch.h"
#include "platform/platform.h"
#include "report/report_files.h"
#include "report/verify_option.h"
#include "shared/message_table.h"
#include "shared/slots.h"
#include "shared/text_buffer.h"

namespace {

enum ExitCode { EXIT_CLEAN = 0, EXIT_ERROR_LINE = 1, EXIT_USAGE = 2, EXIT_INTERRUPTED = 130 };

// The options, as the parser takes them and --help shows them.
enum OptionId : int32_t {
  OPTION_LANG,
  OPTION_NO_SOURCE_COUNTS,
  OPTION_QUIET,
  OPTION_REPORT,
  OPTION_ALIGN,
  OPTION_MEMORY,
  OPTION_VERIFY,
  OPTION_DISC,
  OPTION_ALL,
  OPTION_HELP,
  OPTION_VERSION,
};

struct OptionRow {
  OptionId id;
  const char* name;
  const char* alias;  // another spelling, or null
  const char* value;  // what follows it on the line, or null for a flag
  bool inUsage;       // shown in the usage line
  const char* help;   // --help's text; '\n' starts a line under the one before
};

const OptionRow OPTIONS[] = {
    {OPTION_LANG, "--lang", nullptr, "en|ja", true, "language of the messages (default: from the locale)"},
    {OPTION_NO_SOURCE_COUNTS, "--no-source-counts", nullptr, nullptr, true, "the per-capture counts a=, b=, ... left at 0"},
    {OPTION_QUIET, "--quiet", nullptr, nullptr, true, "no progress line on standard error"},
    {OPTION_REPORT, "--report", nullptr, "DIR", true,
     "per merged file NAME, DIR/NAME.disagreements.csv (the NG\nand Poor stretches) and DIR/NAME.timeline.svg; DIR is\n"
     "created when missing"},
    {OPTION_ALIGN, "--align", nullptr, nullptr, true, "merge with the shifts and their changes applied"},
    {OPTION_MEMORY, "--memory", nullptr, "MB", true,
     "how much of the captures is read ahead, 16 to 2048\n(default 64): more reads each in longer runs, for disks"},
    {OPTION_VERIFY, "--verify", nullptr, nullptr, true,
     "after each result line, the copy CRC32, CRC32 without\nnull samples and (CD audio) AccurateRip v1/v2 of the\n"
     "merged file and each capture; with --report also\nDIR/verify.csv; warns of captures with the same samples"},
    {OPTION_DISC, "--disc", nullptr, nullptr, true,
     "with --verify: the names in order are one disc (the first\nis track 1, the last the last track)"},
    {OPTION_ALL, "--all", nullptr, nullptr, true,
     "every name of a, not the first 100 only; summary.txt holds\nevery line"},
    {OPTION_HELP, "--help", "-h", nullptr, false, "this text"},
    {OPTION_VERSION, "--version", nullptr, nullptr, false, "the program's version"},
};

const char* const HELP_INTRO =
    "Merges the captures in sub-folders a, b, c ... of the work space by a\n"
    "16-bit majority vote; writes the merged files and summary.txt there.\n"
    "PATH is an existing folder (the work space) or a file in it.\n"
    "The .wav and the .flac names of a are merged, each with its own\n"
    "extension; FLAC captures are decoded into temporary files beside the\n"
    "merged file (as much space as their samples take) and merged as FLAC.\n"
    "Names are taken in NTFS order, at most 100 a run (every one with --all;\n"
    "those left out are named on standard error). Warns of a capture\n"
    "shifted against capture a by up to 4096 frames, of a capture whose shift\n"
    "changes part way (samples dropped or repeated), and of capture folders\n"
    "after a missing file, which are not used.\n";

const char* const HELP_END =
    "Standard output: the result lines. Standard error: every other line,\n"
    "as \"quorvalen: \" and the message.\n"
    "Exit status: 0 every name merged; 1 an error line, a report not written\n"
    "or files left out; 2 usage (a PATH that does not exist included); 130\n"
    "stopped by Ctrl-C after the file in progress (summary.txt written); 129,\n"
    "143 or 130 for a hang-up, a termination or a second Ctrl-C, which end\n"
    "the file in progress at once and remove its temporary file.\n";

const OptionRow* FindOption(const char* arg) {
  for (const OptionRow& row : OPTIONS) {
    if (std::strcmp(arg, row.name) == 0 || (row.alias != nullptr && std::strcmp(arg, row.alias) == 0)) return &row;
  }
  return nullptr;
}

// "usage: quorvalen [--lang en|ja] ... PATH", wrapped under its first word.
void PrintUsage(std::FILE* stream) {
  const char* const start = "usage: quorvalen";
  std::fputs(start, stream);
  int32_t column = static_cast<int32_t>(std::strlen(start));
  const auto put = [&](const char* word, const char* value) {
    char item[64];
    std::snprintf(item, sizeof item, value != nullptr ? " [%s %s]" : " [%s]", word, value);
    const auto length = static_cast<int32_t>(std::strlen(item));
    if (column + length > 96) {
      std::fputs("\n                ", stream);
      column = 16;
    }
    std::fputs(item, stream);
    column += length;
  };
  for (const OptionRow& row : OPTIONS) {
    if (row.inUsage) put(row.name, row.value);
  }
  std::fputs(" PATH\n", stream);
}

void PrintHelp(std::FILE* stream) {
  PrintUsage(stream);
  std::fputs(HELP_INTRO, stream);
  for (const OptionRow& row : OPTIONS) {
    char head[40];
    std::snprintf(head, sizeof head, "%s%s%s%s%s", row.name, row.alias != nullptr ? ", " : "",
                  row.alias != nullptr ? row.alias : "", row.value != nullptr ? " " : "",
                  row.value != nullptr ? row.value : "");
    std::fprintf(stream, "  %-18s  ", head);
    for (const char* c = row.help; *c != 0; ++c) {
      if (*c == '\n') {
        std::fputs("\n                      ", stream);
      } else {
        std::fputc(*c, stream);
      }
    }
    std::fputc('\n', stream);
  }
  std::fputs(HELP_END, stream);
}

// What the command line asks for.
struct Request {
  int32_t language;
  int32_t noSourceCounts = 0;
  bool quiet = false;
  bool align = false;
  bool verify = false;
  bool disc = false;
  bool all = false;
  int32_t memoryMegabytes = 0;
  const char* reportFolder = nullptr;
  const char* path = nullptr;
};

struct Console {
  bool showProgress;
  bool progressShown;
  std::chrono::steady_clock::time_point fileStart;
  int32_t fileIndex;
  int32_t fileCount;
  int32_t merged;  // result lines
  int32_t language;
  bool reportFailed;  // a report file could not be written
};

void ClearProgress(Console& console) {
  if (!console.progressShown) return;
  std::fprintf(stderr, "\r%72s\r", "");
  console.progressShown = false;
}

void OnShowResultText(const char*, void*) {}  // the lines have been printed one by one

// A line that is not a result line, on standard error: the program's name,
// the message, one space (where the message does not end in one) and the
// detail.
void PrintMessage(Console& console, const char* message, const char* detail) {
  ClearProgress(console);
  std::fflush(stdout);
  std::fputs("quorvalen: ", stderr);
  WriteMessageText(stderr, message);
  const size_t length = std::strlen(message);
  if (length > 0 && message[length - 1] != ' ') std::fputc(' ', stderr);
  std::fputs(detail, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void OnLineAppended(const char* message, const char* detail, void* context) {
  Console& console = *static_cast<Console*>(context);
  if (message[0] != 0) {
    PrintMessage(console, message, detail);
    return;
  }
  ClearProgress(console);
  ++console.merged;
  std::fputs(detail, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void OnProgress(const BatchProgress& progress, void* context) {
  Console& console = *static_cast<Console*>(context);
  console.fileCount = progress.fileCount;
  CheckQuitRequest();
  if (!console.showProgress) return;
  const auto now = std::chrono::steady_clock::now();
  if (progress.fileIndex != console.fileIndex) {
    console.fileIndex = progress.fileIndex;
    console.fileStart = now;
  }
  const double seconds = std::chrono::duration<double>(now - console.fileStart).count();
  const double megabytes = static_cast<double>(progress.wordsDone) * 2.0 / 1e6;
  const int percent =
      progress.wordsTotal > 0 ? static_cast<int>(progress.wordsDone * 100 / progress.wordsTotal) : 100;
  std::fprintf(stderr, "\rfile %" PRId32 " of %" PRId32 ", %3d%%, %.0f MB/s ", progress.fileIndex + 1,
               progress.fileCount, percent, seconds > 0 ? megabytes / seconds : 0.0);
  std::fflush(stderr);
  console.progressShown = true;
}

void OnCaptureShifted(const char* path, int32_t shiftFrames, int32_t message, void* context) {
  Console& console = *static_cast<Console*>(context);
  char detail[TEXT_CAPACITY];
  std::snprintf(detail, sizeof detail, "%+" PRId32 " %s", shiftFrames, path);
  PrintMessage(console, MessageText(message, console.language), detail);
}

// One line per change: its time (its vote frame without a sample rate),
// the frames by which the capture's shift changes there (+ late: frames
// repeated or inserted, skipped; - early: frames it lacks) and the path.
void OnShiftChanges(const char* path, const ShiftMap& map, int32_t sampleRate, bool applied, void* context) {
  Console& console = *static_cast<Console*>(context);
  const char* message = MessageText(applied ? MSG_SHIFT_CHANGE_APPLIED : MSG_SHIFT_CHANGE_FOUND, console.language);
  char detail[TEXT_CAPACITY];
  char time[24];
  for (int32_t c = 0; c < map.changeCount; ++c) {
    const ShiftChange& change = map.changes[c];
    if (FormatClockTime(change.frame, sampleRate, time, sizeof time) == 0) {
      std::snprintf(time, sizeof time, "%" PRId64, change.frame);
    }
    std::snprintf(detail, sizeof detail, "%s %+" PRId32 " %s", time, change.deltaFrames, path);
    PrintMessage(console, message, detail);
  }
  if (map.full) {
    if (FormatClockTime(map.fullFrame, sampleRate, time, sizeof time) == 0) {
      std::snprintf(time, sizeof time, "%" PRId64, map.fullFrame);
    }
    std::snprintf(detail, sizeof detail, "%s %s", time, path);
    PrintMessage(console, MessageText(MSG_SHIFT_CHANGES_LEFT_OUT, console.language), detail);
  }
}

void OnFoldersUnused(const char* letters, const char* missingPath, void* context) {
  Console& console = *static_cast<Console*>(context);
  char detail[TEXT_CAPACITY];
  std::snprintf(detail, sizeof detail, "%s %s", letters, missingPath);
  PrintMessage(console, MessageText(MSG_FOLDERS_UNUSED, console.language), detail);
}

// A name left out: on a line of its own, as folder a holds it, so that the
// lines can be taken as they are.
void OnNameLeftOut(const char* name, void* context) {
  Console& console = *static_cast<Console*>(context);
  ClearProgress(console);
  std::fflush(stdout);
  std::fputs(name, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void OnCaptureWarning(const char* path, int32_t message, void* context) {
  Console& console = *static_cast<Console*>(context);
  PrintMessage(console, MessageText(message, console.language), path);
}

void OnVerifyWarning(const char* message, const char* detail, void* context) {
  PrintMessage(*static_cast<Console*>(context), message, detail);
}

// The checksum lines after their file's result line.
void OnVerifyLines(const char* text, void*) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void OnReportFailed(const char* path, void* context) {
  Console& console = *static_cast<Console*>(context);
  console.reportFailed = true;
  PrintMessage(console, MessageText(MSG_WRITE_FAILED, console.language), path);
}

int Usage(const char* problem, const char* detail = nullptr) {
  if (problem != nullptr) {
    std::fprintf(stderr, "quorvalen: %s%s%s\n", problem, detail != nullptr ? ": " : "",
                 detail != nullptr ? detail : "");
  }
  PrintUsage(stderr);
  return EXIT_USAGE;
}

// Takes the option of row, with value (what followed it; null at the end of
// the line) where it takes one. -1: the line goes on; else the exit status.
int TakeOption(Request& request, const OptionRow& row, const char* value) {
  switch (row.id) {
    case OPTION_LANG:
      if (value != nullptr && std::strcmp(value, "en") == 0) {
        request.language = LANG_ENGLISH;
      } else if (value != nullptr && std::strcmp(value, "ja") == 0) {
        request.language = LANG_JAPANESE;
      } else {
        return Usage("--lang needs en or ja");
      }
      return -1;
    case OPTION_NO_SOURCE_COUNTS: request.noSourceCounts = 1; return -1;
    case OPTION_QUIET: request.quiet = true; return -1;
    case OPTION_ALIGN: request.align = true; return -1;
    case OPTION_VERIFY: request.verify = true; return -1;
    case OPTION_DISC: request.disc = true; return -1;
    case OPTION_ALL: request.all = true; return -1;
    case OPTION_REPORT:
      if (value == nullptr || value[0] == 0) return Usage("--report needs a folder");
      request.reportFolder = value;
      return -1;
    case OPTION_MEMORY: {
      char* end = nullptr;
      const long megabytes = value != nullptr ? std::strtol(value, &end, 10) : 0;
      if (end == nullptr || end == value || *end != 0 || megabytes < MERGE_MIN_MEMORY_MB ||
          megabytes > MERGE_MAX_MEMORY_MB) {
        return Usage("--memory needs a number of MB from 16 to 2048");
      }
      request.memoryMegabytes = static_cast<int32_t>(megabytes);
      return -1;
    }
    case OPTION_HELP: PrintHelp(stdout); return EXIT_CLEAN;
    case OPTION_VERSION: std::puts("quorvalen " QV_PROGRAM_VERSION); return EXIT_CLEAN;
  }
  return -1;
}

// Reads the command line into request. -1: a run follows; else the exit
// status (help, the version, a usage error).
int ReadCommandLine(int argc, char** argv, Request& request) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (const OptionRow* row = FindOption(arg)) {
      const char* value = nullptr;
      if (row->value != nullptr && ++i < argc) value = argv[i];
      const int status = TakeOption(request, *row, value);
      if (status >= 0) return status;
    } else if (std::strcmp(arg, "--") == 0 && i + 1 == argc - 1) {
      request.path = argv[++i];
    } else if (arg[0] == '-' && arg[1] != 0) {
      return Usage("unknown option");
    } else if (request.path != nullptr) {
      return Usage("only one PATH");
    } else {
      request.path = arg;
    }
  }
  if (request.path == nullptr) return Usage("PATH is missing");
  if (request.disc && !request.verify) return Usage("--disc needs --verify");
  return -1;
}

// The work space of path into workspace (TEXT_CAPACITY bytes), as the
// window's file dialog gives it: a full path; a folder ends with its
// separator, a file stands for the folder it is in. False when path names
// nothing.
bool FindWorkspace(const char* path, char* workspace) {
  if (path[0] == 0 || PlatformFullPath(path, workspace, TEXT_CAPACITY) == 0) return false;
  if (PlatformIsFile(workspace)) return true;
  if (!PlatformIsDirectory(workspace)) return false;
  const int32_t length = BoundedLength(workspace, TEXT_CAPACITY);
  if (length > 0 && workspace[length - 1] != PLATFORM_SEPARATOR) {
    const char separator[2] = {PLATFORM_SEPARATOR, 0};
    if (!AppendText(workspace, TEXT_CAPACITY, separator)) return false;
  }
  return true;
}


// The run's wiring: the options of the request, the report folder and the
// checksums where asked for. False after a usage error (a report folder that
// cannot be made: nothing is merged).
bool WireRun(const Request& request, Console& console, BatchOptions& options, ReportRun& reports,
             VerifyRun& verifier, int* usage) {
  options = BatchOptions{.checkShifts = true,
                         .applyShifts = request.align,
                         .captureShifted = OnCaptureShifted,
                         .shiftedContext = &console,
                         .memoryMegabytes = request.memoryMegabytes,
                         .foldersUnused = OnFoldersUnused,
                         .captureWarning = OnCaptureWarning,
                         .shiftChanges = OnShiftChanges,
                         .flacCaptures = true,
                         .allNames = request.all,
                         .nameLeftOut = OnNameLeftOut};
  if (request.reportFolder != nullptr &&
      !UseReportFolder(options, reports, request.reportFolder, OnReportFailed, &console)) {
    *usage = Usage("--report needs a folder it can create", request.reportFolder);
    return false;
  }
  if (request.verify) {
    verifier.disc = request.disc;
    verifier.language = request.language;
    verifier.reports = request.reportFolder != nullptr ? &reports : nullptr;
    verifier.linesReady = OnVerifyLines;
    verifier.warn = OnVerifyWarning;
    verifier.context = &console;
    UseVerify(options, verifier);
  }
  return true;
}

// What an interrupt that ends the program at once removes: the file being
// written, and the report being written.
void RemoveOnInterrupt(const ReportRun& reports) {
  static const char* tempPaths[RUN_TEMP_PATH_COUNT + 3];
  for (int32_t i = 0; i < RUN_TEMP_PATH_COUNT; ++i) tempPaths[i] = RunTempPath(i);
  tempPaths[RUN_TEMP_PATH_COUNT] = reports.csvTempPath;
  tempPaths[RUN_TEMP_PATH_COUNT + 1] = reports.svgTempPath;
  tempPaths[RUN_TEMP_PATH_COUNT + 2] = reports.verifyTempPath;
  StopOnInterrupt(&SettingSlots[SLOT_CONTINUE], tempPaths, RUN_TEMP_PATH_COUNT + 3);
}

}  // namespace

int main(int argc, char** argv) {
  Request request;
  request.language = DefaultLanguage();
  const int read = ReadCommandLine(argc, argv, request);
  if (read >= 0) return read;
  // A PATH that names nothing (a typo) is refused before anything is
  // written: the run would otherwise merge whatever folder it lies in.
  char* workspace = TextSlots[TEXT_WORKSPACE];
  if (!FindWorkspace(request.path, workspace)) return Usage("no such file or folder", request.path);

  const int32_t language = request.language;
  Console console{!request.quiet && IsTerminal(stderr), false, std::chrono::steady_clock::now(), -1, 0, 0, language,
                  false};
  static BatchOptions options;
  static ReportRun reports;
  static VerifyRun verifier;
  int usage = EXIT_USAGE;
  if (!WireRun(request, console, options, reports, verifier, &usage)) return usage;
  SettingSlots[SLOT_LANGUAGE] = language;
  SettingSlots[SLOT_NO_SOURCE_COUNTS] = request.noSourceCounts;
  SettingSlots[SLOT_CONTINUE] = 1;
  RemoveOnInterrupt(reports);
  const BatchCallbacks callbacks{OnShowResultText, OnLineAppended, OnProgress, &console};
  const BatchStatus status = RunBatch(workspace, language, request.noSourceCounts, &SettingSlots[SLOT_CONTINUE],
                                      TextSlots[TEXT_RESULT], callbacks, &options);
  ClearProgress(console);
  if (request.reportFolder != nullptr) WriteVerifyCsv(reports);
  if (status != BATCH_FAILED && InterruptRequested()) {
    char detail[32];
    std::snprintf(detail, sizeof detail, "%" PRId32 "/%" PRId32, console.merged, console.fileCount);
    PrintMessage(console, MessageText(MSG_STOPPED, language), detail);
    return EXIT_INTERRUPTED;
  }
  return status == BATCH_DONE && !console.reportFailed ? EXIT_CLEAN : EXIT_ERROR_LINE;
}
