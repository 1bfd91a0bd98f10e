// The word-by-word majority vote over one set of same-named captures.
#pragma once

#include <cstdint>

#include "engine/wav_layout.h"
#include "platform/platform.h"

constexpr int32_t MIN_SOURCES = 3;
constexpr int32_t MAX_SOURCES = 26;

// The words of each source that the merge reads and votes at a time (256 KiB
// of samples); a block also ends where a late source starts. The fuzz build
// sets a smaller block (QV_MERGE_BLOCK_WORDS, a multiple of 64), so that its
// small sets reach every edge and path of the block vote.
#ifndef QV_MERGE_BLOCK_WORDS
#define QV_MERGE_BLOCK_WORDS (1 << 17)
#endif
constexpr int32_t MERGE_BLOCK_WORDS = QV_MERGE_BLOCK_WORDS;

struct MergeCounts {
  int32_t ngCount;                      // positions where no two voting captures agreed
  int32_t poorCount;                    // positions where the best agreement was one pair
  int32_t disagreeCounts[MAX_SOURCES];  // per capture: positions it did not agree with the outcome
};

// Called after each block of words with how many of the file's words are
// done; for progress display only.
struct MergeProgress {
  void (*wordsDone)(int64_t done, int64_t total, void* context);
  void* context;
};

// What the vote decided over a stretch of words at which not every capture
// agreed with the outcome (a capture without a word there counts as
// disagreeing, as in the counts).
enum VoteKind : int32_t {
  VOTE_NG = 0,        // no two voting captures agreed; every capture is counted
  VOTE_POOR = 1,      // the best agreement was one pair
  VOTE_DISAGREE = 2,  // a larger group won, and some capture was not in it
};

struct VoteEvent {
  int64_t firstWord;     // index of the first word in the merged samples
  int64_t wordCount;     // consecutive words with the same kind and captures
  uint32_t disagreeing;  // bit k: source k was counted as disagreeing
  int32_t kind;          // VOTE_NG, VOTE_POOR or VOTE_DISAGREE
};

// Events gathered before they are handed over.
constexpr int32_t VOTE_EVENT_CAPACITY = 1024;

// Sees every word the vote decides without full agreement, exactly as the
// counts see it (also with noSourceCounts, which only stops the counting).
struct VoteObserver {
  // Given events in order of their words, 1 to VOTE_EVENT_CAPACITY at a
  // time; the table is the merge's own and is reused after the call.
  void (*events)(const VoteEvent* events, int32_t count, void* context);
  void* context;
  // May be null. Where timing found as the vote goes (TimingSource) makes
  // the vote longer or shorter: its new length, before any event after it.
  void (*totalWords)(int64_t totalWords, void* context) = nullptr;
};

// One stretch of a source's timing against the vote's words, from firstWord
// on to the next segment's firstWord: word w is taken from bytes
// 2w + shiftBytes and 2w + shiftBytes + 1 of the source's samples, or, with
// votes 0, the source casts no vote there (frames it lacks, a stretch that
// failed to decode).
struct SourceSegment {
  int64_t firstWord;
  int64_t shiftBytes;
  int32_t votes;
};

// A source's segments, ascending by firstWord; before the first one the
// source's shiftBytes of MergeOptions (or 0) applies. count 0: none.
struct SourceMap {
  const SourceSegment* segments;
  int32_t count;
};

// Sees the sample bytes as the vote reads and writes them, so that what is
// made of them (checksums) needs no second read of any file. sourceBytes and
// mergedBytes are required; the bytes are the merge's own buffers, valid
// during the call only.
struct SampleObserver {
  // The bytes [fileOffset, fileOffset + count) of source's file, right after
  // the vote read them: every byte the vote takes from a source is given once,
  // in the order read (a block read again into another buffer is not given
  // again). Where the vote does not read a source (before its shifted start,
  // after it ended, after the vote's end), nothing is given; a source's bytes
  // after its samples, which a short source votes with, are given too.
  void (*sourceBytes)(int32_t source, int64_t fileOffset, const uint8_t* bytes, int32_t count, void* context);
  // The next count bytes of the merged samples, right before they are
  // written (the pad byte of an odd data size included); a merge whose
  // output fails may have given bytes it did not write.
  void (*mergedBytes)(const uint8_t* bytes, int32_t count, void* context);
  void* context;
  // May be null. Else a source whose block the vote compared with the
  // block's reference (the first source given in the block, which holds all
  // of the block's words) and found to differ from it at few words is given
  // through this instead of sourceBytes: its count bytes from fileOffset are
  // the reference's bytes of the block, as sourceBytes gave them, except at
  // the words of entries[0, entryCount), which hold the values there (each
  // entry word << 24 | source << 16 | value, the word counted from the
  // block's start; ascending). Where every source of a block after its
  // reference is given so, the merged bytes of that block (its first
  // mergedBytes, the whole block) equal the reference's at every word that
  // none of those entries names. Saves the observer a copy of every such
  // block.
  void (*sourceLikeReference)(int32_t source, int64_t fileOffset, int32_t count, const uint64_t* entries,
                              int32_t entryCount, void* context) = nullptr;
  // May be null. Where every source of a block after its reference was
  // given through sourceLikeReference, this gives, before the block's first
  // mergedBytes, the words [0, count) at which the vote changed the
  // reference's bytes as given, in ascending order: each word (from the
  // block's start) << 24 | the outcome there. The block's merged bytes are
  // the reference's with those changes. Saves the observer a copy of them.
  void (*outcomeChanges)(const uint64_t* changes, int32_t count, void* context) = nullptr;
  // May be null, and may return null. Else, asked right before the
  // sourceBytes of a block's reference (the first source given in the
  // block, which holds all of its words), it gives a buffer of
  // 2 * MERGE_BLOCK_WORDS bytes, 64-byte aligned, into which the merge
  // copies the bytes that sourceBytes gives, with stores that bypass the
  // cache and while it compares the next source with them; they are there
  // by its next call of the observer (or its return). Saves the observer
  // the copy's time where the merge goes through the bytes anyway.
  uint8_t* (*referenceCopy)(void* context) = nullptr;
  // May be null. Where timing found as the vote goes (TimingSource) makes
  // the vote longer or shorter: the merged file's sample bytes now
  // (MergedSampleBytes), before any merged bytes after it.
  void (*mergedLength)(int64_t mergedBytes, void* context) = nullptr;
  // May be null. Else every word at which the sources that vote do not all
  // hold the same value is voted on its own (no run of them is decided at
  // once, which changes no outcome and no count) and given here: its index
  // in the merged samples, values[k] source k's word where bit k of voting
  // is set (a source that ends between the word's bytes gives its first
  // byte - 256), and the value written. In the order of the words.
  void (*disagreement)(int64_t word, const int32_t* values, uint32_t voting, int32_t outcome,
                       void* context) = nullptr;
};

// A reader's request that bytes of a source be read ahead before it reads
// them: through(source, fileEnd) asks for everything of the source up to
// file offset fileEnd that has not been asked for yet.
struct ReadAheadRequest {
  void (*through)(int32_t source, int64_t fileEnd, void* context);
  void* context;
};

// Timing found as the vote goes (the shift maps), asked for before each
// block: advance brings the merge's sourceMaps up to date for every word
// before throughWord (more may be known), reading what it needs of the
// sources, asked for first through readAhead (the merge's own read-ahead,
// so that every byte is asked for once, in order). It may move the
// sources' read positions: the merge puts them back. Returns true when
// sourceMaps changed. Called with throughWord at the vote's length last.
struct TimingSource {
  bool (*advance)(int64_t throughWord, const ReadAheadRequest& readAhead, void* context);
  void* context;
};

// What a merge can do besides voting; every field may be null.
struct MergeOptions {
  const MergeProgress* progress = nullptr;
  const VoteObserver* observer = nullptr;
  // Per source, where its samples stand against the vote's words, in bytes:
  // word w is taken from bytes 2w + shift and 2w + shift + 1 of the source's
  // samples. Where those lie before its first sample, the source casts no
  // vote, as after its end. Null: every shift is 0.
  const int64_t* shiftBytes = nullptr;
  // How much the system may read ahead of the vote, all sources together:
  // each source is asked for in runs of its share (at most 16 MiB), the next
  // run once the reads are half way into the one before, so that a disk reads
  // each capture in long runs rather than moving its head once a block.
  // 0: nothing is asked for.
  int64_t readAheadBytes = 0;
  // Bytes from the start of every source that the caller has already asked
  // the system to read ahead (PlatformPrefetch), header included.
  int64_t advisedBytes = 0;
  // Per source, where its timing changes part way (null: nowhere). A source
  // that ran out of samples votes again where a segment places it within
  // them. With maps, words at which no source votes but that lie inside the
  // vote (every source is in a gap there, or past its end) are written as
  // fillWord and counted as no agreement of any capture; without, the vote
  // ends at the first word no source has a byte of.
  const SourceMap* sourceMaps = nullptr;
  // The 16-bit word of digital silence of the format: 0x8080 for 8-bit
  // samples (unsigned), else 0.
  uint16_t fillWord = 0;
  const SampleObserver* samples = nullptr;
  // Timing found as the vote goes; null: sourceMaps are known whole.
  const TimingSource* timing = nullptr;
  // May be null. Else set, once the header is written, to the offset in
  // output at which the merged samples begin.
  int64_t* samplesAt = nullptr;
};

// The run of each of sourceCount sources that a merge with readAheadBytes
// asks the system for at a time: an even share, in whole 4 KiB pages, of at
// most 16 MiB (longer runs save no head moves worth having).
int64_t MergeRunBytes(int64_t readAheadBytes, int32_t sourceCount);

// Asks the system to read file ahead in runs of runBytes from *advisedTo on,
// one after the other, up to end (no further than fileEnd), and moves
// *advisedTo past them. Nothing with runBytes 0.
void AskRunsThrough(PlatformFile* file, int64_t* advisedTo, int64_t end, int64_t fileEnd, int64_t runBytes);

// The read-ahead of a batch run unless told otherwise, in MiB (2^20 bytes),
// and the range a user may choose.
constexpr int32_t MERGE_DEFAULT_MEMORY_MB = 64;
constexpr int32_t MERGE_MIN_MEMORY_MB = 16;
constexpr int32_t MERGE_MAX_MEMORY_MB = 2048;

// The words the vote goes through: source 0's declared words (SampleWords),
// but never past the last word that some source holds (its heldBytes, less
// its shift: a source read from s bytes into its samples holds s bytes
// fewer, one starting s bytes early s more). Source 0's shift does not
// change its length: a late source 0 holds the recording's end no longer,
// the others vote it; an early one holds more than the recording past its
// end, which is not voted. The vote also ends at the first word at which
// no source has a byte of its file (between a source that ended and a late
// one). shiftBytes as in MergeOptions.
int64_t VoteWords(const WavLayout* layouts, int32_t sourceCount, const int64_t* shiftBytes);

// The same with timing maps (either may be null): where a source holds
// samples is then decided by the segment it ends in, and the vote does not
// end at a stretch that no source holds (it is filled instead). Source 0's
// length grows by the frames it lacks part way and shrinks by those it
// repeats (the change from its shift at the start to the one it ends with).
int64_t VoteWords(const WavLayout* layouts, int32_t sourceCount, const int64_t* shiftBytes,
                  const SourceMap* sourceMaps);
// maps, or null where no source has a segment: the vote is then as without
// timing maps.
const SourceMap* SourceMapsInUse(const SourceMap* maps, int32_t sourceCount);

// The sample bytes of a merged file whose vote goes through voteWords words
// (VoteWords) with source 0's layout a: source 0's declared size where the
// vote covers it (an odd one without its pad byte), else twice voteWords.
int64_t MergedSampleBytes(const WavLayout& a, int64_t voteWords);

// Merges sources[0 .. sourceCount) (3 to 26 streams open for reading, in
// letter order) into output (open for writing, empty): the header of source
// 0, then at every word of VoteWords the value most voting sources agree on,
// then the chunks that follow source 0's data chunk. Where other than the
// sample bytes source 0 declares are written (fewer, or more with a shift), the header's data size and RIFF size
// (or its ds64 sizes) say what the merged file holds. layouts[k]
// is FindSamples of source k; read positions may be anywhere. A source votes
// at a word while any byte of that word is left in it. With noSourceCounts
// non-zero the per-capture counters stay 0. Opens and closes nothing and
// never allocates; write failures show through PlatformWriteFailed /
// PlatformClose on output. Not reentrant: it works in the engine's fixed
// buffers.
MergeCounts MergeFileSet(PlatformFile* const* sources, const WavLayout* layouts, int32_t sourceCount,
                         PlatformFile* output, int32_t noSourceCounts, const MergeOptions& options);

// The same, walking every source's header first (FindSamples).
MergeCounts MergeFileSet(PlatformFile* const* sources, int32_t sourceCount, PlatformFile* output,
                         int32_t noSourceCounts, const MergeOptions& options);
