#include "reference_merge.h"

#include <cstring>

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct Stream {
  const Bytes* data;
  size_t position;
  int Read() { return position < data->size() ? (*data)[position++] : -1; }
};

void Put(Bytes& out, int32_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

int64_t Le64(const uint8_t* p) { return static_cast<int64_t>(Le32(p) | uint64_t{Le32(p + 4)} << 32); }

void PutAt(Bytes& out, size_t at, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Where a source's samples start, the size its header declares (or, for a
// pipe writer's placeholder, the whole frames to the end of the file), and
// where its ds64 chunk's payload is (0: none).
struct Samples {
  size_t start;
  int64_t size;
  bool chunked;
  size_t ds64;
  bool fromFile;  // size is a placeholder's
  // The samples it holds: its size, or up to the end of the file.
  int64_t Held(const Bytes& file) const {
    const int64_t after = static_cast<int64_t>(file.size()) - static_cast<int64_t>(start);
    return after <= 0 ? 0 : after < size ? after : size;
  }
};

Samples Locate(const Bytes& file) {
  const bool riff = file.size() >= 12 && (std::memcmp(file.data(), "RIFF", 4) == 0 ||
                                          std::memcmp(file.data(), "RF64", 4) == 0 ||
                                          std::memcmp(file.data(), "BW64", 4) == 0);
  if (riff && std::memcmp(file.data() + 8, "WAVE", 4) == 0) {
    const bool large = std::memcmp(file.data(), "RIFF", 4) != 0;
    size_t ds64 = 0;
    bool format = false;  // the first format chunk gives the frame
    uint32_t blockAlign = 0;
    uint64_t at = 12;
    while (at + 8 <= file.size()) {
      const uint32_t size = Le32(file.data() + at + 4);
      if (std::memcmp(file.data() + at, "data", 4) == 0) {
        const int64_t declared = size == 0xFFFFFFFFu && ds64 != 0 ? Le64(file.data() + ds64 + 8) : size;
        // sox to a pipe, ffmpeg to a pipe (in RF64 a ds64 size of 0), a 0
        // in a header whose RIFF size ends at the data chunk's header.
        const uint32_t riffSize = Le32(file.data() + 4);
        const bool placeholder = size == 0x7FFFF000u || (size == 0xFFFFFFFFu && (ds64 == 0 || declared == 0)) ||
                                 (size == 0 && (uint64_t{riffSize} + 8 <= at + 8 || riffSize >= 0x7FFFF000u));
        if (!placeholder) return {static_cast<size_t>(at + 8), declared, true, ds64, false};
        const int64_t after = static_cast<int64_t>(file.size()) - static_cast<int64_t>(at + 8);
        const int64_t frame = blockAlign > 0 ? blockAlign : 1;
        return {static_cast<size_t>(at + 8), after - after % frame, true, ds64, true};
      }
      if (!format && std::memcmp(file.data() + at, "fmt ", 4) == 0 && size >= 16 && at + 24 <= file.size()) {
        format = true;
        blockAlign = static_cast<uint32_t>(file[at + 20] | file[at + 21] << 8);
      }
      if (large && ds64 == 0 && std::memcmp(file.data() + at, "ds64", 4) == 0 && size >= 16 &&
          at + 24 <= file.size() && Le64(file.data() + at + 16) >= 0 &&
          Le64(file.data() + at + 16) <= DS64_LARGEST_DATA_SIZE) {
        ds64 = static_cast<size_t>(at + 8);
      }
      at += 8 + static_cast<uint64_t>(size) + (size & 1u);
    }
  }
  uint8_t header[44];
  for (size_t i = 0; i < 44; ++i) header[i] = i < file.size() ? file[i] : 0xFF;
  return {44, Le32(header + 40), false, 0, false};
}

}  // namespace

ReferenceResult ReferenceMergeOriginal(const std::vector<Bytes>& sources, bool noSourceCounts) {
  ReferenceResult result{};
  const int n = static_cast<int>(sources.size());
  std::vector<Stream> streams;
  for (const Bytes& s : sources) streams.push_back({&s, 0});
  uint8_t header[44];
  for (int k = n - 1; k >= 0; --k) {
    for (int i = 0; i < 44; ++i) header[i] = static_cast<uint8_t>(streams[k].Read());
  }
  result.output.assign(header, header + 44);
  const int32_t size = static_cast<int32_t>(Le32(header + 40));
  if (size <= 0) return result;
  const int32_t words = ((size - 1) >> 1) + 1;
  int previous = 0, beforePrevious = 0;
  std::vector<int32_t> value(n), agreement(n);
  for (int32_t w = 0; w < words; ++w) {
    for (int k = 0; k < n; ++k) {
      const int low = streams[k].Read();
      const int high = streams[k].Read();
      value[k] = low + 256 * high;
    }
    std::fill(agreement.begin(), agreement.end(), 0);
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) {
        if (value[i] == value[j]) ++agreement[i], ++agreement[j];
      }
    }
    int winner = 0;
    for (int k = 1; k < n; ++k) {
      if (agreement[k] > agreement[winner]) winner = k;
    }
    int chosen;
    if (agreement[winner] == 0) {
      ++result.counts.ngCount;
      if (!noSourceCounts) {
        for (int k = 0; k < n; ++k) ++result.counts.disagreeCounts[k];
      }
      chosen = beforePrevious;
    } else {
      if (agreement[winner] == 1) ++result.counts.poorCount;
      if (!noSourceCounts) {
        for (int k = 0; k < n; ++k) {
          if (value[k] != value[winner]) ++result.counts.disagreeCounts[k];
        }
      }
      chosen = winner;
    }
    beforePrevious = previous;
    previous = chosen;
    Put(result.output, value[chosen]);
  }
  return result;
}

ReferenceResult ReferenceMerge(const std::vector<Bytes>& sources, bool noSourceCounts,
                               const std::vector<int64_t>* shiftBytes, std::vector<WordEvent>* events,
                               const SegmentMaps* maps, uint16_t fill) {
  ReferenceResult result{};
  const int n = static_cast<int>(sources.size());
  // Maps without a segment are none.
  bool anySegment = false;
  for (int k = 0; maps != nullptr && k < n; ++k) anySegment = anySegment || !(*maps)[static_cast<size_t>(k)].empty();
  if (!anySegment) maps = nullptr;
  std::vector<Samples> samples;
  for (const Bytes& s : sources) samples.push_back(Locate(s));
  if (samples[0].chunked) {
    result.output.assign(sources[0].begin(), sources[0].begin() + static_cast<long>(samples[0].start));
  } else {
    for (size_t i = 0; i < 44; ++i) result.output.push_back(i < sources[0].size() ? sources[0][i] : 0xFF);
  }
  // The vote's words: a's declared ones, but none that no source holds. The
  // counts are kept in 64 bits and held at the 32-bit end when reported.
  const int64_t size = samples[0].size;
  // Source k's timing at word w: its shift, and whether it votes.
  const auto timing = [&](int k, int64_t w, bool* votes) {
    int64_t shift = shiftBytes != nullptr ? (*shiftBytes)[static_cast<size_t>(k)] : 0;
    *votes = true;
    if (maps == nullptr) return shift;
    for (const SourceSegment& segment : (*maps)[static_cast<size_t>(k)]) {
      if (segment.firstWord > w) break;
      shift = segment.shiftBytes;
      *votes = segment.votes != 0;
    }
    return shift;
  };
  // Where each source ends: the shift of its last segment with a vote.
  const auto lastShift = [&](int k, int64_t* cut) {
    int64_t shift = shiftBytes != nullptr ? (*shiftBytes)[static_cast<size_t>(k)] : 0;
    *cut = INT64_MAX;
    if (maps == nullptr) return shift;
    for (const SourceSegment& segment : (*maps)[static_cast<size_t>(k)]) {
      if (segment.votes != 0) {
        shift = segment.shiftBytes;
        *cut = INT64_MAX;
      } else if (*cut == INT64_MAX) {
        *cut = segment.firstWord;
      }
    }
    return shift;
  };
  int64_t held = 0;
  for (int k = 0; k < n; ++k) {
    int64_t cut;
    const int64_t shift = lastShift(k, &cut);
    const int64_t bytes = samples[k].Held(sources[k]) - shift;
    int64_t words = bytes > 0 ? (bytes + 1) / 2 : 0;
    if (words > cut) words = cut;
    if (words > held) held = words;
  }
  // a's length, from its start shift (a segment at word 0 gives it) to the
  // one it ends with.
  int64_t cutA;
  int64_t startA = shiftBytes != nullptr ? (*shiftBytes)[0] : 0;
  if (maps != nullptr && !(*maps)[0].empty() && (*maps)[0][0].firstWord == 0 && (*maps)[0][0].votes != 0) {
    startA = (*maps)[0][0].shiftBytes;
  }
  const int64_t shiftA = lastShift(0, &cutA) - startA;
  const int64_t declared = size - shiftA > 0 ? (size - shiftA + 1) / 2 : 0;
  const int64_t words = declared < held ? declared : held;
  // A WAV a: its chunks after the samples follow the merged ones, and where
  // other sample bytes are written than it declares, its sizes say so.
  const Samples& a = samples[0];
  const Bytes& fileA = sources[0];
  Bytes tail;
  const int64_t tailStart = static_cast<int64_t>(a.start) + size + (size & 1);
  if (a.chunked && !a.fromFile && a.Held(fileA) == size && tailStart < static_cast<int64_t>(fileA.size())) {
    tail.assign(fileA.begin() + tailStart, fileA.end());
  }
  int64_t ng = 0, poor = 0;
  std::vector<int64_t> disagree(static_cast<size_t>(n), 0);
  const auto report = [&] {
    const auto capped = [](int64_t count) {
      return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
    };
    result.counts.ngCount = capped(ng);
    result.counts.poorCount = capped(poor);
    for (int k = 0; k < n; ++k) result.counts.disagreeCounts[k] = capped(disagree[static_cast<size_t>(k)]);
  };
  int previous = 0, beforePrevious = 0;
  int64_t written = 0;  // words
  std::vector<int32_t> value(n), agreement(n);
  std::vector<bool> votes(n);
  const uint32_t all = (1u << n) - 1u;
  for (int64_t w = 0; w < words; ++w) {
    int voters = 0;
    for (int k = 0; k < n; ++k) {
      bool inVote;
      const int64_t shift = timing(k, w, &inVote);
      const int64_t relative = 2 * w + shift;  // from the source's first sample byte
      const uint64_t at = samples[k].start + static_cast<uint64_t>(relative);
      const uint64_t length = sources[k].size();
      votes[k] = inVote && relative >= 0 && at < length;
      if (!votes[k]) continue;
      ++voters;
      value[k] = at + 1 < length ? sources[k][at] + 256 * sources[k][at + 1] : sources[k][at] - 256;
    }
    if (voters == 0 && maps == nullptr) break;  // no source has a byte left: the vote ends
    if (voters == 0) {
      ++ng;
      if (!noSourceCounts) {
        for (int64_t& count : disagree) ++count;
      }
      if (events != nullptr) events->push_back({w, 1, VOTE_NG, all});
      Put(result.output, fill);
      ++written;
      continue;
    }
    std::fill(agreement.begin(), agreement.end(), 0);
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) {
        if (votes[i] && votes[j] && value[i] == value[j]) ++agreement[i], ++agreement[j];
      }
    }
    int winner = -1;
    for (int k = 0; k < n; ++k) {
      if (votes[k] && (winner < 0 || agreement[k] > agreement[winner])) winner = k;
    }
    int chosen;
    if (agreement[winner] == 0) {
      ++ng;
      if (!noSourceCounts) {
        for (int64_t& count : disagree) ++count;
      }
      if (events != nullptr) events->push_back({w, 1, VOTE_NG, all});
      chosen = votes[beforePrevious] ? beforePrevious : winner;
    } else {
      if (agreement[winner] == 1) ++poor;
      uint32_t disagreeing = 0;
      for (int k = 0; k < n; ++k) {
        if (!votes[k] || value[k] != value[winner]) disagreeing |= 1u << k;
      }
      if (!noSourceCounts) {
        for (int k = 0; k < n; ++k) disagree[static_cast<size_t>(k)] += (disagreeing >> k) & 1u;
      }
      if (events != nullptr && (agreement[winner] == 1 || disagreeing != 0)) {
        events->push_back({w, 1, agreement[winner] == 1 ? VOTE_POOR : VOTE_DISAGREE, disagreeing});
      }
      chosen = winner;
    }
    beforePrevious = previous;
    previous = chosen;
    Put(result.output, value[chosen]);
    ++written;
  }
  if (a.chunked && (2 * written != size + (size & 1) || a.fromFile)) {
    const int64_t sampleBytes = 2 * written == size + (size & 1) ? size : 2 * written;
    const int64_t riffSize =
        static_cast<int64_t>(a.start) - 8 + sampleBytes + (sampleBytes & 1) + static_cast<int64_t>(tail.size());
    if (a.ds64 != 0 && Le32(fileA.data() + 4) == 0xFFFFFFFFu) {
      PutAt(result.output, a.ds64, static_cast<uint64_t>(riffSize), 8);
    } else {
      PutAt(result.output, 4, riffSize < 0xFFFFFFFF ? static_cast<uint64_t>(riffSize) : 0xFFFFFFFFu, 4);
    }
    if (a.ds64 != 0 && Le32(fileA.data() + a.start - 4) == 0xFFFFFFFFu) {
      PutAt(result.output, a.ds64 + 8, static_cast<uint64_t>(sampleBytes), 8);
    } else {
      PutAt(result.output, a.start - 4, sampleBytes < 0xFFFFFFFF ? static_cast<uint64_t>(sampleBytes) : 0xFFFFFFFFu, 4);
    }
  }
  result.output.insert(result.output.end(), tail.begin(), tail.end());
  report();
  return result;
}

std::vector<WordEvent> Coalesced(const std::vector<WordEvent>& events) {
  std::vector<WordEvent> out;
  for (const WordEvent& e : events) {
    if (!out.empty() && out.back().kind == e.kind && out.back().disagreeing == e.disagreeing &&
        out.back().word + out.back().count == e.word) {
      out.back().count += e.count;
    } else {
      out.push_back(e);
    }
  }
  return out;
}

