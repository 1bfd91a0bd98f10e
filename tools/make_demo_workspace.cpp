// make_demo_workspace: writes a small demo work space, for the demo and the
// command-line tests. Two kinds:
//
//   make_demo_workspace [--force] [--expected] DIR
//   make_demo_workspace --disc [--force] [--true-tracks TRUE] DIR
//
// The first holds four captures of the same four short tracks, as a, b, c
// and d. The tracks are synthesized (a few sine partials per note with
// envelopes, a little hiss), stereo 16-bit 44.1 kHz, and the same in every
// capture but for the faults real captures have:
//   - capture b is dusty: isolated clicks of one to three frames on every track;
//   - capture c has a burst of damage (a few hundred corrupted frames) on 02;
//   - capture d stops early on 03, and b's clicks there leave only a pair
//     of captures agreeing;
//   - on 04 there is a stretch where all four captures differ.
// Capture a is clean except in that stretch. Tracks 01 and 02 have canonical
// 44-byte headers; 03 is written as ffmpeg writes (a LIST chunk before
// "data") in every capture, 04 so in a and c only.
//
// With --disc it is a CD instead: three rips a, b, c of a disc of three
// tracks of CD audio, whole sectors each, laid back to back from sector 0 as
// rippers write track files, and beside them the references a user would
// hold for the disc: its AccurateRip response under the database's name for
// it (records of the true tracks' v2 and v1 sums, with their offset-finding
// sums), and disc.log, a ripper's log of a good rip in Exact Audio Copy's
// layout (UTF-8), with the true tracks' copy CRCs and AccurateRip sums. The
// faults are such that the vote gets track 01 right (clicks, each in one
// rip), 02 wrong where b and c read the same stretch the same wrong way and
// only a holds the true words, and 03 wrong where no rip holds them. With
// --true-tracks the true tracks are also written into TRUE, as the pressing
// holds them.
//
// Everything comes from a fixed seed, so every run writes the same bytes.
// With --expected the program prints, instead of its report, the result line
// quorvalen should give for each track of the four captures, worked out from
// where the faults were put rather than by voting.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "verify/accuraterip_response.h"
#include "verify/ar_offset.h"
#include "verify/disc_id.h"
#include "verify/verify_checksums.h"

namespace fs = std::filesystem;

namespace {

constexpr int RATE = 44100;
constexpr int CHANNELS = 2;
constexpr int DEMO_CAPTURES = 4;
constexpr int DISC_CAPTURES = 3;
constexpr double PI = 3.14159265358979323846;

// splitmix64: small, fast, and the same sequence on every compiler (the
// standard distributions are not).
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  int Range(int low, int high) {  // [low, high]
    return low + static_cast<int>(Next() % static_cast<uint64_t>(high - low + 1));
  }
};

enum class Header { CANONICAL, FFMPEG };

struct Note {
  double start;   // seconds
  double length;  // seconds
  int midi;
  double pan;    // 0 left .. 1 right
  double level;  // of the sum of partials
};

struct Track {
  std::string name;
  int frames;
  std::vector<Header> headers;                    // one per capture
  std::vector<int16_t> clean;                     // interleaved L R
  std::vector<std::vector<int16_t>> captures;     // the same, with faults
  std::vector<std::string> faults;                // for the report
};

int16_t Clamp16(double value) {
  const long rounded = std::lround(value);
  return static_cast<int16_t>(std::clamp(rounded, -32768L, 32767L));
}

void Synthesize(Track& track, const std::vector<Note>& notes, Random& random) {
  track.clean.assign(static_cast<size_t>(track.frames) * CHANNELS, 0);
  std::vector<double> left(static_cast<size_t>(track.frames), 0.0);
  std::vector<double> right(static_cast<size_t>(track.frames), 0.0);
  static const double partials[] = {1.0, 0.45, 0.22, 0.1};
  for (const Note& note : notes) {
    const double frequency = 440.0 * std::pow(2.0, (note.midi - 69) / 12.0);
    double phases[4];
    for (double& phase : phases) phase = random.Unit() * 2.0 * PI;
    const int first = static_cast<int>(note.start * RATE);
    const int last = std::min(track.frames, static_cast<int>((note.start + note.length + 0.05) * RATE));
    const double gainLeft = std::cos(note.pan * PI / 2.0) * note.level;
    const double gainRight = std::sin(note.pan * PI / 2.0) * note.level;
    for (int i = first; i < last; ++i) {
      const double t = (i - first) / static_cast<double>(RATE);
      // 8 ms attack, exponential decay, 50 ms release after the note's end.
      double envelope = std::min(1.0, t / 0.008) * std::exp(-t / 0.6);
      if (t > note.length) envelope *= std::max(0.0, 1.0 - (t - note.length) / 0.05);
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) {
        // Higher partials die away sooner, as on a plucked string.
        sum += partials[k] * std::exp(-t * k * 1.5) *
               std::sin(2.0 * PI * frequency * (k + 1) * t + phases[k]);
      }
      left[static_cast<size_t>(i)] += gainLeft * envelope * sum;
      right[static_cast<size_t>(i)] += gainRight * envelope * sum;
    }
  }
  for (int i = 0; i < track.frames; ++i) {
    const double hissLeft = (random.Unit() - random.Unit()) * 14.0;
    const double hissRight = (random.Unit() - random.Unit()) * 14.0;
    track.clean[static_cast<size_t>(2 * i)] = Clamp16(left[static_cast<size_t>(i)] * 9000.0 + hissLeft);
    track.clean[static_cast<size_t>(2 * i + 1)] =
        Clamp16(right[static_cast<size_t>(i)] * 9000.0 + hissRight);
  }
  for (auto& capture : track.captures) capture = track.clean;
}

// A short tune: notes of scale, one every beat, two voices.
std::vector<Note> Tune(double seconds, double beat, const std::vector<int>& melody, int bass) {
  std::vector<Note> notes;
  int step = 0;
  for (double t = 0.0; t + beat <= seconds - 0.1; t += beat, ++step) {
    const int midi = melody[static_cast<size_t>(step) % melody.size()];
    notes.push_back({t, beat * 0.9, midi, 0.3 + 0.4 * ((step * 5) % 7) / 6.0, 0.9});
    if (step % 2 == 0) notes.push_back({t, beat * 1.8, bass + (step % 4 == 0 ? 0 : 7), 0.5, 0.7});
  }
  return notes;
}

// Stores value as capture k's word, changed by the least amount that makes it
// differ from the clean word and from every other capture's word there: a
// fault never happens to agree with another capture or to be right, so
// where the faults are decides every vote.
void SetFaulty(Track& track, int k, size_t word, int value) {
  for (;;) {
    bool clash = value == track.clean[word];
    for (size_t j = 0; j < track.captures.size(); ++j) {
      const auto& other = track.captures[j];
      if (j != static_cast<size_t>(k) && word < other.size() && other[word] == value) clash = true;
    }
    if (!clash) break;
    value = value >= 32767 ? -32768 : value + 1;
  }
  track.captures[static_cast<size_t>(k)][word] = static_cast<int16_t>(value);
}

// A click: a sharp spike over one to three frames in both channels.
void AddClick(Track& track, int k, int frame, Random& random) {
  const int length = random.Range(1, 3);
  const double height = random.Range(7000, 22000) * (random.Next() & 1 ? 1.0 : -1.0);
  for (int i = 0; i < length && frame + i < track.frames; ++i) {
    for (int c = 0; c < CHANNELS; ++c) {
      const size_t word = static_cast<size_t>(frame + i) * CHANNELS + static_cast<size_t>(c);
      const double spike = height * std::pow(0.45, i) * (c == 0 ? 1.0 : 0.8);
      SetFaulty(track, k, word, Clamp16(track.clean[word] + spike));
    }
  }
}

// count clicks in capture k at frames spread over [first, last).
void AddClicks(Track& track, int k, int count, double first, double last, Random& random) {
  const int begin = static_cast<int>(first * RATE);
  const int span = static_cast<int>((last - first) * RATE) / count;
  for (int n = 0; n < count; ++n) {
    AddClick(track, k, begin + n * span + random.Range(0, span - 4), random);
  }
}

// A burst of damage: frames of garbage, as from a dropout in the transfer.
void AddBurst(Track& track, int k, double start, int frames, Random& random) {
  const size_t first = static_cast<size_t>(start * RATE) * CHANNELS;
  for (size_t word = first; word < first + static_cast<size_t>(frames) * CHANNELS; ++word) {
    SetFaulty(track, k, word, random.Range(-32768, 32767));
  }
}

// Capture k stopped early: it holds only its first frames.
void CutShort(Track& track, int k, double seconds) {
  track.captures[static_cast<size_t>(k)].resize(static_cast<size_t>(seconds * RATE) * CHANNELS);
}

// A stretch where every capture went its own way: each carries its own noise.
void AddDisagreement(Track& track, double start, int frames, Random& random) {
  const size_t first = static_cast<size_t>(start * RATE) * CHANNELS;
  for (size_t word = first; word < first + static_cast<size_t>(frames) * CHANNELS; ++word) {
    for (size_t k = 0; k < track.captures.size(); ++k) {
      SetFaulty(track, static_cast<int>(k), word, track.clean[word] + random.Range(-1500, 1500));
    }
  }
}

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
}

void PutId(std::vector<uint8_t>& out, const char* id, size_t length) {
  out.insert(out.end(), id, id + length);
}

std::vector<uint8_t> WavBytes(const std::vector<int16_t>& samples, Header header) {
  const uint32_t dataSize = static_cast<uint32_t>(samples.size() * 2);
  // The LIST chunk ffmpeg puts before the samples: INFO, then ISFT with its
  // name and version, zero-terminated.
  static const char software[] = "Lavf60.16.100";  // 13 characters and the zero: 14
  const uint32_t listSize = 4 + 8 + sizeof software;
  std::vector<uint8_t> out;
  PutId(out, "RIFF", 4);
  PutLe(out, 4 + (8 + 16) + (header == Header::FFMPEG ? 8 + listSize : 0) + 8 + dataSize, 4);
  PutId(out, "WAVE", 4);
  PutId(out, "fmt ", 4);
  PutLe(out, 16, 4);
  PutLe(out, 1, 2);  // PCM
  PutLe(out, CHANNELS, 2);
  PutLe(out, RATE, 4);
  PutLe(out, RATE * CHANNELS * 2, 4);
  PutLe(out, CHANNELS * 2, 2);
  PutLe(out, 16, 2);
  if (header == Header::FFMPEG) {
    PutId(out, "LIST", 4);
    PutLe(out, listSize, 4);
    PutId(out, "INFO", 4);
    PutId(out, "ISFT", 4);
    PutLe(out, sizeof software, 4);
    PutId(out, software, sizeof software);
  }
  PutId(out, "data", 4);
  PutLe(out, dataSize, 4);
  for (const int16_t sample : samples) PutLe(out, static_cast<uint16_t>(sample), 2);
  return out;
}

// The result line quorvalen gives, from the faults alone: at each word the
// captures still holding the clean value agree and win when there are two or
// more of them (only a pair: Poor), and every other capture disagrees. Fewer
// than two means no two captures agree (the faults never agree with anything):
// NG, and every capture counts it.
std::string ExpectedLine(const Track& track) {
  const size_t words = track.captures[0].size();  // capture a is never cut
  int ng = 0;
  int poor = 0;
  int counts[DEMO_CAPTURES] = {};
  for (size_t w = 0; w < words; ++w) {
    bool agree[DEMO_CAPTURES];
    int agreeing = 0;
    for (int k = 0; k < DEMO_CAPTURES; ++k) {
      const auto& capture = track.captures[static_cast<size_t>(k)];
      agree[k] = w < capture.size() && capture[w] == track.clean[w];
      agreeing += agree[k];
    }
    if (agreeing < 2) {
      ++ng;
      for (int& count : counts) ++count;
      continue;
    }
    if (agreeing == 2) ++poor;
    for (int k = 0; k < DEMO_CAPTURES; ++k) counts[k] += !agree[k];
  }
  char line[256];
  std::snprintf(line, sizeof line, "%s: NG=%d, Poor=%d, a=%d, b=%d, c=%d, d=%d", track.name.c_str(), ng,
                poor, counts[0], counts[1], counts[2], counts[3]);
  return line;
}

std::vector<Track> MakeTracks() {
  Random random{0x51A7E5EED2024ULL};
  std::vector<Track> tracks;
  tracks.reserve(4);  // the references add returns stay valid
  const Header C = Header::CANONICAL;
  const Header F = Header::FFMPEG;
  auto add = [&](const char* name, double seconds, std::vector<Header> headers) -> Track& {
    Track track;
    track.name = name;
    track.frames = static_cast<int>(seconds * RATE);
    track.headers = std::move(headers);
    track.captures.resize(track.headers.size());
    tracks.push_back(std::move(track));
    return tracks.back();
  };

  Track& morning = add("01_morning.wav", 3.0, {C, C, C, C});
  Synthesize(morning, Tune(3.0, 0.25, {60, 64, 67, 72, 67, 64}, 48), random);
  AddClicks(morning, 1, 14, 0.1, 2.9, random);
  morning.faults = {"b: 14 clicks"};

  Track& ballad = add("02_ballad.wav", 4.0, {C, C, C, C});
  Synthesize(ballad, Tune(4.0, 0.5, {57, 60, 64, 62, 60, 59, 57, 55}, 45), random);
  AddBurst(ballad, 2, 1.70, 320, random);
  AddClicks(ballad, 1, 5, 0.2, 3.8, random);
  AddClick(ballad, 1, static_cast<int>(1.70 * RATE) + 60, random);  // two inside c's burst
  AddClick(ballad, 1, static_cast<int>(1.70 * RATE) + 250, random);
  ballad.faults = {"b: 7 clicks (2 inside c's burst)", "c: a burst of 320 damaged frames"};

  Track& waltz = add("03_waltz.wav", 5.0, {F, F, F, F});
  Synthesize(waltz, Tune(5.0, 1.0 / 3.0, {67, 71, 74, 72, 71, 69}, 43), random);
  CutShort(waltz, 3, 3.25);
  AddClicks(waltz, 1, 10, 0.1, 4.9, random);
  waltz.faults = {"b: 10 clicks", "d: stops 1.75 s early"};

  Track& finale = add("04_finale.wav", 2.5, {F, C, F, C});
  Synthesize(finale, Tune(2.5, 0.2, {72, 76, 79, 84, 79, 76, 72, 67}, 48), random);
  AddDisagreement(finale, 1.20, 200, random);
  AddClicks(finale, 1, 2, 0.1, 1.1, random);
  AddClicks(finale, 1, 2, 1.3, 2.4, random);
  finale.faults = {"b: 4 clicks", "a-d: 200 frames where no two agree"};
  return tracks;
}

// --- the disc ----------------------------------------------------------------

// Clicks in several captures at frames spread over [first, last), counts[k]
// of them in capture k, each in a span of its own: no two captures click at
// the same place, so the vote outvotes every click.
void AddClicksApart(Track& track, const std::vector<int>& counts, double first, double last, Random& random) {
  std::vector<int> left = counts;
  int total = 0;
  for (const int count : counts) total += count;
  const int begin = static_cast<int>(first * RATE);
  const int span = static_cast<int>((last - first) * RATE) / total;
  size_t next = 0;
  for (int n = 0; n < total; ++n) {
    while (left[next % left.size()] == 0) ++next;
    const size_t k = next++ % left.size();
    --left[k];
    AddClick(track, static_cast<int>(k), begin + n * span + random.Range(0, span - 4), random);
  }
}

// A stretch of frames that the given captures read the same wrong way, as
// drives of one make conceal a scratch: each channel drawn straight from the
// frame before the stretch to the frame after it, a word that this puts on
// the clean value moved off it by one. The other captures keep the clean
// words. Gives the number of words changed.
int AddSharedMisread(Track& track, const std::vector<int>& captures, double start, int frames) {
  const size_t first = static_cast<size_t>(start * RATE);
  for (size_t c = 0; c < CHANNELS; ++c) {
    const double before = track.clean[(first - 1) * CHANNELS + c];
    const double after = track.clean[(first + static_cast<size_t>(frames)) * CHANNELS + c];
    for (int i = 0; i < frames; ++i) {
      const size_t word = (first + static_cast<size_t>(i)) * CHANNELS + c;
      int16_t value = Clamp16(before + (after - before) * (i + 1) / (frames + 1));
      if (value == track.clean[word]) value = static_cast<int16_t>(value < 32767 ? value + 1 : value - 1);
      for (const int k : captures) track.captures[static_cast<size_t>(k)][word] = value;
    }
  }
  return frames * CHANNELS;
}

// Three tracks of whole sectors, the same in the three rips but for faults
// that leave the vote right on 01, wrong on 02 where only a holds the true
// words, and wrong on 03 where no rip holds them. No fault lies in the
// frames of the offset-finding sum (the 588 from frame 450 * 588) or within
// the read offsets a drive may have around them (5.93 s to 6.08 s), so the
// rips' sums there are the true tracks' and point the offset search at
// their own samples only.
std::vector<Track> MakeDiscTracks() {
  Random random{0xD15C5EED2352ULL};
  std::vector<Track> tracks;
  tracks.reserve(3);  // the references add returns stay valid
  auto add = [&](const char* name, int sectors) -> Track& {
    Track track;
    track.name = name;
    track.frames = sectors * static_cast<int>(CD_SECTOR_FRAMES);
    track.headers.assign(DISC_CAPTURES, Header::CANONICAL);
    track.captures.resize(DISC_CAPTURES);
    tracks.push_back(std::move(track));
    return tracks.back();
  };

  Track& aubade = add("01 - Aubade.wav", 525);  // 7 s
  Synthesize(aubade, Tune(7.0, 0.35, {64, 67, 71, 76, 74, 71, 67, 69}, 52), random);
  AddClicksApart(aubade, {2, 6, 4}, 0.1, 5.8, random);
  aubade.faults = {"clicks, each in one rip (a: 2, b: 6, c: 4)"};

  Track& nocturne = add("02 - Nocturne.wav", 600);  // 8 s
  Synthesize(nocturne, Tune(8.0, 0.5, {57, 60, 64, 65, 64, 60, 62, 59}, 45), random);
  const int misread = AddSharedMisread(nocturne, {1, 2}, 2.40, 10) + AddSharedMisread(nocturne, {1, 2}, 4.85, 6);
  AddClick(nocturne, 2, static_cast<int>(1.30 * RATE), random);
  nocturne.faults = {"b, c: " + std::to_string(misread) + " words in 2 bursts read the same wrong way",
                     "a holds the true ones", "c: 1 click"};

  Track& envoi = add("03 - Envoi.wav", 555);  // 7.4 s
  Synthesize(envoi, Tune(7.4, 0.4, {72, 71, 67, 64, 65, 67, 62, 60}, 48), random);
  AddDisagreement(envoi, 3.20, 40, random);
  AddClicks(envoi, 1, 3, 0.2, 2.8, random);
  AddClicks(envoi, 0, 2, 4.0, 5.8, random);
  envoi.faults = {"a-c: 40 frames where no two rips agree and none is right", "clicks (a: 2, b: 3)"};
  return tracks;
}

std::vector<uint8_t> SampleBytes(const std::vector<int16_t>& samples, size_t firstWord, size_t words) {
  std::vector<uint8_t> out;
  out.reserve(2 * words);
  for (size_t w = firstWord; w < firstWord + words; ++w) PutLe(out, static_cast<uint16_t>(samples[w]), 2);
  return out;
}

// What a ripper works out of a track as it is on the disc: its copy CRC and
// AccurateRip sums at its place on the disc, the offset-finding sum of the
// response's records (the v1 sum, weights 1 to 588, over the 588 frames from
// frame 450 * 588: the v1 sum of those frames as a middle track of their own)
// and EAC's peak level.
struct TrackSums {
  CopyChecksums sums;
  uint32_t offsetSum;
  double peakPercent;
};

TrackSums SumsOfTrack(const std::vector<int16_t>& samples, TrackPosition position) {
  static ChecksumStream stream;
  TrackSums out{};
  const std::vector<uint8_t> bytes = SampleBytes(samples, 0, samples.size());
  StartChecksums(&stream, static_cast<int64_t>(bytes.size() / 4), position);
  FeedChecksums(&stream, bytes.data(), static_cast<int64_t>(bytes.size()));
  out.sums = FinishChecksums(stream);
  const std::vector<uint8_t> window =
      SampleBytes(samples, static_cast<size_t>(AR_OFFSET_WINDOW_START) * CHANNELS,
                  static_cast<size_t>(AR_OFFSET_WINDOW_FRAMES) * CHANNELS);
  StartChecksums(&stream, AR_OFFSET_WINDOW_FRAMES, TRACK_MIDDLE);
  FeedChecksums(&stream, window.data(), static_cast<int64_t>(window.size()));
  out.offsetSum = FinishChecksums(stream).accurateRipV1;
  int peak = 0;
  for (const int16_t sample : samples) peak = std::max(peak, std::abs(static_cast<int>(sample)));
  out.peakPercent = peak * 100.0 / 32768.0;
  return out;
}

TrackPosition PositionOnDisc(size_t k, size_t count) {
  if (count == 1) return TRACK_ONLY;
  return k == 0 ? TRACK_FIRST : k + 1 == count ? TRACK_LAST : TRACK_MIDDLE;
}

// How many rippers submitted each of the pressing's records, as the
// database counts them.
constexpr uint8_t V2_CONFIDENCE = 12;
constexpr uint8_t V1_CONFIDENCE = 5;

// The database's response for the disc: one record of the pressing's v2
// sums, one of its v1 sums.
std::vector<uint8_t> ResponseBytes(const DiscIds& ids, const std::vector<TrackSums>& sums) {
  static ArResponse response;
  response.trackCount = static_cast<int32_t>(sums.size());
  response.recordCount = 2;
  for (int32_t r = 0; r < response.recordCount; ++r) {
    ArRecord& record = response.records[r];
    record.id1 = ids.id1;
    record.id2 = ids.id2;
    record.cddb = ids.cddb;
    for (size_t k = 0; k < sums.size(); ++k) {
      record.tracks[k] = r == 0 ? ArTrackEntry{V2_CONFIDENCE, sums[k].sums.accurateRipV2, sums[k].offsetSum}
                                : ArTrackEntry{V1_CONFIDENCE, sums[k].sums.accurateRipV1, sums[k].offsetSum};
    }
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(response.recordCount) * (13 + 9 * sums.size()));
  bytes.resize(static_cast<size_t>(FormatArResponse(response, bytes.data(), static_cast<int64_t>(bytes.size()))));
  return bytes;
}

__attribute__((format(printf, 2, 3))) void AddLine(std::string& text, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  text += line;
  text += "\r\n";
}

// A sector count as EAC prints a time: minutes, seconds and the sectors past
// them (75 a second), "0:07.00".
std::string Msf(int64_t sectors) {
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d.%02d", static_cast<int>(sectors / (60 * CD_SECTORS_PER_SECOND)),
                static_cast<int>(sectors / CD_SECTORS_PER_SECOND % 60),
                static_cast<int>(sectors % CD_SECTORS_PER_SECOND));
  return text;
}

// The log of a good rip of the disc, line for line in Exact Audio Copy 1.3's
// English layout (CR LF line ends, as EAC writes them), as UTF-8.
std::string LogText(const std::vector<Track>& tracks, const std::vector<TrackSums>& sums, const DiscToc& toc) {
  std::string text;
  AddLine(text, "Exact Audio Copy V1.3 from 2. September 2016");
  AddLine(text, "%s", "");
  AddLine(text, "EAC extraction logfile from 14. March 2024, 20:15");
  AddLine(text, "%s", "");
  // "Quorvalen / Trois pièces"
  AddLine(text, "Quorvalen / Trois pi\xC3\xA8" "ces");
  AddLine(text, "%s", "");
  AddLine(text, "Used drive  : ATAPI   DVD A  DH16AXL   Adapter: 1  ID: 0");
  AddLine(text, "%s", "");
  AddLine(text, "Read mode               : Secure");
  AddLine(text, "Utilize accurate stream : Yes");
  AddLine(text, "Defeat audio cache      : Yes");
  AddLine(text, "Make use of C2 pointers : No");
  AddLine(text, "%s", "");
  AddLine(text, "Read offset correction                      : 6");
  AddLine(text, "Overread into Lead-In and Lead-Out          : No");
  AddLine(text, "Fill up missing offset samples with silence : Yes");
  AddLine(text, "Delete leading and trailing silent blocks   : No");
  AddLine(text, "Null samples used in CRC calculations       : Yes");
  AddLine(text, "Used interface                              : Native Win32 interface for Win NT & 2000");
  AddLine(text, "Gap handling                                : Appended to previous track");
  AddLine(text, "%s", "");
  AddLine(text, "%s", "");
  AddLine(text, "TOC of the extracted CD");
  AddLine(text, "%s", "");
  AddLine(text, "     Track |   Start  |  Length  | Start sector | End sector ");
  AddLine(text, "    ---------------------------------------------------------");
  for (int32_t k = 0; k < toc.trackCount; ++k) {
    const int64_t start = toc.tracks[k].start;
    const int64_t end = (k + 1 < toc.trackCount ? toc.tracks[k + 1].start : toc.leadOut) - 1;
    AddLine(text, "%9d  | %8s | %8s | %9lld    | %9lld   ", k + 1, Msf(start).c_str(),
            Msf(end + 1 - start).c_str(), static_cast<long long>(start), static_cast<long long>(end));
  }
  AddLine(text, "%s", "");
  AddLine(text, "%s", "");
  for (size_t k = 0; k < tracks.size(); ++k) {
    const CopyChecksums& s = sums[k].sums;
    AddLine(text, "Track %2d", static_cast<int>(k + 1));
    AddLine(text, "%s", "");
    AddLine(text, "     Filename C:\\Rips\\Quorvalen\\%s", tracks[k].name.c_str());
    AddLine(text, "%s", "");
    AddLine(text, "     Peak level %.1f %%", sums[k].peakPercent);
    AddLine(text, "     Extraction speed %.1f X", 3.8 + 0.3 * static_cast<double>(k));
    AddLine(text, "     Track quality 100.0 %%");
    AddLine(text, "     Test CRC %08X", s.crc32);
    AddLine(text, "     Copy CRC %08X", s.crc32);
    AddLine(text, "     Accurately ripped (confidence %d)  [%08X]  (AR v2)", V2_CONFIDENCE, s.accurateRipV2);
    AddLine(text, "     Copy OK");
    AddLine(text, "%s", "");
  }
  AddLine(text, "%s", "");
  AddLine(text, "All tracks accurately ripped");
  AddLine(text, "%s", "");
  AddLine(text, "No errors occurred");
  AddLine(text, "%s", "");
  AddLine(text, "End of status report");
  return text;
}

// --- writing -------------------------------------------------------------------

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

bool WriteOrSay(const fs::path& path, const std::vector<uint8_t>& bytes) {
  if (WriteFile(path, bytes)) return true;
  std::fprintf(stderr, "make_demo_workspace: can't write %s\n", path.string().c_str());
  return false;
}

bool CreateOrSay(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (!error) return true;
  std::fprintf(stderr, "make_demo_workspace: can't create %s: %s\n", folder.string().c_str(),
               error.message().c_str());
  return false;
}

// A folder the program may write into: one that does not exist yet, an
// empty one, or any with force.
bool MayWriteInto(const fs::path& dir, bool force) {
  std::error_code error;
  if (!fs::exists(dir, error)) return true;
  if (!fs::is_directory(dir, error)) {
    std::fprintf(stderr, "make_demo_workspace: %s is not a folder\n", dir.string().c_str());
    return false;
  }
  if (!force && !fs::is_empty(dir, error)) {
    std::fprintf(stderr, "make_demo_workspace: %s is not empty; --force writes into it anyway\n",
                 dir.string().c_str());
    return false;
  }
  return true;
}

// Every track of every capture, into dir/a, dir/b, ...
bool WriteCaptures(const fs::path& dir, const std::vector<Track>& tracks) {
  for (size_t k = 0; k < tracks[0].captures.size(); ++k) {
    const fs::path folder = dir / std::string(1, static_cast<char>('a' + k));
    if (!CreateOrSay(folder)) return false;
    for (const Track& track : tracks) {
      if (!WriteOrSay(folder / track.name, WavBytes(track.captures[k], track.headers[k]))) return false;
    }
  }
  return true;
}

std::string Shown(const fs::path& dir) {
  std::error_code error;
  const fs::path full = fs::absolute(dir, error);
  return (error ? dir : full).string();
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& part : parts) all += (all.empty() ? "" : "; ") + part;
  return all;
}

int WriteDemo(const fs::path& dir, bool expected) {
  const std::vector<Track> tracks = MakeTracks();
  if (!WriteCaptures(dir, tracks)) return 1;
  if (expected) {
    for (const Track& track : tracks) std::puts(ExpectedLine(track).c_str());
    return 0;
  }
  const char letters[] = "abcd";
  std::printf("Demo work space %s\n", Shown(dir).c_str());
  std::printf("  captures a, b, c, d of %zu tracks, stereo 16-bit 44.1 kHz:\n", tracks.size());
  for (const Track& track : tracks) {
    // "44-byte headers", "LIST before data", or which captures have which.
    std::string ffmpeg;
    std::string canonical;
    for (int k = 0; k < DEMO_CAPTURES; ++k) {
      std::string& list = track.headers[static_cast<size_t>(k)] == Header::FFMPEG ? ffmpeg : canonical;
      list += list.empty() ? "" : ",";
      list += letters[k];
    }
    const std::string headers = ffmpeg.empty()      ? "44-byte headers"
                                : canonical.empty() ? "LIST before data"
                                                    : ffmpeg + ": LIST, " + canonical + ": 44-byte";
    std::printf("  %-15s %.2f s  %-24s %s\n", track.name.c_str(), track.frames / double(RATE),
                headers.c_str(), Joined(track.faults).c_str());
  }
  return 0;
}

// The disc's rips, its response under its database name and the log, in
// dir; the true tracks in trueDir when it is not empty.
int WriteDisc(const fs::path& dir, const fs::path& trueDir) {
  const std::vector<Track> tracks = MakeDiscTracks();
  if (!WriteCaptures(dir, tracks)) return 1;
  std::vector<int64_t> sectors;
  std::vector<TrackSums> sums;
  for (size_t k = 0; k < tracks.size(); ++k) {
    sectors.push_back(tracks[k].frames / CD_SECTOR_FRAMES);
    sums.push_back(SumsOfTrack(tracks[k].clean, PositionOnDisc(k, tracks.size())));
  }
  static DiscToc toc;
  if (!TocOfTracks(sectors.data(), static_cast<int32_t>(sectors.size()), &toc)) return 1;
  const DiscIds ids = DiscIdsOf(toc);
  char responseName[64];
  if (FormatResponseName(ids, responseName, sizeof responseName) == 0) return 1;
  if (!WriteOrSay(dir / responseName, ResponseBytes(ids, sums))) return 1;
  const std::string log = LogText(tracks, sums, toc);
  if (!WriteOrSay(dir / "disc.log", std::vector<uint8_t>(log.begin(), log.end()))) return 1;
  if (!trueDir.empty()) {
    if (!CreateOrSay(trueDir)) return 1;
    for (const Track& track : tracks) {
      if (!WriteOrSay(trueDir / track.name, WavBytes(track.clean, Header::CANONICAL))) return 1;
    }
  }

  std::printf("Demo disc %s\n", Shown(dir).c_str());
  std::printf("  rips a, b, c of a disc of %zu tracks, CD audio, back to back from sector 0:\n", tracks.size());
  for (size_t k = 0; k < tracks.size(); ++k) {
    std::printf("  %-18s %.2f s  %s\n", tracks[k].name.c_str(), tracks[k].frames / double(RATE),
                Joined(tracks[k].faults).c_str());
  }
  std::printf("  %s: the AccurateRip response, the true tracks' v2 sums (confidence %d) and v1 sums (%d)\n",
              responseName, V2_CONFIDENCE, V1_CONFIDENCE);
  std::printf("  disc.log: a ripper's log of a good rip (EAC), the true tracks' copy CRCs\n");
  if (!trueDir.empty()) std::printf("  the true tracks: %s\n", Shown(trueDir).c_str());
  return 0;
}

const char USAGE[] =
    "usage: make_demo_workspace [--force] [--expected] DIR\n"
    "       make_demo_workspace --disc [--force] [--true-tracks TRUE] DIR\n";

int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "make_demo_workspace: %s\n", problem);
  std::fputs(USAGE, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool force = false;
  bool expected = false;
  bool disc = false;
  const char* dirArg = nullptr;
  const char* trueArg = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(USAGE, stdout);
      std::puts("Writes four captures (DIR/a .. DIR/d) of four short tracks with typical\n"
                "capture faults. --force writes into a DIR that is not empty; --expected\n"
                "prints the result lines quorvalen should give instead of the report.\n"
                "--disc writes three rips (DIR/a .. DIR/c) of a three-track CD instead, and\n"
                "beside them its AccurateRip response and a ripper's log (disc.log);\n"
                "--true-tracks writes the disc's true tracks into TRUE as well.");
      return 0;
    }
    if (std::strcmp(argv[i], "--force") == 0) {
      force = true;
    } else if (std::strcmp(argv[i], "--expected") == 0) {
      expected = true;
    } else if (std::strcmp(argv[i], "--disc") == 0) {
      disc = true;
    } else if (std::strcmp(argv[i], "--true-tracks") == 0) {
      if (++i == argc || argv[i][0] == 0) return Usage("--true-tracks needs a folder");
      trueArg = argv[i];
    } else if (argv[i][0] == '-') {
      return Usage("unknown option");
    } else if (dirArg != nullptr) {
      return Usage("only one DIR");
    } else {
      dirArg = argv[i];
    }
  }
  if (dirArg == nullptr || dirArg[0] == 0) return Usage("DIR is missing");
  if (disc && expected) return Usage("--expected is for the four captures, not --disc");
  if (!disc && trueArg != nullptr) return Usage("--true-tracks goes with --disc");

  const fs::path dir(dirArg);
  const fs::path trueDir(trueArg != nullptr ? trueArg : "");
  if (!MayWriteInto(dir, force) || (!trueDir.empty() && !MayWriteInto(trueDir, force))) return 1;
  return disc ? WriteDisc(dir, trueDir) : WriteDemo(dir, expected);
}
