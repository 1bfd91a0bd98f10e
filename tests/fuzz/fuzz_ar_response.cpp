// The AccurateRip response reader on arbitrary bytes. The reference is the
// plain reading of a chain: records of 13 + 9 * N bytes, N from the first
// byte of each, one after another to the end. A chain the reader takes must
// be such a chain with one N throughout, of at most AR_MAX_RECORDS records,
// and must come back byte for byte when written out again; one it refuses
// must not be. The matches of a track are checked against a plain count
// over the records, for the sums the input's own entries hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "verify/accuraterip_response.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_ar_response: %s\n", what);
  std::abort();
}

// The reference: true for a whole chain of one track count (in *tracks),
// with its number of records in *records.
bool PlainChain(const uint8_t* data, size_t size, int32_t* tracks, int32_t* records) {
  *tracks = 0;
  *records = 0;
  if (size == 0) return false;
  size_t at = 0;
  while (at < size) {
    const int32_t n = data[at];
    if (n < 1 || n > DISC_MAX_TRACKS || size - at < 13 + 9 * static_cast<size_t>(n)) return false;
    if (*records > 0 && n != *tracks) return false;
    *tracks = n;
    ++*records;
    at += 13 + 9 * static_cast<size_t>(n);
  }
  return *records <= AR_MAX_RECORDS;
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

ArResponse Response;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t tracks = 0;
  int32_t records = 0;
  const bool chain = PlainChain(data, size, &tracks, &records);
  const ArParseStatus status = ParseArResponse(data, static_cast<int64_t>(size), &Response);
  if ((status == AR_PARSED) != chain) Fail("taken where the plain reading refuses, or the other way");
  if (!chain) return 0;
  if (Response.trackCount != tracks || Response.recordCount != records) Fail("counts differ");
  std::vector<uint8_t> out;
  for (int32_t r = 0; r < Response.recordCount; ++r) {
    const ArRecord& record = Response.records[r];
    out.push_back(static_cast<uint8_t>(tracks));
    Put32(out, record.id1);
    Put32(out, record.id2);
    Put32(out, record.cddb);
    for (int32_t k = 0; k < tracks; ++k) {
      out.push_back(record.tracks[k].confidence);
      Put32(out, record.tracks[k].checksum);
      Put32(out, record.tracks[k].offsetChecksum);
    }
  }
  if (out.size() != size || !std::equal(out.begin(), out.end(), data)) Fail("not the bytes read");
  // Each track, for the sums of the first record's entry and the last's.
  for (int32_t k = 0; k < tracks; ++k) {
    const uint32_t v1 = Response.records[0].tracks[k].checksum;
    const uint32_t v2 = Response.records[records - 1].tracks[k].checksum;
    ArMatch want{false, false, 0, 0};
    for (int32_t r = 0; r < records; ++r) {
      const ArTrackEntry& e = Response.records[r].tracks[k];
      if (e.confidence == 0 || (e.checksum != v1 && e.checksum != v2)) continue;
      want.v1 = want.v1 || e.checksum == v1;
      want.v2 = want.v2 || e.checksum == v2;
      want.confidence += e.confidence;
      ++want.records;
    }
    const ArMatch got = MatchArTrack(Response, k, v1, v2);
    if (got.v1 != want.v1 || got.v2 != want.v2 || got.confidence != want.confidence || got.records != want.records) {
      Fail("a track's matches differ from the plain count");
    }
  }
  return 0;
}
