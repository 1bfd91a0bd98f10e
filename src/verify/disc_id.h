// A CD's identity as the AccurateRip database and CDDB name it, from its
// table of contents: the two AccurateRip disc ids, the CDDB id, and the name
// and path of the database's response file for the disc.
#pragma once

#include <cstdint>

constexpr int32_t DISC_MAX_TRACKS = 99;
constexpr int32_t CD_SECTOR_BYTES = 2352;       // one sector of CD audio: 588 frames
constexpr int32_t CD_SECTORS_PER_SECOND = 75;
constexpr int32_t CD_LEAD_IN_SECTORS = 150;     // before sector 0: two seconds

struct DiscTrack {
  int64_t start;  // sector of its index 1
  bool audio;
};

struct DiscToc {
  int32_t trackCount;  // every track, data tracks included: 1 to DISC_MAX_TRACKS
  DiscTrack tracks[DISC_MAX_TRACKS];
  int64_t leadOut;     // the disc's lead-out sector, after its last track
};

struct DiscIds {
  int32_t audioTracks;
  uint32_t id1;   // sum of the audio tracks' starts and the lead-out
  uint32_t id2;   // the same weighted by position (an audio track by its index among them)
  uint32_t cddb;
};

// The table of contents of audio tracks laid back to back from sector 0,
// trackSectors[k] sectors each, as rippers write track files (each track's
// gap appended to the one before). False for no track, more than
// DISC_MAX_TRACKS, or a track of no sectors.
bool TocOfTracks(const int64_t* trackSectors, int32_t count, DiscToc* toc);

// The ids of toc. The CDDB id counts every track (a data track too) and the
// disc's length from the first track's start to the lead-out; the
// AccurateRip ids count the audio tracks and the lead-out.
DiscIds DiscIdsOf(const DiscToc& toc);

// "dBAR-004-0005a3f2-0021bd7c-2f0a8d04.bin": the response file's name. And
// its path in the database, "accuraterip/2/f/3/" and the name: the last,
// second-last and third-last hex digit of id1 as folders. Return the length
// (0 when text is too small).
int32_t FormatResponseName(const DiscIds& ids, char* text, int32_t capacity);
int32_t FormatResponsePath(const DiscIds& ids, char* text, int32_t capacity);
