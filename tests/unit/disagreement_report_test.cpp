// The report's parts on their own: stretches from the vote's events, times,
// CSV rows, the timeline's columns and its SVG text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "platform/platform.h"
#include "report/disagreement_report.h"
#include "report/timeline_svg.h"
#include "workspace_fixture.h"

namespace {

using workspace_fixture::ReadFileText;
using workspace_fixture::TempFolder;

constexpr uint32_t A = 1, B = 2, C = 4, D = 8;

std::string Rows(const std::vector<VoteEvent>& events, const SampleClock& clock, int32_t sources) {
  StretchBuilder builder;
  StartStretches(builder);
  std::string rows;
  char row[STRETCH_ROW_CAPACITY];
  Stretch closed;
  for (const VoteEvent& e : events) {
    if (AddStretchEvent(builder, e, &closed)) rows += std::string(row, FormatStretchRow(closed, clock, sources, row, sizeof row));
  }
  if (EndStretches(builder, &closed)) rows += std::string(row, FormatStretchRow(closed, clock, sources, row, sizeof row));
  return rows;
}

const SampleClock STEREO_44K{4, 44100};

struct StretchCase {
  const char* name;
  std::vector<VoteEvent> events;  // firstWord, wordCount, disagreeing, kind
  std::string rows;
};

class StretchRows : public ::testing::TestWithParam<StretchCase> {};

TEST_P(StretchRows, GroupsPositionsOfOneKind) {
  EXPECT_EQ(Rows(GetParam().events, STEREO_44K, 3), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StretchRows,
    ::testing::Values(
        StretchCase{"none", {}, ""},
        // A click over two frames, one word between its parts agreeing.
        StretchCase{"one_click",
                    {{88200, 1, B, VOTE_POOR}, {88201, 1, B, VOTE_POOR}, {88203, 1, B, VOTE_POOR}},
                    "Poor,00:01.000,88200,88203,44100,44101,4,3,b\n"},
        // 1,023 words between: one stretch; 1,024: two.
        StretchCase{"gap_below_the_limit",
                    {{1000, 1, B, VOTE_POOR}, {2024, 1, C, VOTE_POOR}},
                    "Poor,00:00.011,1000,2024,500,1012,1025,2,bc\n"},
        StretchCase{"gap_at_the_limit",
                    {{1000, 1, B, VOTE_POOR}, {2025, 1, C, VOTE_POOR}},
                    "Poor,00:00.011,1000,1000,500,500,1,1,b\nPoor,00:00.022,2025,2025,1012,1012,1,1,c\n"},
        // An NG position ends the open Poor stretch; rows never overlap.
        StretchCase{"ng_inside_poor",
                    {{10, 1, A, VOTE_POOR}, {12, 2, A | B | C, VOTE_NG}, {20, 1, C, VOTE_POOR}},
                    "Poor,00:00.000,10,10,5,5,1,1,a\nNG,00:00.000,12,13,6,6,2,2,abc\n"
                    "Poor,00:00.000,20,20,10,10,1,1,c\n"},
        // A larger group winning is no stretch and does not split one.
        StretchCase{"other_disagreements_are_left_out",
                    {{5, 1, B, VOTE_POOR}, {6, 100, D, VOTE_DISAGREE}, {30, 1, B, VOTE_POOR}},
                    "Poor,00:00.000,5,30,2,15,26,2,b\n"},
        // Words as large as a 4 GiB file's.
        StretchCase{"largest_words",
                    {{2147483000, 600, A | B | C, VOTE_NG}},
                    "NG,405:47.879,2147483000,2147483599,1073741500,1073741799,600,600,abc\n"},
        // A capture ending early: a long Poor stretch in one event.
        StretchCase{"long_event",
                    {{4410000, 1000000, C, VOTE_POOR}},
                    "Poor,00:50.000,4410000,5409999,2205000,2704999,1000000,1000000,c\n"}),
    CaseName());

TEST(StretchRows, FramesAndTimesFollowTheFormat) {
  const std::vector<VoteEvent> events = {{96003, 4, A | B | C, VOTE_NG}};
  // 24-bit stereo at 48 kHz: 6-byte frames, the last word's second byte in frame 32002.
  EXPECT_EQ(Rows(events, SampleClock{6, 48000}, 3), "NG,00:00.666,96003,96006,32001,32002,4,4,abc\n");
  // No format chunk: one 16-bit channel, no time.
  EXPECT_EQ(Rows(events, SampleClock{2, 0}, 3), "NG,,96003,96006,96003,96006,4,4,abc\n");
  // Every capture letter, in order.
  const std::vector<VoteEvent> all = {{0, 1, (1u << 26) - 1, VOTE_NG}};
  EXPECT_EQ(Rows(all, STEREO_44K, 26), "NG,00:00.000,0,0,0,0,1,1,abcdefghijklmnopqrstuvwxyz\n");
}

TEST(ShiftRows, TheFramesAChangeLacksAndTheWordsWithoutAVote) {
  struct Case {
    int32_t capture;
    ShiftChange change;
    SampleClock clock;
    const char* row;
  };
  const Case cases[] = {
      // 300 stereo frames missing from 1 s on: 600 words without a vote.
      {1, {44100, -1200, -300}, {4, 44100}, "SHIFT,00:01.000,88200,88799,44100,44399,600,-300,b\n"},
      // 24-bit mono, late by 7: no frame lacking, its frame's words given.
      {0, {48001, 7, 7}, {3, 48000}, "SHIFT,00:01.000,72001,72002,48001,48001,0,+7,a\n"},
      // Two frames of 3 bytes lacking from frame 5 (bytes 15 to 20): words 7
      // to 10 hold bytes of them, without a sample rate no time.
      {25, {5, -2, -2}, {3, 0}, "SHIFT,,7,10,5,6,4,-2,z\n"},
  };
  for (const Case& c : cases) {
    char row[STRETCH_ROW_CAPACITY];
    EXPECT_EQ(std::string(row, FormatShiftRow(c.capture, c.change, c.clock, row, sizeof row)), c.row);
  }
}

TEST(ClockTime, MinutesSecondsAndMilliseconds) {
  struct Case {
    int64_t frame;
    int32_t rate;
    const char* text;
  };
  const Case cases[] = {{0, 44100, "00:00.000"},          {66150, 44100, "00:01.500"},
                        {44099, 44100, "00:00.999"},      {44100 * 59, 44100, "00:59.000"},
                        {44100 * 60, 44100, "01:00.000"}, {(74 * 60 + 12) * 44100LL + 15215, 44100, "74:12.345"},
                        {123 * 60 * 48000LL, 48000, "123:00.000"},
                        {0xFFFFFFFFLL, 8000, "8947:50.911"}, {100, 0, ""}};
  for (const Case& c : cases) {
    char text[24];
    const int32_t length = FormatClockTime(c.frame, c.rate, text, sizeof text);
    EXPECT_EQ(std::string(text), c.text) << c.frame << " at " << c.rate;
    EXPECT_EQ(length, static_cast<int32_t>(std::string(c.text).size()));
  }
}

TEST(Timeline, EventsAreSplitOverTheColumnsTheyCross) {
  TimelineBins bins;
  StartTimeline(bins, 4800, 3);  // ten words a column
  AddTimelineEvent(bins, {5, 20, B | C, VOTE_POOR});  // columns 0 (5), 1 (10), 2 (5)
  AddTimelineEvent(bins, {4795, 100, A | B | C, VOTE_NG});  // past the end: 5 words
  EXPECT_EQ(bins.poor[0], 5);
  EXPECT_EQ(bins.poor[1], 10);
  EXPECT_EQ(bins.poor[2], 5);
  EXPECT_EQ(bins.disagreements[0][0], 0);
  EXPECT_EQ(bins.disagreements[1][1], 10);
  EXPECT_EQ(bins.disagreements[2][2], 5);
  EXPECT_EQ(bins.ng[TIMELINE_COLUMNS - 1], 5);
  EXPECT_EQ(bins.disagreements[0][TIMELINE_COLUMNS - 1], 5);
  // Columns of a file shorter than the columns: the words still land in order.
  StartTimeline(bins, 7, 3);
  for (int64_t w = 0; w < 7; ++w) AddTimelineEvent(bins, {w, 1, A, VOTE_DISAGREE});
  int64_t sum = 0;
  for (int32_t c = 0; c < TIMELINE_COLUMNS; ++c) sum += bins.disagreements[0][c];
  EXPECT_EQ(sum, 7);
  EXPECT_EQ(ColumnStart(bins, TIMELINE_COLUMNS), 7);
}

TEST(Timeline, MarkLevelsRiseWithTheShareOfTheColumn) {
  struct Case {
    int64_t count, words;
    int32_t level;
  };
  const Case cases[] = {{0, 1000000, 0}, {1, 1000000, 1}, {999, 1000000, 1}, {1000, 1000000, 2},
                        {10000, 1000000, 3}, {100000, 1000000, 4}, {500000, 1000000, 5},
                        {1000000, 1000000, 5}, {3, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(MarkLevel(c.count, c.words), c.level) << c.count << "/" << c.words;
}

std::string Svg(const TimelineBins& bins, const SampleClock& clock, const char* title) {
  TempFolder folder;
  const std::string path = folder.Join("t.svg");
  PlatformFile* file = PlatformOpenWrite(path.c_str());
  EXPECT_NE(file, nullptr);
  EXPECT_TRUE(WriteTimelineSvg(file, bins, clock, title));
  EXPECT_TRUE(PlatformClose(file));
  return ReadFileText(path).value_or("");
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(TimelineSvg, LanesMarksAndTimeAxisOfASeventyFourMinuteFile) {
  TimelineBins bins;
  const int64_t words = 74LL * 60 * 44100 * 2;
  StartTimeline(bins, words, 4);
  // A click in b every minute, d off for the last tenth, one NG stretch.
  for (int64_t w = 0; w < words; w += 44100 * 2 * 60) AddTimelineEvent(bins, {w, 6, B, VOTE_POOR});
  AddTimelineEvent(bins, {words - words / 10, words / 10, D, VOTE_DISAGREE});
  AddTimelineEvent(bins, {words / 2, 400, A | B | C | D, VOTE_NG});
  const std::string svg = Svg(bins, STEREO_44K, "take <1> & \"two\" \xe6\x97\xa5.wav");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  EXPECT_NE(svg.find(">take &lt;1&gt; &amp; &quot;two&quot; ???.wav</text>"), std::string::npos);
  for (const char* lane : {">NG<", ">Poor<", ">a<", ">b<", ">c<", ">d<"}) EXPECT_EQ(Count(svg, lane), 1u) << lane;
  // Ticks every ten minutes of 74.
  for (const char* label : {">00:00<", ">10:00<", ">70:00<"}) EXPECT_EQ(Count(svg, label), 1u) << label;
  EXPECT_EQ(Count(svg, ">80:00<"), 0u);
  // d's last tenth is one dark mark (48 columns, 96 pixels), full height.
  EXPECT_NE(svg.find("width=\"96\" height=\"18\" fill=\"#08306b\""), std::string::npos);
  // The NG stretch: one band over the four capture lanes.
  EXPECT_EQ(Count(svg, "fill-opacity=\"0.25\""), 1u);
  // The clicks: a light mark each, in b's lane and in the Poor lane.
  EXPECT_GE(Count(svg, "fill=\"#9ecae1\""), 74u);
  EXPECT_EQ(Count(svg, "fill=\"#fdd0a2\""), 74u);
}

TEST(TimelineSvg, WithoutASampleRateTheAxisCountsFrames) {
  TimelineBins bins;
  StartTimeline(bins, 10000, 3);
  const std::string svg = Svg(bins, SampleClock{2, 0}, "x.wav");
  EXPECT_NE(svg.find(">frame<"), std::string::npos);
  EXPECT_NE(svg.find(">10000<"), std::string::npos);
  EXPECT_EQ(Count(svg, "fill-opacity"), 0u);  // nothing to mark
}

}  // namespace
