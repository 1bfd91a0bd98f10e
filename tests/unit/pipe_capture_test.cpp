// Captures written to a pipe and longer than the size their header states:
// sox leaves 0x7FFFF000 there and ffmpeg 0xFFFFFFFF, and a transfer of 62
// minutes of 96 kHz/24-bit stereo through sox, or one over 4 GiB through
// ffmpeg, goes on past it. The headers are the ones the tools write to a
// pipe; the captures are sparse files (a hole of digital silence, then a
// stretch of tones across the placeholder's end), so the gigabytes cost no
// disk but the merged file. Every sample past the placeholder is voted: a
// click there is outvoted and counted, the merged samples are the clean
// ones, and the merged header states what the file holds, as sox and
// ffprobe read it (RF64 past 4 GiB).
#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/batch.h"
#include "engine/wav_layout.h"
#include "platform/platform.h"
#include "shared/message_table.h"
#include "shared/slots.h"
#include "workspace_fixture.h"

namespace {

using namespace workspace_fixture;

void IgnoreText(const char*, void*) {}

// The header a tool writes to a pipe: its bytes up to its first sample.
Bytes PipeHeader(const std::string& command, const std::string& scratch) {
  const std::string written = Output(command + " 2>/dev/null");
  if (!WriteFileBytes(scratch, Bytes(written.begin(), written.end()))) return {};
  PlatformFile* file = PlatformOpenRead(scratch.c_str());
  if (file == nullptr) return {};
  const WavLayout layout = FindSamples(file);
  PlatformClose(file);
  const Bytes bytes = ReadFileBytes(scratch).value_or(Bytes{});
  if (!layout.chunked || static_cast<int64_t>(bytes.size()) < layout.dataStart) return {};
  return Bytes(bytes.begin(), bytes.begin() + layout.dataStart);
}

// A sparse file: header, then sampleBytes of samples that are zero but for
// the given pieces (sample byte offset, bytes).
struct Piece {
  int64_t at;
  Bytes bytes;
};

bool WriteSparse(const std::string& path, const Bytes& header, int64_t sampleBytes, const std::vector<Piece>& pieces) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size()) &&
            ::ftruncate(fd, static_cast<off_t>(header.size() + sampleBytes)) == 0;
  for (const Piece& piece : pieces) {
    ok = ok && ::pwrite(fd, piece.bytes.data(), piece.bytes.size(), static_cast<off_t>(header.size() + piece.at)) ==
                   static_cast<ssize_t>(piece.bytes.size());
  }
  return ::close(fd) == 0 && ok;
}

// True when file a from byte skipA on holds the bytes of file b from skipB
// on, to the end of both: read in large pieces (cmp's reads of a page take
// ten times as long over gigabytes).
bool SameToTheEnd(const std::string& a, int64_t skipA, const std::string& b, int64_t skipB) {
  const int fa = ::open(a.c_str(), O_RDONLY);
  const int fb = ::open(b.c_str(), O_RDONLY);
  static std::vector<uint8_t> pieceA(4 << 20), pieceB(4 << 20);
  bool same = fa >= 0 && fb >= 0;
  for (off_t at = 0; same;) {
    const ssize_t gotA = ::pread(fa, pieceA.data(), pieceA.size(), static_cast<off_t>(skipA) + at);
    const ssize_t gotB = ::pread(fb, pieceB.data(), pieceB.size(), static_cast<off_t>(skipB) + at);
    same = gotA == gotB && gotA >= 0 && std::equal(pieceA.begin(), pieceA.begin() + gotA, pieceB.begin());
    if (gotA <= 0) break;
    at += gotA;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

struct PipeCase {
  const char* what;
  const char* writer;  // the tool's command writing 1 s of 16-bit stereo to standard output
  int64_t samplePastStated;  // how far the samples run past the stated size
};

class PipeCaptures : public ::testing::TestWithParam<PipeCase> {};

TEST_P(PipeCaptures, AreVotedToTheirEndAndTheMergedHeaderSaysSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "gigabytes through the sanitizers' reads: the native tree runs this";
#endif
  const PipeCase& c = GetParam();
  TempFolder folder;
  const Bytes header = PipeHeader(c.writer, folder.Join("header.wav"));
  ASSERT_FALSE(header.empty());
  const uint32_t stated = static_cast<uint32_t>(header[header.size() - 4] | header[header.size() - 3] << 8 |
                                                header[header.size() - 2] << 16 |
                                                static_cast<uint32_t>(header[header.size() - 1]) << 24);
  // 3 s of tones (a sweep and noise, so that no two frames agree by
  // chance), a second of it before the stated end, the rest after.
  const std::string toneFile = folder.Join("tone.raw");
  ASSERT_EQ(RunTool("sox -R -n -r 44100 -c 2 -b 16 -e signed -t raw " + Quote(toneFile) +
                    " synth 3 sine 300-3000 pinknoise gain -6"),
            0);
  const Bytes tone = ReadFileBytes(toneFile).value();
  const int64_t total = (static_cast<int64_t>(stated) + c.samplePastStated) / 4 * 4;
  const int64_t toneAt = (static_cast<int64_t>(stated) - 176400) / 4 * 4;
  ASSERT_LE(toneAt + static_cast<int64_t>(tone.size()), total);
  // Clicks: a's past the stated end, b's before it and past it, at places apart.
  const auto click = [&](int64_t at) { return Piece{at, Bytes{0x10, 0x27, 0x10, 0x27}}; };
  const int64_t pastEnd = (static_cast<int64_t>(stated) - toneAt + 3) / 4 * 4;  // the tone's first frame past it
  struct Capture {
    char letter;
    std::vector<int64_t> clicks;  // sample byte offsets, frames apart
  };
  const Capture captures[] = {{'a', {pastEnd + 4000, pastEnd + 40000}},
                              {'b', {pastEnd - 80000, pastEnd + 100000}},
                              {'c', {}}};
  for (const Capture& capture : captures) {
    std::vector<Piece> pieces{{toneAt, tone}};
    Bytes& bytes = pieces[0].bytes;
    for (const int64_t at : capture.clicks) {
      for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(at + i)] = click(at).bytes[static_cast<size_t>(i)];
    }
    ASSERT_TRUE(MakeFolder(folder.Join(std::string(1, capture.letter))));
    ASSERT_TRUE(WriteSparse(folder.Join(std::string(1, capture.letter), "take.wav"), header, total, pieces));
  }
  const std::string clean = folder.Join("clean.raw");
  ASSERT_TRUE(WriteSparse(clean, {}, total, {{toneAt, tone}}));

  static char result[TEXT_CAPACITY];
  int32_t continueFlag = 1;
  const BatchStatus status = RunBatch(folder.PathWithSeparator().c_str(), LANG_ENGLISH, 0, &continueFlag, result,
                                      BatchCallbacks{IgnoreText, nullptr, nullptr, nullptr});
  ASSERT_EQ(status, BATCH_DONE) << result;
  // Each click is two words, where only a pair agrees; a's are past the
  // stated end.
  EXPECT_STREQ(result, "take.wav: NG=0, Poor=8, a=4, b=4, c=0\r\n");

  const std::string merged = folder.Join("take.wav");
  PlatformFile* file = PlatformOpenRead(merged.c_str());
  ASSERT_NE(file, nullptr);
  const WavLayout layout = FindSamples(file);
  PlatformClose(file);
  EXPECT_FALSE(layout.sizeFromFile) << "the merged header states a placeholder";
  EXPECT_EQ(layout.dataSize, total);
  EXPECT_EQ(layout.fileSize, layout.dataStart + total) << "chunks after the samples, or samples missing";
  EXPECT_TRUE(SameToTheEnd(merged, layout.dataStart, clean, 0)) << "the merged samples are not the clean ones";
  // Read as others read it: its frames, from its header.
  const std::string frames = std::to_string(total / 4) + "\n";
  EXPECT_EQ(Output("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " + Quote(merged)), frames);
  if (total < (int64_t{1} << 32)) {
    EXPECT_EQ(Output("soxi -s " + Quote(merged)), frames);
  } else {
    EXPECT_NE(layout.ds64At, NO_DS64) << "past 4 GiB the merged file is RF64";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, PipeCaptures,
    ::testing::Values(PipeCase{"sox", "sox -n -r 44100 -c 2 -b 16 -t wav - synth 1 sine 440", 4 << 20},
                      PipeCase{"ffmpeg", "ffmpeg -v error -f lavfi -i sine=d=1 -ac 2 -f wav -", 4 << 20}),
    [](const auto& p) { return std::string(p.param.what); });

}  // namespace

#endif
