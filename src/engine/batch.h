// One Execute: the batch run over a work space, from the chosen path to
// summary.txt.
#pragma once

#include <cstdint>

#include "engine/merge.h"
#include "engine/name_order.h"
#include "engine/no_vote_stretches.h"
#include "engine/shift_map.h"

// TEXT_WORKSPACE is copied into a buffer of this size, terminator included.
constexpr int32_t WORKSPACE_CAPACITY = 4999;

enum BatchStatus : int32_t {
  BATCH_DONE = 0,     // every name merged and summary.txt written
  BATCH_STOPPED = 1,  // stopped through the continue flag, summary.txt written
  BATCH_FAILED = 2,   // the result text ends with an error line
  BATCH_LEFT_OUT = 3, // merged the first MAX_NAMES names, summary.txt written, the rest left out
  BATCH_REFUSED = 4,  // namesListed refused the names: nothing merged or written
};

struct BatchProgress {
  int32_t fileIndex;  // 0-based index of the file being merged
  int32_t fileCount;  // names in the list (at most MAX_NAMES)
  int64_t wordsDone;  // of the current file
  int64_t wordsTotal;
};

struct BatchCallbacks {
  // Given the whole result text after it is emptied at the start and after
  // each file's result line; returns once the text has been taken. Required.
  void (*showResultText)(const char* resultText, void* context);
  // Optional: every line as it is appended, whether or not the result text
  // still has room for it. message is the message text ("" for a result
  // line), detail the path or the result line, both without CR LF; paths
  // and names as the platform gives them (on Windows UTF-8), where the
  // result text and summary.txt have them as the window's text.
  void (*lineAppended)(const char* message, const char* detail, void* context);
  // Optional: progress within the current file.
  void (*progress)(const BatchProgress& progress, void* context);
  void* context;
};

// A capture's suspect stretches as the merge takes them
// (BatchOptions::suspectStretches), with positions[i] as given for stretch
// i, and what places them on the vote's words (StretchVoteWords): the bytes
// of the capture's own frames and its timing, whose shift map's segments
// are the merge's own, which grow as the merge goes (with --align).
struct CaptureSuspects {
  FrameStretches stretches;
  const int32_t* positions;
  int32_t frameBytes;
  CaptureTiming timing;
};

// The samples of one file set as capture a holds them, for what a front end
// makes of the vote's words.
struct MergedFileFormat {
  int32_t sourceCount;
  int64_t totalWords;  // the words the vote goes through (VoteWords)
  bool hasFormat;      // capture a has a format chunk; else the fields below are 0
  int32_t channels;
  int32_t sampleRate;
  int32_t frameBytes;  // bytes of one frame; 2 without a format chunk
  // The shift map of each capture (FindShiftMaps), sourceCount of them; null
  // when the captures were not checked. shiftsApplied: the merge follows them.
  const ShiftMap* shiftMaps;
  bool shiftsApplied;
  // Each capture's suspect stretches, sourceCount of them; null where no
  // capture has one. In place until the next file set begins.
  const CaptureSuspects* suspects;
};

// What the command line adds to a run. Without it (the window's run) none
// of this happens, and with it the result text and summary.txt are the same.
struct BatchOptions {
  bool checkShifts = false;  // look for captures shifted against capture a (CheckCaptureShifts)
  bool applyShifts = false;  // and merge with the shifts found applied
  // Optional: a capture found shifted by shiftFrames; path is its file.
  // message is the warning's text: MSG_CAPTURE_SHIFTED (against capture a),
  // or MSG_CAPTURE_A_SHIFTED (capture a, against all the others).
  void (*captureShifted)(const char* path, int32_t shiftFrames, int32_t message, void* context) = nullptr;
  void* shiftedContext = nullptr;  // given to captureShifted and foldersUnused
  // Optional: just before a file set is merged; returns the observer of its
  // vote, or null.
  const VoteObserver* (*mergeStarting)(const char* name, const MergedFileFormat& format, void* context) = nullptr;
  // Optional, after each mergeStarting: merged is true once the merged file
  // is in place and its result line appended, false when the run ends with
  // an error instead.
  void (*mergeEnded)(const char* name, bool merged, void* context) = nullptr;
  void* context = nullptr;  // given to mergeStarting and mergeEnded
  // How far the merge has the system read ahead, in MiB (MergeOptions'
  // readAheadBytes), MERGE_MIN_MEMORY_MB to MERGE_MAX_MEMORY_MB; 0:
  // MERGE_DEFAULT_MEMORY_MB, as the window's run.
  int32_t memoryMegabytes = 0;
  // Optional: sub-folders after the last capture of a file set exist (letters,
  // as "e f"), though the captures end at missingPath, which is not a file.
  void (*foldersUnused)(const char* letters, const char* missingPath, void* context) = nullptr;
  // Optional: a capture other than a that is not a WAV (MSG_CAPTURE_NOT_WAV)
  // or, in a FLAC set, not a FLAC file it can decode (MSG_CAPTURE_NOT_FLAC),
  // or whose channels, rate or bits differ from capture a's
  // (MSG_FORMAT_DIFFERS); a FLAC capture whose decoded audio does not match
  // its MD5 (MSG_FLAC_MD5_MISMATCH); path is its file. Given shiftedContext.
  void (*captureWarning)(const char* path, int32_t message, void* context) = nullptr;
  // Optional: capture path's shift against the majority changes part way
  // (FindShiftMaps): its map, applied when applyShifts is set, and the
  // sample rate of capture a (0 without a format chunk). Given shiftedContext.
  void (*shiftChanges)(const char* path, const ShiftMap& map, int32_t sampleRate, bool applied,
                       void* context) = nullptr;
  // Optional: right after mergeStarting, the file set's layouts as the merge
  // takes them (format.sourceCount of them); the name is fileIndex of
  // fileCount in the run's order. Returns the observer of the merge's sample
  // bytes, or null.
  const SampleObserver* (*samplesStarting)(const char* name, int32_t fileIndex, int32_t fileCount,
                                           const MergedFileFormat& format, const WavLayout* layouts,
                                           void* context) = nullptr;
  // Optional, after a file set's vote, before its merged file is moved
  // over its final name (a FLAC set's: before its samples are encoded):
  // merged is open for reading and writing, the merged samples
  // (sampleBytes of them) from byte samplesAt on, and what it writes there
  // is what the merged file holds. Given samplesContext.
  void (*samplesVoted)(const char* name, PlatformFile* merged, int64_t samplesAt, int64_t sampleBytes,
                       void* context) = nullptr;
  // Optional, after each samplesStarting and before mergeEnded: merged as
  // there. With merged true the result line has been appended.
  void (*samplesEnded)(const char* name, bool merged, void* context) = nullptr;
  void* samplesContext = nullptr;  // given to samplesStarting and samplesEnded
  // Optional: once the names are listed, before any is merged, how many
  // there are (every one, not only the first MAX_NAMES). False refuses them:
  // nothing is merged or written (BATCH_REFUSED). Given shiftedContext.
  bool (*namesListed)(int32_t count, void* context) = nullptr;
  // Names ending in .flac in folder a are file sets too (the window's run
  // takes .wav names only): each capture is decoded into a temporary file of
  // its samples beside the merged file, on a thread of its own, the samples
  // voted as a WAV's would be (a frame that fails to decode casts no vote),
  // and the merged samples written as FLAC in capture a's format, with its
  // metadata.
  bool flacCaptures = false;
  // Every name of folder a is merged, MAX_NAMES at a time in their order,
  // instead of the first MAX_NAMES (the window's limit); summary.txt holds
  // every line.
  bool allNames = false;
  // Optional: after the line that counts the names left out (MAX_NAMES
  // merged, allNames not set), each of them in order, as folder a lists it.
  // Given shiftedContext. summary.txt keeps the count line only.
  void (*nameLeftOut)(const char* name, void* context) = nullptr;
  // Optional: the stretches of capture's own frames (FrameBytesOf its
  // layout; a FLAC capture's block align) in the file set name, fileIndex in
  // the run's order, at which it casts no vote though it holds them, as its
  // ripper's log names them suspect: ascending by firstFrame, up to capacity
  // (SUSPECT_STRETCH_CAPACITY) of them into stretches, with positions[i]
  // what a report says of stretch i (MergedFileFormat::suspects). Returns
  // how many. Asked for each capture before the set's vote begins; they
  // are composed with its timing and a FLAC capture's gaps
  // (NoVoteSegments). Given suspectContext.
  int32_t (*suspectStretches)(const char* name, int32_t fileIndex, int32_t capture, FrameStretch* stretches,
                              int32_t* positions, int32_t capacity, void* context) = nullptr;
  void* suspectContext = nullptr;
  // The work-space text is a path as the platform takes them (on Windows
  // UTF-8, as the command line gives it), not the window's text (the ANSI
  // code page's, split with its lead bytes in mind).
  bool workspaceIsPath = false;
  // Optional: a file set merged and its result line appended: its name as
  // folder a holds it, its captures, the counts and the result line (the
  // name as the platform gives it, as lineAppended has it). Given
  // shiftedContext.
  void (*fileMerged)(const char* name, int32_t sourceCount, const MergeCounts& counts, const char* line,
                     void* context) = nullptr;
  // Optional: summary.txt is in place at path, this run's. Given
  // shiftedContext.
  void (*summaryWritten)(const char* path, void* context) = nullptr;
};

// Runs the batch over the work space that workspaceText (TEXT_WORKSPACE) lies
// in. language picks the message texts, noSourceCounts is SLOT_NO_SOURCE_COUNTS,
// continueFlag (SLOT_CONTINUE) is read atomically after each file and stops
// the run when 0. resultText is the TEXT_RESULT buffer of TEXT_CAPACITY bytes,
// emptied first, then only appended to. Merged files and summary.txt are
// written under a temporary name and moved over the final name only when
// complete; a run starts by removing the temporary files that killed runs
// left there (RemoveStaleTempFiles). Names are taken in CompareNames order;
// beyond the first MAX_NAMES, a line with their number follows the result
// lines, in summary.txt too. Before anything in the work space is touched
// the run takes its lock (its file .quorvalen.lock there), and holds it to
// its end: where another process holds it, the run reports
// MSG_WORKSPACE_BUSY and ends (BATCH_FAILED) without writing anything. The
// window ignores the status; the command line uses it, and gives options.
BatchStatus RunBatch(const char* workspaceText, int32_t language, int32_t noSourceCounts,
                     int32_t* continueFlag, char* resultText, const BatchCallbacks& callbacks,
                     const BatchOptions* options = nullptr);

// The paths of the temporary files the run writes, in buffers that stay in
// place for the life of the process: what an interrupt removes before the
// program ends. Index 0: a merged file or summary.txt, one at a time; the
// others a FLAC set's decoded captures and its merged samples, and
// summary.txt's while a run of every name writes it out, and last the work
// space's lock file while the run holds it. Empty before the first run.
// During a run, from its callbacks: the name of the file at fileIndex, as
// folder a holds it, where the current listing (MAX_NAMES names) has it;
// null elsewhere.
const char* BatchNameAt(int32_t fileIndex);

constexpr int32_t RUN_TEMP_PATH_COUNT = MAX_SOURCES + 4;
const char* RunTempPath(int32_t index = 0);
