#include "verify/verify_checksums.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "verify/copy_crc.h"

namespace {

// The CRC without zero words is kept as its difference from the CRC. Over
// bytes without a zero word both CRC registers take the same bytes, so their
// difference only moves on by the length, a fixed linear map for a chunk of
// CHUNK_BYTES (four table look-ups). So the stream is scanned in spans of
// SPAN_CHUNKS chunks: the CRC takes each run of chunks without a zero word in
// one call (CopyCrc32, folded), and only a chunk that holds a zero word goes
// through it a second time, for the words it keeps. Small chunks hold a zero word less
// often (music has one in a few thousand words, quiet passages far more).
constexpr int32_t CHUNK_BYTES = 256;
constexpr int32_t SPAN_CHUNKS = 64;  // one bit each in a 64-bit mask
constexpr int32_t SPAN_BYTES = SPAN_CHUNKS * CHUNK_BYTES;
static_assert(CHUNK_BYTES % 16 == 0);

constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320u;  // reflected, as zlib's

// A CRC register after bitCount zero bits, as the reflected CRC moves it on.
constexpr uint32_t AfterZeroBits(uint32_t reg, int64_t bitCount) {
  for (int64_t k = 0; k < bitCount; ++k) reg = (reg & 1u) ? (reg >> 1) ^ CRC_POLYNOMIAL : reg >> 1;
  return reg;
}

// The move over CHUNK_BYTES zero bytes as four byte tables: the map is
// linear, so a register's image is the XOR of its bytes' images.
struct ChunkMove {
  uint32_t byteImage[4][256];
};

constexpr ChunkMove MakeChunkMove() {
  uint32_t bitImage[32] = {};
  for (int32_t bit = 0; bit < 32; ++bit) bitImage[bit] = AfterZeroBits(1u << bit, 8 * int64_t{CHUNK_BYTES});
  ChunkMove move{};
  for (int32_t k = 0; k < 4; ++k) {
    for (int32_t value = 0; value < 256; ++value) {
      uint32_t image = 0;
      for (int32_t bit = 0; bit < 8; ++bit) {
        if ((value >> bit) & 1) image ^= bitImage[8 * k + bit];
      }
      move.byteImage[k][value] = image;
    }
  }
  return move;
}

constexpr ChunkMove CHUNK_MOVE = MakeChunkMove();

uint32_t MoveOverChunk(uint32_t reg) {
  return CHUNK_MOVE.byteImage[0][reg & 0xFFu] ^ CHUNK_MOVE.byteImage[1][(reg >> 8) & 0xFFu] ^
         CHUNK_MOVE.byteImage[2][(reg >> 16) & 0xFFu] ^ CHUNK_MOVE.byteImage[3][reg >> 24];
}

uint32_t Crc(uint32_t crc, const uint8_t* bytes, int32_t count) { return CopyCrc32(crc, bytes, count); }

uint32_t LoadFrame(const uint8_t* bytes) {
  return bytes[0] | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// True when a 16-bit word (bytes 2k, 2k + 1) of bytes[0 .. count) is 0;
// count is a multiple of 16.
bool HasZeroWord(const uint8_t* bytes, int32_t count) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i marks = zero;
  for (int32_t at = 0; at < count; at += 16) {
    marks = _mm_or_si128(marks, _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)), zero));
  }
  return _mm_movemask_epi8(marks) != 0;
#else
  // Four words at a time: a lane that is 0 borrows when 1 is taken from it,
  // which sets its top bit where the word's own top bit was clear (a borrow
  // passed on from a zero lane can only mark lanes above it, so the answer
  // stays exact). Byte order does not matter here.
  constexpr uint64_t ONES = 0x0001000100010001u;
  constexpr uint64_t TOPS = 0x8000800080008000u;
  uint64_t marks = 0;
  for (int32_t at = 0; at < count; at += 8) {
    uint64_t x;
    std::memcpy(&x, bytes + at, 8);
    marks |= (x - ONES) & ~x & TOPS;
  }
  return marks != 0;
#endif
}

// Copies the words of bytes[0 .. count) that are not 0 to kept (count even);
// gives the bytes kept.
int32_t KeepNonZeroWordsPlain(const uint8_t* bytes, int32_t count, uint8_t* kept) {
  int32_t keptCount = 0;
  for (int32_t at = 0; at + 2 <= count; at += 2) {
    kept[keptCount] = bytes[at];
    kept[keptCount + 1] = bytes[at + 1];
    keptCount += (bytes[at] | bytes[at + 1]) != 0 ? 2 : 0;
  }
  return keptCount;
}

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
// For each set of the eight words of 16 bytes that are kept (bit i: word i),
// the byte shuffle that packs them to the front.
struct PackTable {
  uint8_t shuffle[256][16];
};

constexpr PackTable MakePackTable() {
  PackTable table{};
  for (int32_t kept = 0; kept < 256; ++kept) {
    int32_t to = 0;
    for (int32_t word = 0; word < 8; ++word) {
      if (((kept >> word) & 1) == 0) continue;
      table.shuffle[kept][to++] = static_cast<uint8_t>(2 * word);
      table.shuffle[kept][to++] = static_cast<uint8_t>(2 * word + 1);
    }
    while (to < 16) table.shuffle[kept][to++] = 0x80;
  }
  return table;
}

alignas(16) constexpr PackTable PACK_TABLE = MakePackTable();

// Eight words at a time: a byte shuffle packs those that are not 0.
// Each store writes 16 bytes at most as far as the bytes taken so far.
__attribute__((target("ssse3,popcnt"))) int32_t KeepNonZeroWordsSsse3(const uint8_t* bytes, int32_t count,
                                                                        uint8_t* kept) {
  const __m128i zero = _mm_setzero_si128();
  int32_t keptCount = 0;
  int32_t at = 0;
  for (; at + 16 <= count; at += 16) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    // A byte a word, all ones where it is 0, and a mask bit each.
    const __m128i isZero = _mm_cmpeq_epi16(words, zero);
    const auto zeroWords = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(isZero, zero)));
    const uint32_t keep = ~zeroWords & 0xFFu;  // no branch: whether a word is 0 is not predictable
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(PACK_TABLE.shuffle[keep]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(kept + keptCount), _mm_shuffle_epi8(words, order));
    keptCount += 2 * std::popcount(keep);
  }
  return keptCount + KeepNonZeroWordsPlain(bytes + at, count - at, kept + keptCount);
}
#endif

using KeepFunction = int32_t (*)(const uint8_t*, int32_t, uint8_t*);

KeepFunction ChooseKeep() {
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();  // this runs among the static constructors
  if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt")) return KeepNonZeroWordsSsse3;
#endif
  return KeepNonZeroWordsPlain;
}

const KeepFunction KeepNonZeroWords = ChooseKeep();

// Adds frames firstIndex .. firstIndex + count - 1 (from bytes) to the sums.
void SumFrames(const uint8_t* bytes, int64_t firstIndex, int32_t count, uint32_t* low, uint32_t* high) {
  const uint32_t multiplier = static_cast<uint32_t>(firstIndex);
  uint32_t lowSum = 0;
  uint32_t highSum = 0;
  int32_t k = 0;
#if defined(__SSE2__)
  // Four frames at a time: the even frames' products in one register of two
  // 64-bit lanes, the odd ones' in another. A lane's 64-bit sum of products
  // has the sum of their low halves in its low half; the high halves are
  // summed apart. Multipliers count on in 64-bit lanes, of which the multiply
  // takes the low 32 bits: i mod 2^32, as below.
  __m128i evenIndex = _mm_set_epi64x(int64_t{multiplier} + 2, multiplier);
  __m128i oddIndex = _mm_set_epi64x(int64_t{multiplier} + 3, int64_t{multiplier} + 1);
  const __m128i step = _mm_set1_epi64x(4);
  __m128i lows = _mm_setzero_si128();
  __m128i highs = _mm_setzero_si128();
  for (; k + 4 <= count; k += 4) {
    const __m128i frames = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * k));
    const __m128i even = _mm_mul_epu32(frames, evenIndex);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(frames, 32), oddIndex);
    lows = _mm_add_epi64(lows, _mm_add_epi64(even, odd));
    highs = _mm_add_epi64(highs, _mm_add_epi64(_mm_srli_epi64(even, 32), _mm_srli_epi64(odd, 32)));
    evenIndex = _mm_add_epi64(evenIndex, step);
    oddIndex = _mm_add_epi64(oddIndex, step);
  }
  alignas(16) uint64_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), lows);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 2), highs);
  lowSum = static_cast<uint32_t>(lanes[0] + lanes[1]);
  highSum = static_cast<uint32_t>(lanes[2] + lanes[3]);
#endif
  for (; k < count; ++k) {
    const uint64_t product = uint64_t{multiplier + static_cast<uint32_t>(k)} * LoadFrame(bytes + 4 * k);
    lowSum += static_cast<uint32_t>(product);
    highSum += static_cast<uint32_t>(product >> 32);
  }
  *low += lowSum;
  *high += highSum;
}

// Adds the counted frames of the groups bytes[0 .. count) to the sums; the
// first of them is frame stream->frames + 1.
void SumCountedFrames(ChecksumStream* stream, const uint8_t* bytes, int32_t count) {
  const int64_t first = stream->frames + 1;
  const int64_t last = stream->frames + count / 4;
  const int64_t from = first > stream->firstCounted ? first : stream->firstCounted;
  const int64_t to = last < stream->lastCounted ? last : stream->lastCounted;
  if (from > to) return;
  SumFrames(bytes + 4 * (from - first), from, static_cast<int32_t>(to - from + 1), &stream->arLow,
            &stream->arHigh);
}

// Takes one span of whole groups: count is a multiple of 4, at most SPAN_BYTES.
void TakeSpan(ChecksumStream* stream, const uint8_t* bytes, int32_t count) {
  const int32_t chunks = (count + CHUNK_BYTES - 1) / CHUNK_BYTES;
  // Chunks that need the second pass: those with a zero word, and a last
  // chunk shorter than CHUNK_BYTES, which the table does not move over.
  uint64_t slow = 0;
  for (int32_t c = 0; c < chunks; ++c) {
    const int32_t at = c * CHUNK_BYTES;
    const int32_t n = count - at < CHUNK_BYTES ? count - at : CHUNK_BYTES;
    if (n != CHUNK_BYTES || HasZeroWord(bytes + at, CHUNK_BYTES)) slow |= uint64_t{1} << c;
  }
  // Runs of chunks of one kind, each run through the CRC at once.
  for (int32_t c = 0; c < chunks;) {
    const bool slowRun = (slow >> c) & 1u;
    int32_t run = 1;
    while (c + run < chunks && (((slow >> (c + run)) & 1u) != 0) == slowRun) ++run;
    const uint8_t* runBytes = bytes + c * CHUNK_BYTES;
    const int32_t runEnd = (c + run) * CHUNK_BYTES < count ? (c + run) * CHUNK_BYTES : count;
    const int32_t n = runEnd - c * CHUNK_BYTES;
    const uint32_t before = stream->crc;
    stream->crc = Crc(before, runBytes, n);
    if (slowRun) {
      uint8_t kept[SPAN_BYTES];
      const int32_t keptCount = KeepNonZeroWords(runBytes, n, kept);
      stream->crcDifference = stream->crc ^ Crc(before ^ stream->crcDifference, kept, keptCount);
    } else if (stream->crcDifference != 0) {
      for (int32_t k = 0; k < run; ++k) stream->crcDifference = MoveOverChunk(stream->crcDifference);
    }
    c += run;
  }
  if (stream->accurateRip) SumCountedFrames(stream, bytes, count);
  stream->frames += count / 4;
}

// Keeps the last frames of the groups bytes[0 .. count), the first of them
// frame stream->frames + 1, for a last track whose N comes at the finish.
void KeepLastFrames(ChecksumStream* stream, const uint8_t* bytes, int64_t count) {
  constexpr int64_t KEPT = AR_LAST_TRACK_LEFT_OUT_FRAMES;
  const int64_t frames = count / 4;
  const int64_t from = frames > KEPT ? frames - KEPT : 0;
  for (int64_t f = from; f < frames; ++f) {
    stream->lastFrames[(stream->frames + f) % KEPT] = LoadFrame(bytes + 4 * f);
  }
}

// Takes whole groups: count is a multiple of 4.
void TakeGroups(ChecksumStream* stream, const uint8_t* bytes, int64_t count) {
  if (stream->lastAtFinish) KeepLastFrames(stream, bytes, count);
  while (count > 0) {
    const int32_t n = count < SPAN_BYTES ? static_cast<int32_t>(count) : SPAN_BYTES;
    TakeSpan(stream, bytes, n);
    bytes += n;
    count -= n;
  }
}

}  // namespace

bool IsCdAudio(int32_t channels, int32_t sampleRate, int32_t blockAlign) {
  return channels == 2 && sampleRate == 44100 && blockAlign == 4;
}

void StartChecksums(ChecksumStream* stream, int64_t totalFrames, TrackPosition position) {
  *stream = ChecksumStream{};
  stream->accurateRip = position != TRACK_NOT_CD;
  const bool first = position == TRACK_FIRST || position == TRACK_ONLY;
  const bool last = position == TRACK_LAST || position == TRACK_ONLY;
  stream->firstCounted = first ? AR_FIRST_COUNTED_FRAME : 1;
  if (totalFrames == FRAMES_AT_FINISH) {
    // Every frame counts while it is fed; a last track's end comes off at the finish.
    stream->lastCounted = INT64_MAX;
    stream->lastAtFinish = stream->accurateRip && last;
    return;
  }
  stream->lastCounted = last ? totalFrames - AR_LAST_TRACK_LEFT_OUT_FRAMES : totalFrames;
}

void FeedChecksums(ChecksumStream* stream, const uint8_t* bytes, int64_t count) {
  if (count <= 0) return;
  stream->bytes += count;
  if (stream->pendingCount > 0) {
    const int32_t missing = 4 - stream->pendingCount;
    const int32_t taken = count < missing ? static_cast<int32_t>(count) : missing;
    std::memcpy(stream->pending + stream->pendingCount, bytes, taken);
    stream->pendingCount += taken;
    bytes += taken;
    count -= taken;
    if (stream->pendingCount < 4) return;
    TakeGroups(stream, stream->pending, 4);
    stream->pendingCount = 0;
  }
  const int64_t whole = count - count % 4;
  TakeGroups(stream, bytes, whole);
  stream->pendingCount = static_cast<int32_t>(count - whole);
  std::memcpy(stream->pending, bytes + whole, stream->pendingCount);
}

bool CanTakeFromBase(const ChecksumStream& stream, int64_t count) {
  return stream.pendingCount == 0 && count >= 0 && count % 4 == 0 && count <= CHECKSUM_BASE_MOST_BYTES;
}

ChecksumStanding StandingOf(const ChecksumStream& stream) {
  return ChecksumStanding{stream.frames, stream.firstCounted, stream.lastCounted, stream.accurateRip};
}

void MakeChecksumBase(ChecksumBase* base, const ChecksumStanding& standing, const uint8_t* bytes, int32_t count) {
  ChecksumStream fromZero{};
  fromZero.accurateRip = standing.accurateRip;
  fromZero.frames = standing.frames;
  fromZero.firstCounted = standing.firstCounted;
  fromZero.lastCounted = standing.lastCounted;
  TakeGroups(&fromZero, bytes, count);
  base->standing = standing;
  base->count = count;
  base->crc = fromZero.crc;
  base->crcNoZero = fromZero.crc ^ fromZero.crcDifference;
  base->arLow = fromZero.arLow;
  base->arHigh = fromZero.arHigh;
  constexpr int32_t CHUNK = 2 * CHECKSUM_BASE_CHUNK_WORDS;
  int32_t zeros = 0;
  int32_t chunk = 0;
  for (int32_t at = 0; at < count; at += CHUNK, ++chunk) {
    base->zerosBefore[chunk] = static_cast<uint16_t>(zeros);
    const int32_t n = count - at < CHUNK ? count - at : CHUNK;
    if (n == CHUNK && !HasZeroWord(bytes + at, CHUNK)) continue;
    for (int32_t w = 0; w < n; w += 2) zeros += (bytes[at + w] | bytes[at + w + 1]) == 0 ? 1 : 0;
  }
  base->zerosBefore[chunk] = static_cast<uint16_t>(zeros);
  base->keptBytes = count - 2 * zeros;
}

namespace {

// Keeps the last frames of the groups bytes[0 .. count) but at changes (as
// FeedFromBase takes them), for a last track whose N comes at the finish.
void KeepLastChangedFrames(ChecksumStream* stream, const uint8_t* bytes, int32_t count, const uint64_t* changes,
                           int32_t changeCount, int32_t firstWord) {
  KeepLastFrames(stream, bytes, count);
  const int32_t frames = count / 4;
  const int32_t keptFrom = frames > AR_LAST_TRACK_LEFT_OUT_FRAMES ? frames - AR_LAST_TRACK_LEFT_OUT_FRAMES : 0;
  // The changes in ascending order: the kept frames' are the last ones.
  for (int32_t c = changeCount - 1; c >= 0; --c) {
    const int32_t w = ChangeWord(changes[c]) - firstWord;
    if (w >= 2 * frames) continue;
    if (w < 2 * keptFrom) break;
    uint32_t& kept = stream->lastFrames[(stream->frames + w / 2) % AR_LAST_TRACK_LEFT_OUT_FRAMES];
    const int32_t half = 16 * (w % 2);
    kept = (kept & ~(0xFFFFu << half)) | uint32_t{ChangeValue(changes[c])} << half;
  }
}

// Zero words of the base's bytes before word w.
int32_t ZerosBefore(const ChecksumBase& base, const uint8_t* bytes, int32_t w) {
  if (base.keptBytes == base.count) return 0;
  const int32_t chunk = w / CHECKSUM_BASE_CHUNK_WORDS;
  int32_t zeros = base.zerosBefore[chunk];
  for (int32_t k = chunk * CHECKSUM_BASE_CHUNK_WORDS; k < w; ++k) zeros += (bytes[2 * k] | bytes[2 * k + 1]) == 0 ? 1 : 0;
  return zeros;
}

}  // namespace

bool FeedFromBase(ChecksumStream* stream, const ChecksumBase& base, const uint8_t* bytes, const uint64_t* changes,
                  int32_t changeCount, int32_t firstWord) {
  const ChecksumStanding& standing = base.standing;
  if (!CanTakeFromBase(*stream, base.count) || !(StandingOf(*stream) == standing)) return false;
  const int32_t words = base.count / 2;
  uint32_t crcChange = 0;
  uint32_t noZeroChange = 0;
  uint32_t low = base.arLow;
  uint32_t high = base.arHigh;
  int32_t c = 0;
  while (c < changeCount && ChangeWord(changes[c]) < firstWord) ++c;
  // Frame by frame: the changes to its one or two words, then its sums.
  while (c < changeCount) {
    const int32_t frame = (ChangeWord(changes[c]) - firstWord) / 2;
    if (2 * frame >= words) break;
    const uint32_t was = LoadFrame(bytes + 4 * frame);
    uint32_t now = was;
    for (; c < changeCount; ++c) {
      const int32_t w = ChangeWord(changes[c]) - firstWord;
      if (w / 2 != frame || w >= words) break;
      const int32_t half = 16 * (w % 2);
      const auto old = static_cast<uint16_t>(was >> half);
      const uint16_t value = ChangeValue(changes[c]);
      if ((old == 0) != (value == 0)) return false;
      const auto difference = static_cast<uint16_t>(old ^ value);
      crcChange ^= CopyCrc32WordChange(difference, base.count - 2 * w - 2);
      if (old != 0) {
        const int32_t keptAt = 2 * (w - ZerosBefore(base, bytes, w));
        noZeroChange ^= CopyCrc32WordChange(difference, base.keptBytes - keptAt - 2);
      }
      now = (now & ~(0xFFFFu << half)) | uint32_t{value} << half;
    }
    const int64_t i = standing.frames + 1 + frame;
    if (standing.accurateRip && i >= standing.firstCounted && i <= standing.lastCounted && now != was) {
      const uint64_t multiplier = static_cast<uint32_t>(i);
      const uint64_t before = multiplier * was;
      const uint64_t after = multiplier * now;
      low += static_cast<uint32_t>(after) - static_cast<uint32_t>(before);
      high += static_cast<uint32_t>(after >> 32) - static_cast<uint32_t>(before >> 32);
    }
  }
  if (stream->lastAtFinish) KeepLastChangedFrames(stream, bytes, base.count, changes, changeCount, firstWord);
  const uint32_t noZero = stream->crc ^ stream->crcDifference;
  const uint32_t crc = CopyCrc32Shift(stream->crc, base.count) ^ base.crc ^ crcChange;
  const uint32_t crcNoZero = CopyCrc32Shift(noZero, base.keptBytes) ^ base.crcNoZero ^ noZeroChange;
  stream->crc = crc;
  stream->crcDifference = crc ^ crcNoZero;
  stream->arLow += low;
  stream->arHigh += high;
  stream->frames += base.count / 4;
  stream->bytes += base.count;
  return true;
}

CopyChecksums FinishChecksums(const ChecksumStream& stream) {
  // The unfinished group: a word and maybe a lone byte, or a lone byte.
  const int32_t tail = stream.pendingCount;
  uint8_t kept[4];
  int32_t keptCount = 0;
  for (int32_t at = 0; at < tail; at += 2) {
    const int32_t wordBytes = at + 1 < tail ? 2 : 1;
    const bool zero = stream.pending[at] == 0 && (wordBytes == 1 || stream.pending[at + 1] == 0);
    if (zero) continue;
    std::memcpy(kept + keptCount, stream.pending + at, wordBytes);
    keptCount += wordBytes;
  }
  CopyChecksums result{};
  result.crc32 = Crc(stream.crc, stream.pending, tail);
  result.crc32NoZero = Crc(stream.crc ^ stream.crcDifference, kept, keptCount);
  result.hasAccurateRip = stream.accurateRip;
  if (stream.accurateRip) {
    uint32_t low = stream.arLow;
    uint32_t high = stream.arHigh;
    if (stream.lastAtFinish) {
      // Frames N - 2,939 to N were counted (those from firstCounted on) and
      // are kept: taken off again, they leave frames up to N - 2,940.
      const int64_t n = stream.frames;
      const int64_t from = n - AR_LAST_TRACK_LEFT_OUT_FRAMES + 1;
      for (int64_t i = from > stream.firstCounted ? from : stream.firstCounted; i <= n; ++i) {
        const uint64_t product =
            uint64_t{static_cast<uint32_t>(i)} * stream.lastFrames[(i - 1) % AR_LAST_TRACK_LEFT_OUT_FRAMES];
        low -= static_cast<uint32_t>(product);
        high -= static_cast<uint32_t>(product >> 32);
      }
    }
    result.accurateRipV1 = low;
    result.accurateRipV2 = low + high;
  }
  result.bytes = stream.bytes;
  result.frames = stream.frames;
  return result;
}
