#include "verify/ripper_log.h"

#include <cstring>
#include <initializer_list>

namespace {

// The log as UTF-8, and its lines.
char Text[3 * LOG_MAX_BYTES / 2 + 4];
constexpr int32_t MAX_LINES = 65536;
const char* Lines[MAX_LINES];
int32_t LineCount;

// The second session of an enhanced CD starts this many sectors after the
// end of the first.
constexpr int64_t SESSION_GAP_SECTORS = 11400;

void PutUtf8(uint32_t code, int32_t* used) {
  if (code < 0x80) {
    Text[(*used)++] = static_cast<char>(code);
  } else if (code < 0x800) {
    Text[(*used)++] = static_cast<char>(0xC0 | (code >> 6));
    Text[(*used)++] = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    Text[(*used)++] = static_cast<char>(0xE0 | (code >> 12));
    Text[(*used)++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    Text[(*used)++] = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    Text[(*used)++] = static_cast<char>(0xF0 | (code >> 18));
    Text[(*used)++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    Text[(*used)++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    Text[(*used)++] = static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The log's bytes as UTF-8 text in Text (a NUL becomes a space), cut into
// lines (CR LF, LF or CR ends one).
void DecodeLines(const uint8_t* bytes, int64_t size) {
  int32_t used = 0;
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    for (int64_t at = 2; at + 1 < size; at += 2) {
      uint32_t code = bytes[at] | (static_cast<uint32_t>(bytes[at + 1]) << 8);
      if (code >= 0xD800 && code < 0xDC00 && at + 3 < size) {
        const uint32_t low = bytes[at + 2] | (static_cast<uint32_t>(bytes[at + 3]) << 8);
        if (low >= 0xDC00 && low < 0xE000) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          at += 2;
        }
      }
      PutUtf8(code == 0 ? ' ' : code, &used);
    }
  } else {
    int64_t at = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    for (; at < size; ++at) Text[used++] = bytes[at] == 0 ? ' ' : static_cast<char>(bytes[at]);
  }
  Text[used] = 0;
  LineCount = 0;
  char* line = Text;
  for (int32_t i = 0; i <= used && LineCount < MAX_LINES; ++i) {
    if (i < used && Text[i] != '\n' && Text[i] != '\r') continue;
    const bool crlf = i + 1 < used && Text[i] == '\r' && Text[i + 1] == '\n';
    Text[i] = 0;
    Lines[LineCount++] = line;
    if (crlf) ++i;
    line = Text + i + 1;
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

const char* SkipSpace(const char* s) {
  while (IsSpace(*s)) ++s;
  return s;
}

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

bool Contains(const char* s, const char* part) { return std::strstr(s, part) != nullptr; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Eight hex digits at s, not part of a longer run of them.
bool Hex8At(const char* s, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const int d = HexDigit(s[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  if (HexDigit(s[8]) >= 0) return false;
  *value = v;
  return true;
}

// The line's last word, when it is eight hex digits.
bool LastHex8(const char* line, uint32_t* value) {
  const char* end = line + std::strlen(line);
  while (end > line && IsSpace(end[-1])) --end;
  if (end - line < 8) return false;
  const char* start = end - 8;
  if (start > line && !IsSpace(start[-1]) && start[-1] != ':' && start[-1] != '[') return false;
  return Hex8At(start, value) && start + 8 == end;
}

// A whole number at *s (after spaces), moving *s past it.
bool Number(const char** s, int64_t* value) {
  const char* p = SkipSpace(*s);
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    if (v > (int64_t{1} << 40)) return false;
    ++p;
  }
  *value = v;
  *s = p;
  return true;
}

// "word N" alone on a line (EAC's "Track  1", XLD's "Track 01", in any
// language): N, else 0.
int32_t TrackHeader(const char* line) {
  const char* p = SkipSpace(line);
  if (*p == 0 || (*p >= '0' && *p <= '9')) return 0;
  while (*p != 0 && !IsSpace(*p)) ++p;
  int64_t n = 0;
  if (!IsSpace(*p) || !Number(&p, &n) || *SkipSpace(p) != 0) return 0;
  return n >= 1 && n <= DISC_MAX_TRACKS ? static_cast<int32_t>(n) : 0;
}

// A row of EAC's and XLD's TOC table: "  1  |  0:00.00 |  4:09.37 |   0   |  18711  ".
bool TocRow(const char* line, int64_t* number, int64_t* start, int64_t* end) {
  const char* fields[5];
  int32_t count = 0;
  fields[count++] = line;
  for (const char* p = line; *p != 0 && count < 5; ++p) {
    if (*p == '|') fields[count++] = p + 1;
  }
  if (count != 5 || std::strchr(fields[4], '|') != nullptr) return false;
  const char* p = fields[0];
  if (!Number(&p, number) || *SkipSpace(p) != '|') return false;
  p = fields[3];
  if (!Number(&p, start) || *SkipSpace(p) != '|') return false;
  p = fields[4];
  return Number(&p, end) && *SkipSpace(p) == 0;
}

struct TocRows {
  int32_t count;
  int64_t numbers[DISC_MAX_TRACKS];
  int64_t starts[DISC_MAX_TRACKS];
  int64_t ends[DISC_MAX_TRACKS];
};

// A row is taken in order only: its number the next, the track after the
// one before it.
void AddTocRow(TocRows& rows, int64_t number, int64_t start, int64_t end) {
  if (rows.count >= DISC_MAX_TRACKS || number != rows.count + 1 || end < start) return;
  if (rows.count > 0 && start <= rows.ends[rows.count - 1]) return;
  rows.numbers[rows.count] = number;
  rows.starts[rows.count] = start;
  rows.ends[rows.count] = end;
  ++rows.count;
}

// A line that is a row of the table: taken (where it follows on). False for
// any other line.
bool TakeTocRow(TocRows& rows, const char* line) {
  int64_t number = 0, start = 0, end = 0;
  if (!TocRow(line, &number, &start, &end)) return false;
  AddTocRow(rows, number, start, end);
  return true;
}

// The rows as a table of contents: a track that starts a session gap after
// the one before it is a data track of a second session, and the disc's
// lead-out follows the last track.
void TakeToc(const TocRows& rows, RipperLog* log) {
  log->hasToc = rows.count > 0;
  if (!log->hasToc) return;
  DiscToc& toc = log->toc;
  toc.trackCount = rows.count;
  for (int32_t k = 0; k < rows.count; ++k) {
    const bool data = k > 0 && rows.starts[k] - (rows.ends[k - 1] + 1) >= SESSION_GAP_SECTORS;
    toc.tracks[k] = DiscTrack{rows.starts[k], !data};
  }
  toc.leadOut = rows.ends[rows.count - 1] + 1;
}

LogTrack* BeginTrack(RipperLog* log, int32_t number) {
  if (log->trackCount >= DISC_MAX_TRACKS) return nullptr;
  LogTrack* track = &log->tracks[log->trackCount++];
  std::memset(track, 0, sizeof *track);
  track->number = number;
  return track;
}

bool HasAudioExtension(const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr) return false;
  char ext[8];
  int32_t n = 0;
  for (const char* p = dot + 1; *p != 0 && !IsSpace(*p) && n < 7; ++p) {
    ext[n++] = static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
  }
  ext[n] = 0;
  for (const char* known : {"wav", "flac", "ape", "wv", "m4a", "tak", "tta", "aiff", "aif", "alac", "ogg"}) {
    if (std::strcmp(ext, known) == 0) return true;
  }
  return false;
}

void TakeFileName(LogTrack* track, const char* path) {
  char trimmed[LOG_NAME_CAPACITY * 2];
  std::strncpy(trimmed, SkipSpace(path), sizeof trimmed - 1);
  trimmed[sizeof trimmed - 1] = 0;
  size_t length = std::strlen(trimmed);
  while (length > 0 && IsSpace(trimmed[length - 1])) trimmed[--length] = 0;
  LogBaseName(trimmed, track->baseName);
}

// Exactly lo to hi digits at *s, no more: their value, *s moved past them.
bool Digits(const char** s, int32_t lo, int32_t hi, int64_t* value) {
  const char* p = *s;
  int64_t v = 0;
  int32_t n = 0;
  while (*p >= '0' && *p <= '9' && n <= hi) {
    v = v * 10 + (*p++ - '0');
    ++n;
  }
  if (n < lo || n > hi) return false;
  *value = v;
  *s = p;
  return true;
}

// "a:bb:cc" at *s, lo to hi digits for a and two each for b (below 60) and
// c (below limit): the three, *s moved past them.
bool ThreePart(const char** s, int32_t lo, int32_t hi, int64_t limit, int64_t* a, int64_t* b, int64_t* c) {
  const char* p = *s;
  if (!Digits(&p, lo, hi, a) || *p != ':') return false;
  ++p;
  if (!Digits(&p, 2, 2, b) || *b >= 60 || *p != ':') return false;
  ++p;
  if (!Digits(&p, 2, 2, c) || *c >= limit) return false;
  *s = p;
  return true;
}

// EAC's h:mm:ss: the frames of that second's start.
bool EacTime(const char** s, int64_t* frame) {
  int64_t h = 0, m = 0, sec = 0;
  if (!ThreePart(s, 1, 3, 60, &h, &m, &sec)) return false;
  *frame = ((h * 60 + m) * 60 + sec) * LOG_FRAMES_PER_SECOND;
  return true;
}

// XLD's mm:ss:ff (ff in sectors, 1/75 s): the frames of that sector's start.
bool XldTime(const char** s, int64_t* frame) {
  int64_t m = 0, sec = 0, ff = 0;
  if (!ThreePart(s, 2, 3, 75, &m, &sec, &ff)) return false;
  *frame = ((m * 60 + sec) * 75 + ff) * LOG_FRAMES_PER_SECTOR;
  return true;
}

// A time, or two as a range ("a - b", "a-b"), alone to the end of the line:
// the frames [first, end) from the first's start to the end of the last's
// unit (unitFrames: a second, a sector). False for anything else.
bool PositionAt(const char* p, bool (*time)(const char**, int64_t*), int64_t unitFrames, int64_t* first,
                int64_t* end) {
  int64_t from = 0;
  if (!time(&p, &from)) return false;
  int64_t to = from;
  p = SkipSpace(p);
  if (*p == '-') {
    p = SkipSpace(p + 1);
    if (!time(&p, &to)) return false;
    p = SkipSpace(p);
  }
  if (*p != 0 || to < from) return false;
  *first = from;
  *end = to + unitFrames;
  return true;
}

int64_t EndOf(const LogStretch& s) { return s.firstFrame + s.frameCount; }

// Stretch j of table[0, *count) takes in the one after it and the one
// before it while they touch.
void JoinNeighbours(LogStretch* s, int32_t* count, int32_t j) {
  for (int32_t side = 0; side < 2; ++side) {
    for (;;) {
      const int32_t low = side == 0 ? j : j - 1;  // the pair (low, low + 1)
      if (low < 0 || low + 1 >= *count || s[low + 1].firstFrame > EndOf(s[low])) break;
      const int64_t end = EndOf(s[low]) > EndOf(s[low + 1]) ? EndOf(s[low]) : EndOf(s[low + 1]);
      s[low].frameCount = end - s[low].firstFrame;
      s[low].positions += s[low + 1].positions;
      for (int32_t k = low + 1; k + 1 < *count; ++k) s[k] = s[k + 1];
      --*count;
      j = low;
    }
  }
}

// A position of frames [first, end) of the track.
void AddSuspect(LogTrack* track, int64_t first, int64_t end) {
  track->suspectCount =
      AddLogStretch(track->suspects, track->suspectCount, LOG_SUSPECT_CAPACITY, LogStretch{first, end - first, 1});
}

// EAC's "Suspicious position 0:02:20" or "... 0:02:20 - 0:02:22": a label of
// words (no digit, colon or path separator) and a position of h:mm:ss. Its
// timing problems have the same layout; where their label is known (in
// English) they are not positions.
bool TakeEacPosition(LogTrack* track, const char* line) {
  const char* time = line;
  while (*time != 0 && (*time < '0' || *time > '9')) ++time;
  if (time == line || !IsSpace(time[-1])) return false;
  for (const char* p = line; p < time; ++p) {
    if (*p == ':' || *p == '/' || *p == '\\') return false;
  }
  if (StartsWith(line, "Timing problem")) return false;
  int64_t first = 0, end = 0;
  if (!PositionAt(time, EacTime, LOG_FRAMES_PER_SECOND, &first, &end)) return false;
  AddSuspect(track, first, end);
  return true;
}

// XLD's "(1) 00:19:28" or "(2) 01:02:03-01:02:10", an entry of its list of
// suspicious or damaged sector positions.
bool TakeXldPosition(LogTrack* track, const char* line) {
  if (line[0] != '(') return false;
  const char* p = line + 1;
  int64_t n = 0;
  if (!Digits(&p, 1, 9, &n) || *p != ')' || !IsSpace(p[1])) return false;
  int64_t first = 0, end = 0;
  if (!PositionAt(SkipSpace(p + 1), XldTime, LOG_FRAMES_PER_SECTOR, &first, &end)) return false;
  AddSuspect(track, first, end);
  return true;
}

// A line of an EAC track's section (or a range's): its checksums, its
// positions, its file's name. False for any other line.
bool TakeEacLine(LogTrack* track, const char* line) {
  uint32_t value = 0;
  const char* bracket = std::strchr(line, '[');
  if (bracket != nullptr && Hex8At(bracket + 1, &value) && bracket[9] == ']') {
    // "[sum]  (AR v2)"; before there were two versions, no version.
    if (Contains(line, "AR v2")) {
      track->hasArV2 = true;
      track->arV2 = value;
    } else {
      track->hasArV1 = true;
      track->arV1 = value;
    }
    return true;
  }
  if (Contains(line, "CRC") && LastHex8(line, &value)) {
    if (Contains(line, "Test")) return true;
    track->hasCopyCrc = true;
    track->copyCrc = value;
    return true;
  }
  if (TakeEacPosition(track, line)) return true;
  if (track->baseName[0] == 0 && HasAudioExtension(line)) {
    const char* p = line;
    while (*p != 0 && !IsSpace(*p)) ++p;
    TakeFileName(track, p);
    return true;
  }
  return false;
}

// Exact Audio Copy's layout (and CUETools', which follows it). A log with no
// track section is read again as a range rip (rangeRip): its section starts
// at the first line of a section's, where no "label : value" line of the
// log's settings is.
void ReadEac(RipperLog* log, bool rangeRip) {
  TocRows rows{};
  LogTrack* track = nullptr;
  for (int32_t i = 0; i < LineCount; ++i) {
    const char* line = SkipSpace(Lines[i]);
    if (TakeTocRow(rows, line)) continue;
    if (Contains(line, "Null samples used in CRC calculations")) {
      const char* value = std::strchr(line, ':');
      log->crcWithoutNulls = value != nullptr && StartsWith(SkipSpace(value + 1), "No");
      continue;
    }
    if (rangeRip) {
      if (track == nullptr && !Contains(line, " : ")) {
        track = BeginTrack(log, 1);
        if (!TakeEacLine(track, line)) {
          --log->trackCount;
          track = nullptr;
        }
        continue;
      }
    } else if (const int32_t header = TrackHeader(line)) {
      track = BeginTrack(log, header);
      continue;
    }
    if (track != nullptr) TakeEacLine(track, line);
  }
  TakeToc(rows, log);
}

// X Lossless Decoder's layout: "Label : value" lines under "Track 01".
void ReadXld(RipperLog* log) {
  TocRows rows{};
  LogTrack* track = nullptr;
  for (int32_t i = 0; i < LineCount; ++i) {
    const char* line = SkipSpace(Lines[i]);
    if (TakeTocRow(rows, line)) continue;
    if (const int32_t header = TrackHeader(line)) {
      track = BeginTrack(log, header);
      continue;
    }
    if (track == nullptr || TakeXldPosition(track, line)) continue;
    const char* colon = std::strstr(line, " : ");
    if (colon == nullptr) continue;
    // The value is the first word after the colon ("B1966831 (9E3FBAA9 w/correction)").
    uint32_t value = 0;
    if (StartsWith(line, "Filename")) {
      TakeFileName(track, colon + 3);
    } else if (!Hex8At(SkipSpace(colon + 3), &value) || Contains(line, "test run")) {
      continue;
    } else if (StartsWith(line, "CRC32 hash (skip zero)")) {
      track->hasCrcNoNulls = true;
      track->crcNoNulls = value;
    } else if (StartsWith(line, "CRC32 hash")) {
      track->hasCopyCrc = true;
      track->copyCrc = value;
    } else if (StartsWith(line, "AccurateRip v2 signature")) {
      track->hasArV2 = true;
      track->arV2 = value;
    } else if (StartsWith(line, "AccurateRip v1 signature") || StartsWith(line, "AccurateRip signature")) {
      track->hasArV1 = true;
      track->arV1 = value;
    }
  }
  TakeToc(rows, log);
}

int32_t Indent(const char* line) { return static_cast<int32_t>(SkipSpace(line) - line); }

// "N:" alone (whipper's track keys): N, else 0.
int32_t YamlNumberKey(const char* line) {
  const char* p = SkipSpace(line);
  int64_t n = 0;
  if (!Number(&p, &n) || *p != ':' || *SkipSpace(p + 1) != 0) return 0;
  return n >= 1 && n <= DISC_MAX_TRACKS ? static_cast<int32_t>(n) : 0;
}

// whipper's YAML: "TOC:" and "Tracks:" sections keyed by track number.
void ReadWhipper(RipperLog* log) {
  TocRows rows{};
  enum { OTHER, TOC, TRACKS } section = OTHER;
  LogTrack* track = nullptr;
  int64_t tocNumber = 0, tocStart = -1;
  int32_t arVersion = 0;  // inside "AccurateRip v1:" or "v2:"
  for (int32_t i = 0; i < LineCount; ++i) {
    const char* raw = Lines[i];
    const char* line = SkipSpace(raw);
    if (*line == 0) continue;
    if (Indent(raw) == 0) {
      section = StartsWith(line, "TOC:") ? TOC : StartsWith(line, "Tracks:") ? TRACKS : OTHER;
      track = nullptr;
      continue;
    }
    const int32_t key = Indent(raw) == 2 ? YamlNumberKey(line) : 0;
    int64_t value64 = 0;
    if (section == TOC) {
      if (key != 0) {
        tocNumber = key;
        tocStart = -1;
      } else if (StartsWith(line, "Start sector:")) {
        const char* p = line + 13;
        if (Number(&p, &value64)) tocStart = value64;
      } else if (StartsWith(line, "End sector:")) {
        const char* p = line + 11;
        if (tocStart >= 0 && Number(&p, &value64)) AddTocRow(rows, tocNumber, tocStart, value64);
      }
      continue;
    }
    if (section != TRACKS) continue;
    if (key != 0) {
      track = BeginTrack(log, key);
      arVersion = 0;
      continue;
    }
    if (track == nullptr) continue;
    uint32_t value = 0;
    if (StartsWith(line, "Filename:")) {
      TakeFileName(track, line + 9);
    } else if (StartsWith(line, "AccurateRip v1:")) {
      arVersion = 1;
    } else if (StartsWith(line, "AccurateRip v2:")) {
      arVersion = 2;
    } else if (StartsWith(line, "Copy CRC:") && LastHex8(line, &value)) {
      track->hasCopyCrc = true;
      track->copyCrc = value;
    } else if (StartsWith(line, "Local CRC:") && LastHex8(line, &value)) {
      if (arVersion == 1) {
        track->hasArV1 = true;
        track->arV1 = value;
      } else if (arVersion == 2) {
        track->hasArV2 = true;
        track->arV2 = value;
      }
    }
  }
  TakeToc(rows, log);
}

}  // namespace

int32_t AddLogStretch(LogStretch* table, int32_t count, int32_t capacity, const LogStretch& stretch) {
  if (capacity <= 0 || stretch.frameCount <= 0) return count;
  const int64_t first = stretch.firstFrame;
  const int64_t end = EndOf(stretch);
  int32_t at = 0;  // stretches that start at first or before it
  while (at < count && table[at].firstFrame <= first) ++at;
  int32_t j = -1;
  if (at > 0 && first <= EndOf(table[at - 1])) {
    j = at - 1;
  } else if (at < count && end >= table[at].firstFrame) {
    j = at;
  } else if (count >= capacity) {
    j = count - 1;
  }
  if (j < 0) {
    for (int32_t k = count; k > at; --k) table[k] = table[k - 1];
    table[at] = stretch;
    return count + 1;
  }
  const int64_t from = first < table[j].firstFrame ? first : table[j].firstFrame;
  const int64_t to = end > EndOf(table[j]) ? end : EndOf(table[j]);
  table[j] = LogStretch{from, to - from, table[j].positions + stretch.positions};
  JoinNeighbours(table, &count, j);
  return count;
}

const LogTrack* LogTrackOfName(const RipperLog& log, const char* name, int32_t fileIndex) {
  bool named = false;
  for (int32_t t = 0; t < log.trackCount; ++t) named = named || log.tracks[t].baseName[0] != 0;
  char base[LOG_NAME_CAPACITY];
  LogBaseName(name, base);
  for (int32_t t = 0; t < log.trackCount; ++t) {
    const LogTrack& track = log.tracks[t];
    if (named ? std::strcmp(track.baseName, base) == 0 : track.number == fileIndex + 1) return &track;
  }
  return nullptr;
}

void LogBaseName(const char* fileName, char* name) {
  const char* base = fileName;
  for (const char* p = fileName; *p != 0; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  const char* dot = std::strrchr(base, '.');
  size_t length = dot != nullptr && dot != base ? static_cast<size_t>(dot - base) : std::strlen(base);
  if (length >= static_cast<size_t>(LOG_NAME_CAPACITY)) length = LOG_NAME_CAPACITY - 1;
  std::memcpy(name, base, length);
  name[length] = 0;
}

LogParseStatus ParseRipperLog(const uint8_t* bytes, int64_t size, RipperLog* log) {
  std::memset(log, 0, sizeof *log);
  if (size <= 0 || size > LOG_MAX_BYTES) return LOG_NOT_A_LOG;
  DecodeLines(bytes, size);
  bool known = false;
  for (int32_t i = 0; i < LineCount && i < 40 && !known; ++i) {
    const char* line = SkipSpace(Lines[i]);
    if (Contains(line, "X Lossless Decoder")) {
      log->kind = LOG_XLD;
      known = true;
    } else if (StartsWith(line, "Log created by: whipper")) {
      log->kind = LOG_WHIPPER;
      known = true;
    } else if (Contains(line, "Exact Audio Copy") || Contains(line, "EAC extraction logfile") ||
               Contains(line, "CUERipper") || Contains(line, "CUETools")) {
      log->kind = LOG_EAC;
      known = true;
    }
  }
  if (!known) return LOG_NOT_A_LOG;
  switch (log->kind) {
    case LOG_EAC:
      ReadEac(log, false);
      if (log->trackCount == 0) ReadEac(log, true);
      break;
    case LOG_XLD: ReadXld(log); break;
    case LOG_WHIPPER: ReadWhipper(log); break;
  }
  return log->trackCount > 0 ? LOG_PARSED : LOG_NOT_A_LOG;
}
