// quorvalen: the batch run of the window, from a terminal: quorvalen
// [options] PATH..., the options as OPTIONS lists them (the parser and
// --help both walk it). Each PATH is an existing path inside a work-space
// folder, or the folder itself; --from adds more from a file. The work
// spaces are merged one after another, each a run of its own (its lock, its
// summary.txt, its messages), and the exit status is the worst of theirs.
// Result lines go to standard output as they are made (with several work
// spaces, under a line "PATH:" of their work space and followed by an empty
// line; with --json, JSON Lines instead); every other line (errors,
// warnings, files left out) to standard error as "quorvalen: " + message +
// detail; a progress line to standard error when it is a terminal. Every
// file set is checked for captures shifted against capture a (and changes of
// a capture's shift part way), each one found warned about. The .flac names
// of capture a are file sets too, decoded and written as FLAC.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/console_text.h"
#include "cli/json_events.h"
#include "cli/workspace_list.h"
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
  OPTION_FROM,
  OPTION_JSON,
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
    {OPTION_FROM, "--from", nullptr, "FILE", true, MSG_HELP_FROM},
    {OPTION_JSON, "--json", nullptr, nullptr, true, MSG_HELP_JSON},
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
  std::fputs(" PATH...\n", stream);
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

// --from files a line may give.
constexpr int32_t MAX_FROM_FILES = 256;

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
  bool json = false;
  // The --from files, read after the PATHs of the line, in order.
  int32_t fromCount = 0;
  const char* fromFiles[MAX_FROM_FILES] = {};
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
  bool json;            // --json: standard output holds JSON Lines
  bool summaryWritten;  // this work space's summary.txt is this run's
  const VerifyRun* verifier;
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

enum Level : int32_t { LEVEL_WARNING, LEVEL_ERROR };

// A line that is not a result line, on standard error: the program's name,
// the message, one space (where the message does not end in one) and the
// detail; with --json an object on standard output too. An error is what
// makes the exit status 1.
void PrintMessage(Console& console, const char* message, const char* detail, Level level = LEVEL_WARNING) {
  ClearProgress(console);
  if (console.json) JsonMessage(level == LEVEL_ERROR, message, detail);
  std::fflush(stdout);
  std::fputs("quorvalen: ", stderr);
  WriteMessageText(stderr, message);
  const size_t length = std::strlen(message);
  if (length > 0 && message[length - 1] != ' ') std::fputc(' ', stderr);
  WriteText(stderr, detail);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// The run's lines: its error lines (and the count of names left out) to
// standard error, its result lines to standard output, or with --json in the
// file's object (OnFileMerged).
void OnLineAppended(const char* message, const char* detail, void* context) {
  Console& console = *static_cast<Console*>(context);
  if (message[0] != 0) {
    PrintMessage(console, message, detail, LEVEL_ERROR);
    return;
  }
  ClearProgress(console);
  ++console.merged;
  if (console.json) return;
  WriteText(stdout, detail);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void OnFileMerged(const char* name, int32_t sourceCount, const MergeCounts& counts, const char* line, void*) {
  JsonFileMerged(name, sourceCount, counts, line);
}

void OnSummaryWritten(const char*, void* context) { static_cast<Console*>(context)->summaryWritten = true; }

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
  if (console.json) JsonNameLeftOut(name);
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

// The checksum lines after their file's result line; with --json the file's
// object, with them.
void OnVerifyLines(const char* text, void* context) {
  const Console& console = *static_cast<const Console*>(context);
  if (console.json) {
    const VerifyRun& run = *console.verifier;
    const bool judged = run.response != nullptr || run.logCount > 0;
    JsonFileChecksums(run.result, run.position, judged ? &run.verdicts : nullptr);
    return;
  }
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void OnReportFailed(const char* path, void* context) {
  Console& console = *static_cast<Console*>(context);
  console.reportFailed = true;
  PrintMessage(console, MessageText(MSG_WRITE_FAILED, console.language), path, LEVEL_ERROR);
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
  PrintMessage(console, MessageText(MSG_NOT_CONFIRMED, console.language), name, LEVEL_ERROR);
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
    case OPTION_JSON: request.json = true; return -1;
    case OPTION_FROM:
      if (value == nullptr || value[0] == 0 || request.fromCount == MAX_FROM_FILES) {
        return Usage(request.language, MSG_FROM_UNREADABLE, value != nullptr ? value : "");
      }
      request.fromFiles[request.fromCount++] = value;
      return -1;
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

// The usage error of a work space that could not be added to the list.
int ListUsage(int32_t language, WorkspaceListStatus status, const char* detail) {
  const int32_t message = status == LIST_NO_SUCH_PATH ? MSG_NO_SUCH_PATH
                          : status == LIST_FULL       ? MSG_TOO_MANY_WORKSPACES
                                                      : MSG_FROM_UNREADABLE;
  return Usage(language, message, detail);
}

// With several work spaces, each one's reports go to DIR/NAME, NAME its
// folder's name: true when no two work spaces (other than the same one
// given twice) share a name, else false after the usage error.
bool ReportFoldersDiffer(int32_t language) {
  static int32_t order[MAX_WORKSPACES];
  static char names[2][TEXT_CAPACITY];
  static char folders[2][TEXT_CAPACITY];
  const int32_t count = WorkspaceCount();
  for (int32_t i = 0; i < count; ++i) order[i] = i;
  const auto name = [](int32_t index, int32_t slot) {
    WorkspaceNameOf(WorkspaceAt(index), names[slot]);
    return names[slot];
  };
  std::sort(order, order + count, [&](int32_t a, int32_t b) { return std::strcmp(name(a, 0), name(b, 1)) < 0; });
  for (int32_t i = 0; i < count; ++i) {
    if (name(order[i], 0)[0] == 0) {
      Usage(language, MSG_REPORT_NAMES_CLASH, WorkspaceAt(order[i]));
      return false;
    }
    if (i == 0 || std::strcmp(names[0], name(order[i - 1], 1)) != 0) continue;
    WorkspaceFolderOf(WorkspaceAt(order[i]), folders[0]);
    WorkspaceFolderOf(WorkspaceAt(order[i - 1]), folders[1]);
    if (std::strcmp(folders[0], folders[1]) == 0) continue;
    Usage(language, MSG_REPORT_NAMES_CLASH, names[0]);
    return false;
  }
  return true;
}

// Reads the command line into request and the work spaces into the list:
// the PATHs in order (every argument after "--" is one), then the lines of
// each --from file. -1: a run follows; else the exit status (help, the
// version, a usage error).
int ReadCommandLine(int argc, char** argv, Request& request) {
  request.language = LanguageOfLine(argc, argv, request.language);
  ClearWorkspaces();
  bool pathsOnly = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!pathsOnly) {
      if (const OptionRow* row = FindOption(arg)) {
        const char* value = nullptr;
        if (row->value != nullptr && ++i < argc) value = argv[i];
        const int status = TakeOption(request, *row, value);
        if (status >= 0) return status;
        continue;
      }
      if (std::strcmp(arg, "--") == 0) {
        pathsOnly = true;
        continue;
      }
      if (arg[0] == '-' && arg[1] != 0) return Usage(request.language, MSG_UNKNOWN_OPTION, arg);
    }
    const WorkspaceListStatus added = AddWorkspace(arg);
    if (added != LIST_ADDED) return ListUsage(request.language, added, arg);
  }
  for (int32_t f = 0; f < request.fromCount; ++f) {
    const char* failed = request.fromFiles[f];
    const WorkspaceListStatus added = AddWorkspacesFrom(request.fromFiles[f], &failed);
    if (added != LIST_ADDED) return ListUsage(request.language, added, failed);
  }
  if (WorkspaceCount() == 0) return Usage(request.language, MSG_PATH_MISSING);
  if (request.disc && !request.verify) return Usage(request.language, MSG_DISC_NEEDS_VERIFY);
  bool reference = request.accurateRipPath != nullptr;
  for (int32_t l = 0; l < request.logCount && l < VERIFY_MAX_LOGS; ++l) {
    reference = reference || request.logOwners[l] < 0;
  }
  if (request.repair && !reference) return Usage(request.language, MSG_REPAIR_NEEDS_REFERENCE);
  // A response and a log are one disc's.
  if (WorkspaceCount() > 1 && (request.accurateRipPath != nullptr || request.logCount > 0)) {
    return Usage(request.language, MSG_REFERENCES_ONE_WORKSPACE);
  }
  if (WorkspaceCount() > 1 && request.reportFolder != nullptr && !ReportFoldersDiffer(request.language)) {
    return EXIT_USAGE;
  }
  return -1;
}

// The run's wiring: the options of the request, the report folder (with
// several work spaces, its sub-folder of the work space's name) and the
// checksums where asked for. False when the report folder cannot be made.
bool WireRun(const Request& request, Console& console, BatchOptions& options, ReportRun& reports,
             VerifyRun& verifier, const char* reportFolder) {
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
                         .workspaceIsPath = true,
                         .fileMerged = request.json ? OnFileMerged : nullptr,
                         .summaryWritten = OnSummaryWritten};
  if (reportFolder != nullptr && !UseReportFolder(options, reports, reportFolder, OnReportFailed, &console)) {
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
    verifier.reports = reportFolder != nullptr ? &reports : nullptr;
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
// written and the work space's lock file, and the report being written.
void RemoveOnInterrupt(const ReportRun& reports) {
  static const char* tempPaths[RUN_TEMP_PATH_COUNT + 3];
  for (int32_t i = 0; i < RUN_TEMP_PATH_COUNT; ++i) tempPaths[i] = RunTempPath(i);
  tempPaths[RUN_TEMP_PATH_COUNT] = reports.csvTempPath;
  tempPaths[RUN_TEMP_PATH_COUNT + 1] = reports.svgTempPath;
  tempPaths[RUN_TEMP_PATH_COUNT + 2] = reports.verifyTempPath;
  StopOnInterrupt(&SettingSlots[SLOT_CONTINUE], tempPaths, RUN_TEMP_PATH_COUNT + 3);
}

// The run's state, fixed for the life of the process: its buffers are large.
BatchOptions Options;
ReportRun Reports;
VerifyRun Verifier;

// Merges the work space at path (full, from the list) as a run of its own:
// its lines, its summary.txt, its report folder (reportFolder: the one for
// it, or null). Returns the exit status it gives by itself.
int RunWorkspace(const Request& request, const char* path, const char* reportFolder, bool several) {
  const int32_t language = request.language;
  char* workspace = TextSlots[TEXT_WORKSPACE];
  CopyText(workspace, TEXT_CAPACITY, path);
  // The work-space folder, as the messages name it: the header's, the JSON
  // objects', and the checksums' second reads.
  static char workspaceDir[TEXT_CAPACITY];
  WorkspaceFolderOf(workspace, workspaceDir);
  Verifier.workspaceDir = workspaceDir;
  const auto now = std::chrono::steady_clock::now();
  static Console console;
  console = Console{!request.quiet && IsTerminal(stderr), false, now, now, -1, 0, 0, language, false, false,
                    request.accurateRipPath, request.json, false, &Verifier};
  if (request.json) JsonBeginWorkspace(workspaceDir);
  if (several && !request.json) {
    WriteText(stdout, workspaceDir);
    std::fputs(":\n", stdout);
    std::fflush(stdout);
  }
  int status = EXIT_CLEAN;
  if (!WireRun(request, console, Options, Reports, Verifier, reportFolder)) {
    // Only with several work spaces: the run's own folder was made first.
    PrintMessage(console, MessageText(MSG_REPORT_FOLDER_FAILED, language), reportFolder, LEVEL_ERROR);
    status = EXIT_ERROR_LINE;
  } else {
    SettingSlots[SLOT_CONTINUE] = 1;
    const BatchCallbacks callbacks{OnShowResultText, OnLineAppended, OnProgress, &console};
    const BatchStatus batch = RunBatch(workspace, language, request.noSourceCounts, &SettingSlots[SLOT_CONTINUE],
                                       TextSlots[TEXT_RESULT], callbacks, &Options);
    ClearProgress(console);
    if (reportFolder != nullptr) WriteVerifyCsv(Reports);
    char discLine[128];
    DiscIds ids;
    if (request.verify && batch == BATCH_DONE && FormatDiscLine(Verifier, discLine, sizeof discLine) &&
        DiscIdsOfRun(Verifier, &ids)) {
      if (request.json) {
        char name[64];
        FormatResponseName(ids, name, sizeof name);
        JsonDisc(name, ids.cddb);
      } else {
        WriteText(stdout, discLine);
        std::fflush(stdout);
      }
    }
    if (request.accurateRipPath != nullptr && batch == BATCH_DONE && DiscIdsOfRun(Verifier, &ids) &&
        ArIdsDiffer(Response, ids)) {
      PrintMessage(console, MessageText(MSG_AR_OTHER_DISC, language), request.accurateRipPath);
    }
    if (batch == BATCH_REFUSED) {
      status = EXIT_USAGE;
    } else if (batch != BATCH_FAILED && InterruptRequested()) {
      char detail[32];
      std::snprintf(detail, sizeof detail, "%" PRId32 "/%" PRId32, console.merged, console.fileCount);
      PrintMessage(console, MessageText(MSG_STOPPED, language), detail, LEVEL_ERROR);
      status = EXIT_INTERRUPTED;
    } else if (batch != BATCH_DONE || console.reportFailed || console.notConfirmed) {
      status = EXIT_ERROR_LINE;
    }
  }
  if (request.json) {
    char summary[TEXT_CAPACITY];
    const bool written = console.summaryWritten && CopyText(summary, TEXT_CAPACITY, workspaceDir) &&
                         AppendText(summary, TEXT_CAPACITY, "summary.txt");
    JsonEndWorkspace(written ? summary : nullptr, status);
  }
  if (several && !request.json) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  return status;
}

// The worse of two exit statuses: a usage error over an error line over a
// clean run.
int Worse(int a, int b) { return a > b ? a : b; }

}  // namespace

int main(int argc, char** argv) {
  argv = CommandLineArguments(&argc, argv);
  static Request request;
  request.language = DefaultLanguage();
  const int read = ReadCommandLine(argc, argv, request);
  if (read >= 0) return read;
  const int32_t language = request.language;
  if (request.accurateRipPath != nullptr && !ReadResponse(request.accurateRipPath, language)) return EXIT_USAGE;
  for (int32_t l = 0; l < request.logCount; ++l) {
    if (!ReadLog(request.logPaths[l], &Logs[l], language)) return EXIT_USAGE;
  }
  const int32_t count = WorkspaceCount();
  const bool several = count > 1;
  // A report folder that cannot be made is a usage error, before anything
  // is merged; with several work spaces each gets its sub-folder there.
  static char reportBase[TEXT_CAPACITY];  // DIR made full, with its separator
  static char reportFolder[TEXT_CAPACITY];
  if (request.reportFolder != nullptr) {
    if (!UseReportFolder(Options, Reports, request.reportFolder, nullptr, nullptr)) {
      return Usage(language, MSG_REPORT_FOLDER_FAILED, request.reportFolder);
    }
    CopyText(reportBase, TEXT_CAPACITY, Reports.folder);
  }
  SettingSlots[SLOT_LANGUAGE] = language;
  SettingSlots[SLOT_NO_SOURCE_COUNTS] = request.noSourceCounts;
  RemoveOnInterrupt(Reports);
  int status = EXIT_CLEAN;
  for (int32_t w = 0; w < count && !InterruptRequested(); ++w) {
    const char* folder = request.reportFolder;
    if (folder != nullptr && several) {
      static char name[TEXT_CAPACITY];
      WorkspaceNameOf(WorkspaceAt(w), name);
      if (!CopyText(reportFolder, TEXT_CAPACITY, reportBase) || !AppendText(reportFolder, TEXT_CAPACITY, name)) {
        reportFolder[0] = 0;
      }
      folder = reportFolder;
    }
    const int one = RunWorkspace(request, WorkspaceAt(w), folder, several);
    // An interrupt's status stands alone: it says the run did not finish.
    if (one == EXIT_INTERRUPTED) return EXIT_INTERRUPTED;
    status = Worse(status, one);
  }
  return status;
}
