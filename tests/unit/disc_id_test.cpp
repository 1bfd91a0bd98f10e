// A disc's AccurateRip and CDDB ids from its table of contents, against ids
// that other programs computed: EAC's and dBpoweramp's for an enhanced CD
// (audio, then a data track in a second session) and a mixed-mode CD (data
// first), as published with their tables of contents; whipper's for discs of
// audio only and its response path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "verify/disc_id.h"

namespace {

struct DiscCase {
  const char* name;
  std::vector<int64_t> starts;  // sectors from 0
  int32_t dataTrack;            // the one of them that is a data track, -1 for none
  int64_t leadOut;
  const char* responseName;
  const char* path;  // "" when not checked
};

DiscToc TocOf(const DiscCase& c) {
  DiscToc toc{};
  toc.trackCount = static_cast<int32_t>(c.starts.size());
  for (size_t k = 0; k < c.starts.size(); ++k) {
    toc.tracks[k] = DiscTrack{c.starts[k], static_cast<int32_t>(k) != c.dataTrack};
  }
  toc.leadOut = c.leadOut;
  return toc;
}

const DiscCase DISC_CASES[] = {
    // Recoil, "Liquid": ten audio tracks and a data track; the lead-out is the disc's.
    {"EnhancedCd",
     {0, 12617, 40337, 63075, 93260, 117965, 151715, 184190, 215110, 247305, 281585},
     10,
     333651,
     "dBAR-010-00164419-00b9f6e2-9e11600b.bin",
     ""},
    // "Mortal Kombat Trilogy": a data track first, 28 audio tracks.
    {"MixedModeCd",
     {0,      66578,  76352,  85813,  93610,  103898, 115916, 124593, 134056, 142766,
      151702, 160570, 169275, 178581, 188309, 196561, 206204, 214695, 223536, 225596,
      226234, 232518, 239297, 239781, 244839, 254114, 259916, 261072, 261524},
     0,
     261826,
     "dBAR-028-00517a54-05a845d2-af0da31d.bin",
     ""},
    {"ThreeTracksBackToBack", {0, 1000, 3000}, -1, 6000, "dBAR-003-00002710-000088b9-0e005003.bin",
     "accuraterip/0/1/7/dBAR-003-00002710-000088b9-0e005003.bin"},
    {"FourTracks", {0, 13672, 30015, 47600}, -1, 63210, "dBAR-004-00025b81-000984e0-24034a04.bin",
     "accuraterip/1/8/b/dBAR-004-00025b81-000984e0-24034a04.bin"},
    {"OneSector", {0}, -1, 1, "dBAR-001-00000001-00000003-02000001.bin", ""},
    {"FirstTrackAfterAPregap", {32, 18000, 40000}, -1, 88000, "dBAR-003-00023a70-0007c080-17049503.bin", ""},
};

class DiscIds : public ::testing::TestWithParam<DiscCase> {};

TEST_P(DiscIds, AsOtherProgramsComputeThem) {
  const DiscCase& c = GetParam();
  const ::DiscIds ids = DiscIdsOf(TocOf(c));
  char text[128];
  ASSERT_GT(FormatResponseName(ids, text, sizeof text), 0);
  EXPECT_EQ(std::string(text), c.responseName);
  if (c.path[0] != 0) {
    ASSERT_GT(FormatResponsePath(ids, text, sizeof text), 0);
    EXPECT_EQ(std::string(text), c.path);
  }
}

INSTANTIATE_TEST_SUITE_P(, DiscIds, ::testing::ValuesIn(DISC_CASES), CaseName());

TEST(DiscToc, TracksBackToBackFromSectorZero) {
  const int64_t sectors[] = {1000, 2000, 3000};
  DiscToc toc{};
  ASSERT_TRUE(TocOfTracks(sectors, 3, &toc));
  EXPECT_EQ(toc.trackCount, 3);
  EXPECT_EQ(toc.tracks[0].start, 0);
  EXPECT_EQ(toc.tracks[1].start, 1000);
  EXPECT_EQ(toc.tracks[2].start, 3000);
  EXPECT_TRUE(toc.tracks[2].audio);
  EXPECT_EQ(toc.leadOut, 6000);
  const int64_t empty[] = {1000, 0};
  EXPECT_FALSE(TocOfTracks(empty, 2, &toc));
  EXPECT_FALSE(TocOfTracks(sectors, 0, &toc));
  std::vector<int64_t> many(DISC_MAX_TRACKS + 1, 100);
  EXPECT_FALSE(TocOfTracks(many.data(), DISC_MAX_TRACKS + 1, &toc));
  EXPECT_TRUE(TocOfTracks(many.data(), DISC_MAX_TRACKS, &toc));
}

}  // namespace
