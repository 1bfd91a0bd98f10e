// The suspicious positions of a capture's own log (the command line's
// --log b=FILE) as the stretches at which that capture casts no vote: the
// log's track of the file set's name (LogTrackOfName, the mapping the log's
// verdicts use), each of its stretches a second more on either side
// (clipped at the track's start), those of the capture's logs that then
// touch or overlap joined.
#pragma once

#include <cstdint>

#include "engine/batch.h"
#include "report/verify_option.h"
#include "verify/ripper_log.h"

// The frames a suspect stretch casts no vote for on either side of what the
// log names: a second of CD audio. The positions a drive reports are those
// it could not read alike twice; the samples beside them were read in the
// same passes.
constexpr int64_t SUSPECT_MARGIN_FRAMES = LOG_FRAMES_PER_SECOND;

// Adds the stretches of track, each widened by the margin, to
// table[0, count) (AddLogStretch): returns the new count.
int32_t AddSuspectStretches(const LogTrack& track, LogStretch* table, int32_t count, int32_t capacity);

// The checksums of capture's samples read whole again, at position on its
// disc: its file's in the work-space folder workspaceDir (with its
// separator), a FLAC capture decoded again as its set's vote takes it
// (DecodeFlacCaptureSamples). For its own log's
// verdict, where the vote did not read all of them (a suspect stretch, a
// shift). False when they cannot be read.
bool ReadCaptureChecksums(const char* workspaceDir, const char* name, int32_t capture, TrackPosition position,
                          CopyChecksums* sums);

// Wires the logs of run that are a capture's own (logOwners) into options'
// suspectStretches, with run as its context; nothing where no log is.
void UseSuspects(BatchOptions& options, VerifyRun& run);
