/*
 * Turns the suspicious positions in captures' own logs into stretches of frames, handed out
 * through a callback, and checksums a capture's samples by reading them whole again. UseSuspects
 * puts the callback into the batch options with the run as its context, so the run has to stay
 * alive as long as those options are used. Both ways of reading, decoded FLAC and plain file, go
 * through one static buffer and one static checksum stream, so two reads must not overlap in time.
 */
#include "report/suspect_option.h"

#include "engine/flac_set.h"
#include "engine/wav_layout.h"
#include "platform/platform.h"
#include "shared/slots.h"
#include "shared/text_buffer.h"
#include "verify/verify_checksums.h"

namespace {

// What a capture is read again in: a piece at a time, into one stream.
uint8_t ReadPiece[1 << 18];
ChecksumStream WholeStream;

// Fills stretches and positions side by side, entry i of both for the same stretch. The logs of
// one capture share a single table, so stretches from different logs can join before they are
// copied out.
int32_t OnSuspectStretches(const char* name, int32_t fileIndex, int32_t capture, FrameStretch* stretches,
                           int32_t* positions, int32_t capacity, void* context) {
  const VerifyRun& run = *static_cast<const VerifyRun*>(context);
  LogStretch table[SUSPECT_STRETCH_CAPACITY];
  // The table on the stack has a fixed size, so a larger capacity from the caller is cut to it.
  if (capacity > SUSPECT_STRETCH_CAPACITY) capacity = SUSPECT_STRETCH_CAPACITY;
  int32_t count = 0;
  for (int32_t l = 0; l < run.logCount; ++l) {
    if (run.logOwners[l] != capture) continue;
    const LogTrack* track = LogTrackOfName(*run.logs[l], name, fileIndex);
    if (track != nullptr) count = AddSuspectStretches(*track, table, count, capacity);
  }
  for (int32_t i = 0; i < count; ++i) {
    stretches[i] = FrameStretch{table[i].firstFrame, table[i].frameCount};
    positions[i] = table[i].positions;
  }
  return count;
}

}  // namespace

int32_t AddSuspectStretches(const LogTrack& track, LogStretch* table, int32_t count, int32_t capacity) {
  for (int32_t i = 0; i < track.suspectCount; ++i) {
    const LogStretch& named = track.suspects[i];
    // Only the start is clipped. With a margin of M, 10 frames named from frame 5 give first 0,
    // end 15 + M and so a length of 15 + M: the clipped start shortens the stretch and does not
    // move its end.
    const int64_t first = named.firstFrame > SUSPECT_MARGIN_FRAMES ? named.firstFrame - SUSPECT_MARGIN_FRAMES : 0;
    const int64_t end = named.firstFrame + named.frameCount + SUSPECT_MARGIN_FRAMES;
    count = AddLogStretch(table, count, capacity, LogStretch{first, end - first, named.positions});
  }
  return count;
}

namespace {

void FeedWhole(const uint8_t* bytes, int32_t count, void*) { FeedChecksums(&WholeStream, bytes, count); }

}  // namespace

bool ReadCaptureChecksums(const char* workspaceDir, const char* name, int32_t capture, TrackPosition position,
                          CopyChecksums* sums) {
  char path[TEXT_CAPACITY];
  // Capture 0 lies in folder a, capture 1 in b and so on.
  const char folder[3] = {static_cast<char>('a' + capture), PLATFORM_SEPARATOR, 0};
  if (workspaceDir == nullptr || !CopyText(path, TEXT_CAPACITY, workspaceDir) ||
      !AppendText(path, TEXT_CAPACITY, folder) || !AppendText(path, TEXT_CAPACITY, name)) {
    return false;
  }
  if (HasAffixes(name, "", ".flac")) {
    // Decoded again as the vote took it, capture a telling how far.
    char pathA[TEXT_CAPACITY];
    const char folderA[3] = {'a', PLATFORM_SEPARATOR, 0};
    if (!CopyText(pathA, TEXT_CAPACITY, workspaceDir) || !AppendText(pathA, TEXT_CAPACITY, folderA) ||
        !AppendText(pathA, TEXT_CAPACITY, name)) {
      return false;
    }
    // Its length is known once it is decoded.
    StartChecksums(&WholeStream, FRAMES_AT_FINISH, position);
    if (!DecodeFlacCaptureSamples(path, pathA, capture, ReadPiece, sizeof ReadPiece, FeedWhole, nullptr)) return false;
    *sums = FinishChecksums(WholeStream);
    return true;
  }
  PlatformFile* file = PlatformOpenRead(path);
  if (file == nullptr) return false;
  const WavLayout layout = FindSamples(file);
  // A file whose layout is not chunked counts as having no samples.
  int64_t left = layout.chunked ? layout.heldBytes : 0;
  // The length is given in frames of four bytes: 4000 bytes are 1000 frames.
  StartChecksums(&WholeStream, left / 4, position);
  bool read = PlatformSeek(file, layout.dataStart);
  while (read && left > 0) {
    const int32_t want = left < static_cast<int64_t>(sizeof ReadPiece) ? static_cast<int32_t>(left) : sizeof ReadPiece;
    // A short read ends the loop. The stale rest of the piece is still fed, but the sums are then
    // not handed over, because read is false.
    read = PlatformRead(file, ReadPiece, want) == want;
    FeedChecksums(&WholeStream, ReadPiece, want);
    left -= want;
  }
  read = read && !PlatformReadFailed(file);
  PlatformClose(file);
  if (read) *sums = FinishChecksums(WholeStream);
  return read;
}

void UseSuspects(BatchOptions& options, VerifyRun& run) {
  // One log with an owner is enough to wire the callback, since it goes through all the logs
  // itself.
  for (int32_t l = 0; l < run.logCount; ++l) {
    if (run.logOwners[l] < 0) continue;
    options.suspectStretches = OnSuspectStretches;
    options.suspectContext = &run;
    return;
  }
}
