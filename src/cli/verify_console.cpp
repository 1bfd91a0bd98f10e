#include "cli/verify_console.h"

#include <cstdio>

#include "shared/message_table.h"
#include "shared/slots.h"

namespace {

const SampleObserver* StartSamples(const char*, int32_t fileIndex, int32_t fileCount, const MergedFileFormat& format,
                                   const WavLayout* layouts, void* context) {
  VerifyConsole& console = *static_cast<VerifyConsole*>(context);
  console.position = TrackPositionOf(layouts[0], fileIndex, fileCount, console.disc);
  VerifySpan spans[MAX_SOURCES];
  for (int32_t k = 0; k < format.sourceCount && k < MAX_SOURCES; ++k) {
    spans[k] = VerifySpan{layouts[k].dataStart, layouts[k].heldBytes};
  }
  StartVerifyPass(format.sourceCount, spans, MergedSampleBytes(layouts[0], format.totalWords), console.position);
  return VerifyPassObserver();
}

// One warning per group of captures with the same samples: their letters
// and the file's name.
void WarnCopies(VerifyConsole& console, const char* name) {
  const VerifyResult& result = console.result;
  for (int32_t j = 0; j < result.sourceCount; ++j) {
    if (result.sameAs[j] != j) continue;
    char detail[TEXT_CAPACITY];
    int32_t used = 0;
    int32_t members = 0;
    for (int32_t k = j; k < result.sourceCount; ++k) {
      if (result.sameAs[k] != j) continue;
      ++members;
      used += std::snprintf(detail + used, sizeof detail - static_cast<size_t>(used), "%c ", 'a' + k);
    }
    if (members < 2) continue;
    std::snprintf(detail + used, sizeof detail - static_cast<size_t>(used), "%s", name);
    console.warn(MessageText(MSG_CAPTURES_IDENTICAL, console.language), detail, console.warnContext);
  }
}

void EndSamples(const char* name, bool merged, void* context) {
  VerifyConsole& console = *static_cast<VerifyConsole*>(context);
  FinishVerifyPass(&console.result);
  if (!merged) return;
  if (FormatVerifyLines(console.result, console.position, console.text, VERIFY_TEXT_CAPACITY) > 0) {
    std::fputs(console.text, stdout);
    std::fflush(stdout);
  }
  WarnCopies(console, name);
  if (console.reports != nullptr) AddVerifyRows(*console.reports, name, console.result, console.position);
}

}  // namespace

TrackPosition TrackPositionOf(const WavLayout& a, int32_t fileIndex, int32_t fileCount, bool disc) {
  if (!a.hasFormat || a.bitsPerSample != 16 || !IsCdAudio(a.channels, a.sampleRate, a.blockAlign)) {
    return TRACK_NOT_CD;
  }
  if (!disc) return TRACK_MIDDLE;
  const bool first = fileIndex == 0;
  const bool last = fileIndex == fileCount - 1;
  return first && last ? TRACK_ONLY : first ? TRACK_FIRST : last ? TRACK_LAST : TRACK_MIDDLE;
}

void UseVerify(BatchOptions& options, VerifyConsole& console) {
  options.samplesStarting = StartSamples;
  options.samplesEnded = EndSamples;
  options.samplesContext = &console;
}
