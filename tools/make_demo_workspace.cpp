// make_demo_workspace: writes a small work space of four captures of the same
// four short tracks, as a, b, c and d, for the demo and the command-line tests.
//
//   make_demo_workspace [--force] [--expected] DIR
//
// The tracks are synthesized (a few sine partials per note with envelopes,
// a little hiss), stereo 16-bit 44.1 kHz, and the same in every capture but
// for the faults real captures have:
//   - capture b is dusty: isolated clicks of one to three frames on every track;
//   - capture c has a burst of damage (a few hundred corrupted frames) on 02;
//   - capture d stops early on 03, and b's clicks there leave only a pair
//     of captures agreeing;
//   - on 04 there is a stretch where all four captures differ.
// Capture a is clean except in that stretch. Tracks 01 and 02 have canonical
// 44-byte headers; 03 is written as ffmpeg writes (a LIST chunk before
// "data") in every capture, 04 so in a and c only.
//
// Everything comes from a fixed seed, so every run writes the same bytes.
// With --expected the program prints, instead of its report, the result line
// quorvalen should give for each track, worked out from where the faults were
// put rather than by voting.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int RATE = 44100;
constexpr int CHANNELS = 2;
constexpr int CAPTURES = 4;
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
  std::array<Header, CAPTURES> headers;
  std::vector<int16_t> clean;                            // interleaved L R
  std::array<std::vector<int16_t>, CAPTURES> captures;  // the same, with faults
  std::vector<std::string> faults;                      // for the report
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
// differ from every other capture's word there: a fault never happens to
// agree with another capture, so where the faults are decides every vote.
void SetFaulty(Track& track, int k, size_t word, int value) {
  for (;;) {
    bool clash = false;
    for (int j = 0; j < CAPTURES; ++j) {
      const auto& other = track.captures[static_cast<size_t>(j)];
      if (j != k && word < other.size() && other[word] == value) clash = true;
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
    for (int k = 0; k < CAPTURES; ++k) {
      SetFaulty(track, k, word, track.clean[word] + random.Range(-1500, 1500));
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
  int counts[CAPTURES] = {};
  for (size_t w = 0; w < words; ++w) {
    bool agree[CAPTURES];
    int agreeing = 0;
    for (int k = 0; k < CAPTURES; ++k) {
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
    for (int k = 0; k < CAPTURES; ++k) counts[k] += !agree[k];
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
  auto add = [&](const char* name, double seconds, std::array<Header, CAPTURES> headers) -> Track& {
    Track track;
    track.name = name;
    track.frames = static_cast<int>(seconds * RATE);
    track.headers = headers;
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

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "make_demo_workspace: %s\n", problem);
  std::fputs("usage: make_demo_workspace [--force] [--expected] DIR\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool force = false;
  bool expected = false;
  const char* dirArg = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::puts("usage: make_demo_workspace [--force] [--expected] DIR\n"
                "Writes four captures (DIR/a .. DIR/d) of four short tracks with typical\n"
                "capture faults. --force writes into a DIR that is not empty; --expected\n"
                "prints the result lines quorvalen should give instead of the report.");
      return 0;
    }
    if (std::strcmp(argv[i], "--force") == 0) {
      force = true;
    } else if (std::strcmp(argv[i], "--expected") == 0) {
      expected = true;
    } else if (argv[i][0] == '-') {
      return Usage("unknown option");
    } else if (dirArg != nullptr) {
      return Usage("only one DIR");
    } else {
      dirArg = argv[i];
    }
  }
  if (dirArg == nullptr || dirArg[0] == 0) return Usage("DIR is missing");

  const fs::path dir(dirArg);
  std::error_code error;
  if (fs::exists(dir, error)) {
    if (!fs::is_directory(dir, error)) {
      std::fprintf(stderr, "make_demo_workspace: %s is not a folder\n", dirArg);
      return 1;
    }
    if (!force && !fs::is_empty(dir, error)) {
      std::fprintf(stderr, "make_demo_workspace: %s is not empty; --force writes into it anyway\n",
                   dirArg);
      return 1;
    }
  }

  const std::vector<Track> tracks = MakeTracks();
  const char letters[] = "abcd";
  for (int k = 0; k < CAPTURES; ++k) {
    const fs::path folder = dir / std::string(1, letters[k]);
    fs::create_directories(folder, error);
    if (error) {
      std::fprintf(stderr, "make_demo_workspace: can't create %s: %s\n", folder.string().c_str(),
                   error.message().c_str());
      return 1;
    }
    for (const Track& track : tracks) {
      const fs::path path = folder / track.name;
      if (!WriteFile(path, WavBytes(track.captures[static_cast<size_t>(k)], track.headers[static_cast<size_t>(k)]))) {
        std::fprintf(stderr, "make_demo_workspace: can't write %s\n", path.string().c_str());
        return 1;
      }
    }
  }

  if (expected) {
    for (const Track& track : tracks) std::puts(ExpectedLine(track).c_str());
    return 0;
  }
  const fs::path shown = fs::absolute(dir, error);
  std::printf("Demo work space %s\n", (error ? dir : shown).string().c_str());
  std::printf("  captures a, b, c, d of %zu tracks, stereo 16-bit 44.1 kHz:\n", tracks.size());
  for (const Track& track : tracks) {
    // "44-byte headers", "LIST before data", or which captures have which.
    std::string ffmpeg;
    std::string canonical;
    for (int k = 0; k < CAPTURES; ++k) {
      std::string& list = track.headers[static_cast<size_t>(k)] == Header::FFMPEG ? ffmpeg : canonical;
      list += list.empty() ? "" : ",";
      list += letters[k];
    }
    const std::string headers = ffmpeg.empty()      ? "44-byte headers"
                                : canonical.empty() ? "LIST before data"
                                                    : ffmpeg + ": LIST, " + canonical + ": 44-byte";
    std::string faults;
    for (const std::string& fault : track.faults) faults += (faults.empty() ? "" : "; ") + fault;
    std::printf("  %-15s %.2f s  %-24s %s\n", track.name.c_str(), track.frames / double(RATE),
                headers.c_str(), faults.c_str());
  }
  return 0;
}
