#include "report/report_files.h"

#include <cinttypes>
#include <cstdio>

#include "platform/platform.h"
#include "report/disagreement_report.h"
#include "report/timeline_svg.h"
#include "shared/slots.h"
#include "shared/text_buffer.h"

namespace {

// The reports' own state, fixed for the life of the process: one report is
// open at a time.
char ReportFolder[TEXT_CAPACITY];
char CsvPath[TEXT_CAPACITY];
char SvgPath[TEXT_CAPACITY];
char CsvTempPath[TEXT_CAPACITY];
char SvgTempPath[TEXT_CAPACITY];
char ReportName[NAME_CAPACITY];
// Rows are gathered here and written a block at a time: a report can have
// hundreds of thousands of them.
constexpr int32_t CSV_BLOCK_CAPACITY = 1 << 16;
uint8_t CsvBlock[CSV_BLOCK_CAPACITY];
int32_t CsvBlockUsed;
StretchBuilder Stretches;
TimelineBins Timeline;
SampleClock Clock;
int32_t SourceCount;
PlatformFile* Csv;  // null when it could not be opened
bool PathsFit;

void FlushCsv() {
  // A failed write stays on the stream and shows when it is closed.
  if (Csv != nullptr) PlatformWrite(Csv, CsvBlock, CsvBlockUsed);
  CsvBlockUsed = 0;
}

void WriteStretch(const Stretch& stretch) {
  if (CsvBlockUsed > CSV_BLOCK_CAPACITY - STRETCH_ROW_CAPACITY) FlushCsv();
  CsvBlockUsed += FormatStretchRow(stretch, Clock, SourceCount, reinterpret_cast<char*>(CsvBlock + CsvBlockUsed),
                                   STRETCH_ROW_CAPACITY);
}

void OnEvents(const VoteEvent* events, int32_t count, void*) {
  for (int32_t i = 0; i < count; ++i) {
    AddTimelineEvent(Timeline, events[i]);
    Stretch closed;
    if (AddStretchEvent(Stretches, events[i], &closed)) WriteStretch(closed);
  }
}

const VoteObserver Observer{OnEvents, nullptr};

bool MakePath(char* buffer, const char* name, const char* suffix) {
  return CopyText(buffer, TEXT_CAPACITY, ReportFolder) && AppendText(buffer, TEXT_CAPACITY, name) &&
         AppendText(buffer, TEXT_CAPACITY, suffix);
}

// Moves the closed temporary file over finalPath; on failure removes it and
// leaves finalPath as it was.
bool Finish(PlatformFile* file, const char* tempPath, const char* finalPath) {
  if (file != nullptr && PlatformClose(file) && PlatformIsReplaceable(finalPath) &&
      PlatformReplaceFile(tempPath, finalPath)) {
    return true;
  }
  PlatformRemoveFile(tempPath);
  return false;
}

}  // namespace

bool StartReports(const char* folder) {
  if (!CopyText(ReportFolder, TEXT_CAPACITY, folder)) return false;
  const int32_t length = BoundedLength(ReportFolder, TEXT_CAPACITY);
  if (length > 0 && ReportFolder[length - 1] != PLATFORM_SEPARATOR) {
    const char separator[2] = {PLATFORM_SEPARATOR, 0};
    if (!AppendText(ReportFolder, TEXT_CAPACITY, separator)) return false;
  }
  char name[64];
  std::snprintf(name, sizeof name, ".quorvalen-%" PRIu32 "-csv.tmp", PlatformProcessId());
  const bool csv = MakePath(CsvTempPath, name, "");
  std::snprintf(name, sizeof name, ".quorvalen-%" PRIu32 "-svg.tmp", PlatformProcessId());
  return csv && MakePath(SvgTempPath, name, "");
}

const VoteObserver* BeginReport(const char* name, const MergedFileFormat& format) {
  CopyText(ReportName, NAME_CAPACITY, name);
  PathsFit = MakePath(CsvPath, name, ".disagreements.csv") && MakePath(SvgPath, name, ".timeline.svg");
  SourceCount = format.sourceCount;
  Clock = SampleClock{format.frameBytes, format.hasFormat ? format.sampleRate : 0};
  StartStretches(Stretches);
  StartTimeline(Timeline, format.totalWords, format.sourceCount);
  Csv = PathsFit ? PlatformOpenWrite(CsvTempPath) : nullptr;
  CsvBlockUsed = 0;
  if (Csv != nullptr) {
    PlatformWrite(Csv, reinterpret_cast<const uint8_t*>(STRETCH_CSV_HEADER),
                  BoundedLength(STRETCH_CSV_HEADER, TEXT_CAPACITY));
  }
  return &Observer;
}

bool EndReport(bool merged, void (*failed)(const char* path, void* context), void* context) {
  if (!merged) {
    if (Csv != nullptr) PlatformClose(Csv);
    Csv = nullptr;
    PlatformRemoveFile(CsvTempPath);
    return false;
  }
  Stretch last;
  if (EndStretches(Stretches, &last)) WriteStretch(last);
  FlushCsv();
  const bool csvWritten = Finish(Csv, CsvTempPath, CsvPath);
  Csv = nullptr;
  PlatformFile* svg = PathsFit ? PlatformOpenWrite(SvgTempPath) : nullptr;
  if (svg != nullptr && !WriteTimelineSvg(svg, Timeline, Clock, ReportName)) {
    PlatformClose(svg);
    PlatformRemoveFile(SvgTempPath);
    svg = nullptr;
  }
  const bool svgWritten = Finish(svg, SvgTempPath, SvgPath);
  if (!csvWritten && failed != nullptr) failed(CsvPath, context);
  if (!svgWritten && failed != nullptr) failed(SvgPath, context);
  return csvWritten && svgWritten;
}
