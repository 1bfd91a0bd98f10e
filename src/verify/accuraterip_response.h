// An AccurateRip response as the database gives it for one disc (the file
// the user saved): a chain of records, one per pressing and checksum
// version, each
//   u8 N, u32le id1, u32le id2, u32le cddb,
//   then N times { u8 confidence, u32le track checksum, u32le offset-finding checksum }
// and which of its records a track's AccurateRip sums match.
#pragma once

#include <cstdint>

#include "verify/disc_id.h"

constexpr int32_t AR_MAX_RECORDS = 256;
// The largest response file read: every record of the most tracks.
constexpr int32_t AR_MAX_RESPONSE_BYTES = AR_MAX_RECORDS * (13 + 9 * DISC_MAX_TRACKS);

struct ArTrackEntry {
  uint8_t confidence;
  uint32_t checksum;        // the track's v1 or v2 sum
  uint32_t offsetChecksum;  // v1 sum over 588 frames from frame 450 * 588
};

struct ArRecord {
  uint32_t id1;
  uint32_t id2;
  uint32_t cddb;
  ArTrackEntry tracks[DISC_MAX_TRACKS];
};

struct ArResponse {
  int32_t trackCount;  // N of every record
  int32_t recordCount;
  ArRecord records[AR_MAX_RECORDS];
};

enum ArParseStatus : int32_t {
  AR_PARSED = 0,
  AR_NOT_A_CHAIN,      // empty, cut off, a record of no tracks or more than DISC_MAX_TRACKS
  AR_TRACKS_DIFFER,    // records for different numbers of tracks
  AR_TOO_MANY_RECORDS,
};

// Reads the size bytes of a response into response.
ArParseStatus ParseArResponse(const uint8_t* bytes, int64_t size, ArResponse* response);

// Writes response's records, in order, as the database gives them (what
// ParseArResponse reads back) into bytes: the count written, or 0 when
// capacity is too small or the response has no record or a track count
// outside 1 to DISC_MAX_TRACKS.
int64_t FormatArResponse(const ArResponse& response, uint8_t* bytes, int64_t capacity);

// True when some record's ids are not the disc's.
bool ArIdsDiffer(const ArResponse& response, const DiscIds& ids);

struct ArMatch {
  bool v1;             // some record's checksum of the track is the v1 sum
  bool v2;
  int32_t confidence;  // summed over the matching records
  int32_t records;     // how many match
};

// Which records a stream's sums of track (0-based) match. An entry of
// confidence 0 (the database holds no checksum there) matches nothing.
ArMatch MatchArTrack(const ArResponse& response, int32_t track, uint32_t v1, uint32_t v2);
