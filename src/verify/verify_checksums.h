// The checksums a ripper prints per track, computed while the samples stream
// past: the copy CRC, the copy CRC without zero words, and the AccurateRip
// v1 and v2 track checksums. One stream per capture and one for the merged
// samples; each takes its bytes in pieces of any size, so the merge can feed
// the blocks it reads and writes, and nothing is read twice.
//
// Definitions, over the sample bytes only (no header):
// - CRC-32: zlib's crc32 (reflected polynomial 0xEDB88320, register set to
//   0xFFFFFFFF at the start and inverted at the end) over every byte, as
//   rippers print it ("Copy CRC", "CRC32") and ffmpeg's crc32 hash gives.
// - CRC-32 without zero words: the same over the bytes that remain when every
//   16-bit word (bytes 2k, 2k + 1) that is 0 is left out, each word on its own:
//   a stereo frame with one silent channel keeps the other channel's word.
//   This is what rippers print as "CRC without null samples" or "W/O NULL".
//   A last lone byte (an odd byte count) counts as a word of its own: left
//   out when it is 0.
// - AccurateRip: the bytes as frames, 32-bit little-endian words w_i (left
//   sample in the low half), i from 1. Over the counted frames,
//   v1 = sum of i * w_i mod 2^32, and v2 = sum of lo32(i * w_i) + hi32(i * w_i)
//   mod 2^32 with i * w_i a 64-bit product (the multiplier is i mod 2^32,
//   which matters only past 16 GiB of samples). Every frame from 1 to N
//   counts (N: the frame count given at the start), except on the first
//   track of a disc, where frames 1 to 2,939 do not (counting starts at
//   i = 2,940, five sectors of 588 frames less one, which leaves room for the
//   drives' read offsets), and on the last track, where only frames up to
//   N - 2,940 count; a disc's only track is first and last. When that leaves
//   no frame (N < 5,880 on a first or last track, or N = 0), both sums are 0.
//   Real CD tracks are at least 4 s (176,400 frames) long, so this happens
//   only with cut or made-up files. (whipper's accuraterip-checksum agrees,
//   except on a last track of fewer than 2,940 frames, where its bound
//   wraps below 0 and it counts every frame.) Frames fed past N never count, and a
//   partial frame at the end (a byte count that is not a multiple of 4) is
//   not a frame: it is in the two CRCs only.
// - N not known at the start (FRAMES_AT_FINISH): N is the number of whole
//   frames fed when the stream is finished, with the same rules. The stream
//   then keeps its last 2,940 frames, which a last track leaves out.
#pragma once

#include <cstdint>

// Where a file stands on its disc, for the AccurateRip bounds; TRACK_NOT_CD
// for a format other than CD audio, which gets the two CRCs only.
enum TrackPosition : int32_t {
  TRACK_MIDDLE = 0,
  TRACK_FIRST = 1,
  TRACK_LAST = 2,
  TRACK_ONLY = 3,  // first and last: a one-track disc
  TRACK_NOT_CD = 4,
};

// Frames of one CD sector, and the first frame a disc's first track counts
// (frames before it, and as many at the end of the last track, are left out).
constexpr int64_t CD_SECTOR_FRAMES = 588;
constexpr int64_t AR_FIRST_COUNTED_FRAME = 5 * CD_SECTOR_FRAMES;  // 2,940
constexpr int64_t AR_LAST_TRACK_LEFT_OUT_FRAMES = 5 * CD_SECTOR_FRAMES;

// For StartChecksums: N is the frames fed by the time the stream is finished.
constexpr int64_t FRAMES_AT_FINISH = -1;

// One stream's state: plain values, fixed size, nothing to free. Start it
// with StartChecksums before the first piece.
struct ChecksumStream {
  uint32_t crc;            // zlib crc32 of the whole 4-byte groups taken so far
  uint32_t crcDifference;  // crc XOR the CRC without zero words of the same bytes
  uint32_t arLow;          // sum of lo32(i * w_i) over the counted frames so far
  uint32_t arHigh;         // sum of hi32(i * w_i)
  int64_t frames;          // whole 4-byte groups taken so far
  int64_t firstCounted;    // AccurateRip counts frames firstCounted .. lastCounted
  int64_t lastCounted;     // (from 1; none when lastCounted < firstCounted)
  int64_t bytes;           // every byte fed
  int32_t pendingCount;    // bytes of an unfinished group, 0 to 3
  uint8_t pending[4];
  bool accurateRip;
  bool lastAtFinish;       // a last track whose N is the frames fed at the finish
  // With lastAtFinish: frame i (from 1) at lastFrames[(i - 1) % 2,940], for
  // the last 2,940 frames fed.
  uint32_t lastFrames[AR_LAST_TRACK_LEFT_OUT_FRAMES];
};

struct CopyChecksums {
  uint32_t crc32;
  uint32_t crc32NoZero;    // without zero 16-bit words
  uint32_t accurateRipV1;  // 0 when !hasAccurateRip
  uint32_t accurateRipV2;
  bool hasAccurateRip;     // the stream was started with a CD track position
  int64_t bytes;           // sample bytes fed
  int64_t frames;          // whole 4-byte frames among them
};

// True for CD audio, the format that gets AccurateRip checksums: 2 channels,
// 44,100 frames per second, 4 bytes per frame (16-bit samples).
bool IsCdAudio(int32_t channels, int32_t sampleRate, int32_t blockAlign);

// Starts stream for a file of totalFrames 4-byte frames (its sample bytes / 4,
// rounded down), or FRAMES_AT_FINISH, at position on its disc. Allocates
// nothing.
void StartChecksums(ChecksumStream* stream, int64_t totalFrames, TrackPosition position);

// Takes the next count bytes of the stream's samples. Pieces may have any
// size (0 included) and may end inside a word or a frame; the results depend
// only on the bytes, not on how they were cut. Reads only bytes[0 .. count),
// keeps at most three of them, allocates nothing (a 16 KiB buffer on the
// stack). One stream runs on one core at most at the speed of CopyCrc32
// (several GB/s where it folds); streams share nothing, so each may be fed
// on a thread of its own.
void FeedChecksums(ChecksumStream* stream, const uint8_t* bytes, int64_t count);

// Sharing the work of streams that hold the same bytes but at a few words
// (captures of one block that agree with its outcome nearly everywhere):
// the sums of the bytes are made once, from a zero state, and each stream
// takes them, carried on from its own state, with what its few different
// words change. The CRCs are linear over GF(2) and AccurateRip's sums are
// sums, so a stream's piece costs its changes, not its bytes.
//
// The bytes of a base: at most CHECKSUM_BASE_MOST_BYTES, a multiple of 4.
constexpr int32_t CHECKSUM_BASE_MOST_BYTES = 1 << 18;
constexpr int32_t CHECKSUM_BASE_CHUNK_WORDS = 64;  // zero words counted per chunk

// A change as the merge gives it: a word's index in bits 24 to 47, its value
// in bits 0 to 15 (other bits may hold other values).
inline int32_t ChangeWord(uint64_t change) { return static_cast<int32_t>((change >> 24) & 0xFFFFFF); }
inline uint16_t ChangeValue(uint64_t change) { return static_cast<uint16_t>(change & 0xFFFF); }

// Where a stream stands, as far as a base is concerned: it has taken frames
// whole frames and counts frames firstCounted .. lastCounted (accurateRip:
// at all).
struct ChecksumStanding {
  int64_t frames;
  int64_t firstCounted;
  int64_t lastCounted;
  bool accurateRip;
  bool operator==(const ChecksumStanding&) const = default;
};

ChecksumStanding StandingOf(const ChecksumStream& stream);

struct ChecksumBase {
  ChecksumStanding standing;  // whom the sums are for
  int32_t count;       // bytes
  uint32_t crc;        // CopyCrc32(0, bytes)
  uint32_t crcNoZero;  // that of the words that are not 0
  int32_t keptBytes;   // their bytes
  uint32_t arLow;      // the stream's sums over the bytes, from 0
  uint32_t arHigh;
  // Zero words before each chunk of CHECKSUM_BASE_CHUNK_WORDS words.
  uint16_t zerosBefore[CHECKSUM_BASE_MOST_BYTES / (2 * CHECKSUM_BASE_CHUNK_WORDS) + 1];
};

// True when stream can take count bytes from a base: it has no unfinished
// group and count fits a base. (A last track whose N is not known yet keeps
// its last frames from the base's bytes and the changes.)
bool CanTakeFromBase(const ChecksumStream& stream, int64_t count);

// Makes base of bytes[0 .. count) (a multiple of 4, at most
// CHECKSUM_BASE_MOST_BYTES) for streams at standing: StandingOf a stream
// that can take them, or where such a stream will stand once it has taken
// what comes before them (the base may be made ahead of it, on another
// thread). Costs what feeding them does.
void MakeChecksumBase(ChecksumBase* base, const ChecksumStanding& standing, const uint8_t* bytes, int32_t count);

// Feeds stream the base's bytes (bytes[0 .. base.count), those it was made
// of) but at changes[0, changeCount) (ChangeWord counted from word
// firstWord of the bytes, ChangeValue), in ascending order of the word;
// those outside the bytes do not count. As FeedChecksums(stream, those bytes) would, and true, when
// the base is for a stream standing where this one does and no change turns
// a word to or from 0; otherwise false, and the stream is left as it was.
bool FeedFromBase(ChecksumStream* stream, const ChecksumBase& base, const uint8_t* bytes, const uint64_t* changes,
                  int32_t changeCount, int32_t firstWord);

// The checksums of everything fed; the stream is left as it is (more may
// still be fed, and finished again).
CopyChecksums FinishChecksums(const ChecksumStream& stream);
