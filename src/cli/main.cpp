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
#include "report/suspect_option.h"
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
  OPTION_ACCURATERIP,
  OPTION_LOG,
  OPTION_REPAIR,
  OPTION_HELP,
  OPTION_VERSION,
};

struct OptionRow {
  OptionId id;
  const char* name;
  const char* alias;    // another spelling, or null
  const char* value;    // what follows it on the line, or null for a flag
  bool inUsage;         // shown in the usage line
  int32_t helpMessage;  // --help's text; '\n' starts a line under the one before
};

const OptionRow OPTIONS[] = {
    {OPTION_LANG, "--lang", nullptr, "en|ja", true, MSG_HELP_LANG},
    {OPTION_NO_SOURCE_COUNTS, "--no-source-counts", nullptr, nullptr, true, MSG_HELP_NO_SOURCE_COUNTS},
    {OPTION_QUIET, "--quiet", nullptr, nullptr, true, MSG_HELP_QUIET},
    {OPTION_REPORT, "--report", nullptr, "DIR", true, MSG_HELP_REPORT},
    {OPTION_ALIGN, "--align", nullptr, nullptr, true, MSG_HELP_ALIGN},
    {OPTION_MEMORY, "--memory", nullptr, "MB", true, MSG_HELP_MEMORY},
    {OPTION_VERIFY, "--verify", nullptr, nullptr, true, MSG_HELP_VERIFY},
    {OPTION_DISC, "--disc", nullptr, nullptr, true, MSG_HELP_DISC},
    {OPTION_ALL, "--all", nullptr, nullptr, true, MSG_HELP_ALL},
    {OPTION_ACCURATERIP, "--accuraterip", nullptr, "FILE", true, MSG_HELP_ACCURATERIP},
    {OPTION_LOG, "--log", nullptr, "FILE", true, MSG_HELP_LOG},
    {OPTION_REPAIR, "--repair", nullptr, nullptr, true, MSG_HELP_REPAIR},
    {OPTION_HELP, "--help", "-h", nullptr, false, MSG_HELP_HELP},
    {OPTION_VERSION, "--version", nullptr, nullptr, false, MSG_HELP_VERSION},
};

const OptionRow* FindOption(const char* arg) {
  for (const OptionRow& row : OPTIONS) {
    if (std::strcmp(arg, row.name) == 0 || (row.alias != nullptr && std::strcmp(arg, row.alias) == 0)) return &row;
  }
  return nullptr;
}

// Writes a message text with lines ('\n'), each line after the first
// indented by indent spaces.
void WriteIndentedText(std::FILE* stream, const char* text, int32_t indent) {
  char line[TEXT_CAPACITY];
  for (const char* at = text;;) {
    const char* end = std::strchr(at, '\n');
    const size_t length = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
    if (length >= sizeof line) return;
    std::memcpy(line, at, length);
    line[length] = 0;
    WriteMessageText(stream, line);
    if (end == nullptr) return;
    std::fprintf(stream, "\n%*s", static_cast<int>(indent), "");
    at = end + 1;
  }
}

// "usage: quorvalen [--lang en|ja] ... PATH", wrapped under its first word.
// The message table's texts are Shift_JIS, whose bytes are as many as the
// columns a terminal gives them.
void PrintUsage(std::FILE* stream, int32_t language) {
  const char* const word = MessageText(MSG_USAGE, language);
  WriteMessageText(stream, word);
  std::fputs("quorvalen", stream);
  const int32_t indent = static_cast<int32_t>(std::strlen(word) + std::strlen("quorvalen"));
  int32_t column = indent;
  const auto put = [&](const char* name, const char* value) {
    char item[64];
    std::snprintf(item, sizeof item, value != nullptr ? " [%s %s]" : " [%s]", name, value);
    const auto length = static_cast<int32_t>(std::strlen(item));
    if (column + length > 96) {
      std::fprintf(stream, "\n%*s", static_cast<int>(indent), "");
      column = indent;
    }
    std::fputs(item, stream);
    column += length;
  };
  for (const OptionRow& row : OPTIONS) {
    if (row.inUsage) put(row.name, row.value);
  }
  std::fputs(" PATH\n", stream);
}

void PrintHelp(std::FILE* stream, int32_t language) {
  PrintUsage(stream, language);
  WriteIndentedText(stream, MessageText(MSG_HELP_INTRO, language), 0);
  for (const OptionRow& row : OPTIONS) {
    char head[40];
    std::snprintf(head, sizeof head, "%s%s%s%s%s", row.name, row.alias != nullptr ? ", " : "",
                  row.alias != nullptr ? row.alias : "", row.value != nullptr ? " " : "",
                  row.value != nullptr ? row.value : "");
    std::fprintf(stream, "  %-18s  ", head);
    WriteIndentedText(stream, MessageText(row.helpMessage, language), 22);
    std::fputc('\n', stream);
  }
  WriteIndentedText(stream, MessageText(MSG_HELP_END, language), 0);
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
  bool repair = false;
  int32_t memoryMegabytes = 0;
  const char* reportFolder = nullptr;
  const char* accurateRipPath = nullptr;  // --accuraterip's response file
  int32_t logCount = 0;                   // --log's files
  const char* logPaths[VERIFY_MAX_LOGS] = {};
  int32_t logOwners[VERIFY_MAX_LOGS] = {};  // -1, or the capture of a "b=FILE"
  const char* path = nullptr;
};

struct Console {
  bool showProgress;
  bool progressShown;
  std::chrono::steady_clock::time_point fileStart;
  std::chrono::steady_clock::time_point drawn;  // when the progress line was last drawn
  int32_t fileIndex;
  int32_t fileCount;
  int32_t merged;  // result lines
  int32_t language;
  bool reportFailed;  // a report file could not be written
  bool notConfirmed;  // a merged file no reference confirms
  const char* accurateRipPath;
};

// The progress line is redrawn at most this often, besides when a file
// starts and when it ends.
constexpr std::chrono::milliseconds PROGRESS_REDRAW{100};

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
  WriteText(stderr, detail);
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
  WriteText(stdout, detail);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void OnProgress(const BatchProgress& progress, void* context) {
  Console& console = *static_cast<Console*>(context);
  console.fileCount = progress.fileCount;
  CheckQuitRequest();
  if (!console.showProgress) return;
  const auto now = std::chrono::steady_clock::now();
  const bool starts = progress.fileIndex != console.fileIndex;
  if (starts) {
    console.fileIndex = progress.fileIndex;
    console.fileStart = now;
  }
  const bool ends = progress.wordsDone >= progress.wordsTotal;
  if (!starts && !ends && now - console.drawn < PROGRESS_REDRAW) return;
  console.drawn = now;
  const double seconds = std::chrono::duration<double>(now - console.fileStart).count();
  const double megabytes = static_cast<double>(progress.wordsDone) * 2.0 / 1e6;
  const int percent =
      progress.wordsTotal > 0 ? static_cast<int>(progress.wordsDone * 100 / progress.wordsTotal) : 100;
  char line[160];
  std::snprintf(line, sizeof line, MessageText(MSG_PROGRESS, console.language), static_cast<int>(progress.fileIndex + 1),
                static_cast<int>(progress.fileCount), percent, seconds > 0 ? megabytes / seconds : 0.0);
  std::fputc('\r', stderr);
  WriteMessageText(stderr, line);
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
  WriteText(stderr, name);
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

// A usage error: its line (the message and, after it, detail) and the usage
// line, on standard error, in language.
int Usage(int32_t language, int32_t message, const char* detail = nullptr) {
  std::fputs("quorvalen: ", stderr);
  const char* const text = MessageText(message, language);
  WriteMessageText(stderr, text);
  if (detail != nullptr) {
    const size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] != ' ') std::fputc(' ', stderr);
    WriteText(stderr, detail);
  }
  std::fputc('\n', stderr);
  PrintUsage(stderr, language);
  return EXIT_USAGE;
}

// The response the run checks every track against (--accuraterip).
ArResponse Response;

// A response whose records are for another number of tracks than the names
// of a: a usage error, before anything is merged.
bool OnNamesListed(int32_t count, void* context) {
  const Console& console = *static_cast<const Console*>(context);
  if (console.accurateRipPath == nullptr || count == Response.trackCount) return true;
  char detail[TEXT_CAPACITY + 32];
  std::snprintf(detail, sizeof detail, "%" PRId32 " %" PRId32 " %s", Response.trackCount, count,
                console.accurateRipPath);
  Usage(console.language, MSG_AR_TRACKS_DIFFER, detail);
  return false;
}

void OnNotConfirmed(const char* name, void* context) {
  Console& console = *static_cast<Console*>(context);
  console.notConfirmed = true;
  PrintMessage(console, MessageText(MSG_NOT_CONFIRMED, console.language), name);
}

// The logs the run compares every track with (--log), and their names
// without folders.
RipperLog Logs[VERIFY_MAX_LOGS];

const char* FileNameOf(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != 0; ++p) {
    if (*p == '/' || *p == PLATFORM_SEPARATOR) name = p + 1;
  }
  return name;
}

// A reference file the user gives (a log, a response), whole into the
// buffer: its size, or -1 when it cannot be read or is larger than
// LOG_MAX_BYTES (no response is).
uint8_t ReferenceBytes[LOG_MAX_BYTES + 1];
int32_t ReadReferenceFile(const char* path) {
  int32_t size = -1;
  if (PlatformFile* file = PlatformOpenRead(path)) {
    size = PlatformRead(file, ReferenceBytes, sizeof ReferenceBytes);
    if (PlatformReadFailed(file) || size > LOG_MAX_BYTES) size = -1;
    PlatformClose(file);
  }
  return size;
}

// Reads the log file of path into log. False after a usage error naming
// the file: it cannot be read, or is no ripper's log with a track.
bool ReadLog(const char* path, RipperLog* log, int32_t language) {
  const int32_t size = ReadReferenceFile(path);
  if (size < 0 || ParseRipperLog(ReferenceBytes, size, log) != LOG_PARSED) {
    Usage(language, MSG_NOT_A_LOG, path);
    return false;
  }
  return true;
}

// Reads the response file of path into Response. False after a usage error
// naming the file: it cannot be read, or is not a whole chain of records of
// one number of tracks.
bool ReadResponse(const char* path, int32_t language) {
  const int32_t size = ReadReferenceFile(path);
  if (size < 0 || size > AR_MAX_RESPONSE_BYTES || ParseArResponse(ReferenceBytes, size, &Response) != AR_PARSED) {
    Usage(language, MSG_NOT_AR_RESPONSE, path);
    return false;
  }
  return true;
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
        return Usage(request.language, MSG_LANG_VALUE);
      }
      return -1;
    case OPTION_NO_SOURCE_COUNTS: request.noSourceCounts = 1; return -1;
    case OPTION_QUIET: request.quiet = true; return -1;
    case OPTION_ALIGN: request.align = true; return -1;
    case OPTION_VERIFY: request.verify = true; return -1;
    case OPTION_DISC: request.disc = true; return -1;
    case OPTION_ALL: request.all = true; return -1;
    case OPTION_REPAIR: request.repair = true; return -1;
    case OPTION_ACCURATERIP:
      if (value == nullptr || value[0] == 0) return Usage(request.language, MSG_NOT_AR_RESPONSE, "");
      request.accurateRipPath = value;
      request.verify = true;
      request.disc = true;
      return -1;
    case OPTION_LOG:
      if (value == nullptr || value[0] == 0) return Usage(request.language, MSG_NOT_A_LOG, "");
      if (request.logCount == VERIFY_MAX_LOGS) return Usage(request.language, MSG_TOO_MANY_LOGS, value);
      // "b=FILE": capture b's own log.
      request.logOwners[request.logCount] = value[0] >= 'a' && value[0] <= 'z' && value[1] == '=' && value[2] != 0
                                                ? value[0] - 'a'
                                                : -1;
      request.logPaths[request.logCount] = request.logOwners[request.logCount] >= 0 ? value + 2 : value;
      ++request.logCount;
      request.verify = true;
      return -1;
    case OPTION_REPORT:
      if (value == nullptr || value[0] == 0) return Usage(request.language, MSG_REPORT_VALUE);
      request.reportFolder = value;
      return -1;
    case OPTION_MEMORY: {
      char* end = nullptr;
      const long megabytes = value != nullptr ? std::strtol(value, &end, 10) : 0;
      if (end == nullptr || end == value || *end != 0 || megabytes < MERGE_MIN_MEMORY_MB ||
          megabytes > MERGE_MAX_MEMORY_MB) {
        return Usage(request.language, MSG_MEMORY_VALUE);
      }
      request.memoryMegabytes = static_cast<int32_t>(megabytes);
      return -1;
    }
    case OPTION_HELP: PrintHelp(stdout, request.language); return EXIT_CLEAN;
    case OPTION_VERSION: std::puts("quorvalen " QV_PROGRAM_VERSION); return EXIT_CLEAN;
  }
  return -1;
}

// The language a --lang anywhere on the line asks for (the last one), or
// language: it holds for every message, a usage error before it too. The
// values of other options are skipped, as the parser skips them.
int32_t LanguageOfLine(int argc, char** argv, int32_t language) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    const OptionRow* row = FindOption(argv[i]);
    if (row == nullptr || row->value == nullptr || i + 1 >= argc) continue;
    const char* value = argv[++i];
    if (row->id != OPTION_LANG) continue;
    if (std::strcmp(value, "en") == 0) language = LANG_ENGLISH;
    if (std::strcmp(value, "ja") == 0) language = LANG_JAPANESE;
  }
  return language;
}

// Reads the command line into request. -1: a run follows; else the exit
// status (help, the version, a usage error).
int ReadCommandLine(int argc, char** argv, Request& request) {
  request.language = LanguageOfLine(argc, argv, request.language);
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
      return Usage(request.language, MSG_UNKNOWN_OPTION, arg);
    } else if (request.path != nullptr) {
      return Usage(request.language, MSG_ONLY_ONE_PATH, arg);
    } else {
      request.path = arg;
    }
  }
  if (request.path == nullptr) return Usage(request.language, MSG_PATH_MISSING);
  if (request.disc && !request.verify) return Usage(request.language, MSG_DISC_NEEDS_VERIFY);
  bool reference = request.accurateRipPath != nullptr;
  for (int32_t l = 0; l < request.logCount && l < VERIFY_MAX_LOGS; ++l) {
    reference = reference || request.logOwners[l] < 0;
  }
  if (request.repair && !reference) return Usage(request.language, MSG_REPAIR_NEEDS_REFERENCE);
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
                         .nameLeftOut = OnNameLeftOut,
                         .workspaceIsPath = true};
  if (request.reportFolder != nullptr &&
      !UseReportFolder(options, reports, request.reportFolder, OnReportFailed, &console)) {
    *usage = Usage(request.language, MSG_REPORT_FOLDER_FAILED, request.reportFolder);
    return false;
  }
  if (request.accurateRipPath != nullptr) {
    verifier.response = &Response;
    options.namesListed = OnNamesListed;
  }
  verifier.logCount = request.logCount;
  for (int32_t l = 0; l < request.logCount; ++l) {
    verifier.logs[l] = &Logs[l];
    verifier.logLabels[l] = FileNameOf(request.logPaths[l]);
    verifier.logOwners[l] = request.logOwners[l];
  }
  if (request.accurateRipPath != nullptr || request.logCount > 0) verifier.notConfirmed = OnNotConfirmed;
  if (request.verify) {
    verifier.disc = request.disc;
    verifier.language = request.language;
    verifier.reports = request.reportFolder != nullptr ? &reports : nullptr;
    verifier.repair = request.repair;
    verifier.linesReady = OnVerifyLines;
    verifier.warn = OnVerifyWarning;
    verifier.context = &console;
    UseVerify(options, verifier);
    UseSuspects(options, verifier);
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
  argv = CommandLineArguments(&argc, argv);
  Request request;
  request.language = DefaultLanguage();
  const int read = ReadCommandLine(argc, argv, request);
  if (read >= 0) return read;
  // A PATH that names nothing (a typo) is refused before anything is
  // written: the run would otherwise merge whatever folder it lies in.
  char* workspace = TextSlots[TEXT_WORKSPACE];
  if (!FindWorkspace(request.path, workspace)) return Usage(request.language, MSG_NO_SUCH_PATH, request.path);
  if (request.accurateRipPath != nullptr && !ReadResponse(request.accurateRipPath, request.language)) return EXIT_USAGE;
  for (int32_t l = 0; l < request.logCount; ++l) {
    if (!ReadLog(request.logPaths[l], &Logs[l], request.language)) return EXIT_USAGE;
  }

  const int32_t language = request.language;
  const auto now = std::chrono::steady_clock::now();
  Console console{!request.quiet && IsTerminal(stderr), false, now, now, -1, 0, 0, language, false, false,
                  request.accurateRipPath};
  static BatchOptions options;
  static ReportRun reports;
  static VerifyRun verifier;
  // The work-space folder, for the checksums' second reads.
  static char workspaceDir[TEXT_CAPACITY];
  CopyText(workspaceDir, TEXT_CAPACITY, workspace);
  if (char* separator = std::strrchr(workspaceDir, PLATFORM_SEPARATOR)) separator[1] = 0;
  verifier.workspaceDir = workspaceDir;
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
  if (status == BATCH_REFUSED) return EXIT_USAGE;
  char discLine[128];
  if (request.verify && status == BATCH_DONE && FormatDiscLine(verifier, discLine, sizeof discLine)) {
    WriteText(stdout, discLine);
    std::fflush(stdout);
  }
  DiscIds ids;
  if (request.accurateRipPath != nullptr && status == BATCH_DONE && DiscIdsOfRun(verifier, &ids) &&
      ArIdsDiffer(Response, ids)) {
    PrintMessage(console, MessageText(MSG_AR_OTHER_DISC, language), request.accurateRipPath);
  }
  if (status != BATCH_FAILED && InterruptRequested()) {
    char detail[32];
    std::snprintf(detail, sizeof detail, "%" PRId32 "/%" PRId32, console.merged, console.fileCount);
    PrintMessage(console, MessageText(MSG_STOPPED, language), detail);
    return EXIT_INTERRUPTED;
  }
  return status == BATCH_DONE && !console.reportFailed && !console.notConfirmed ? EXIT_CLEAN : EXIT_ERROR_LINE;
}
