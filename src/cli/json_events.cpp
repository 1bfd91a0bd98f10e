/*
 * Writes a run's events to standard output as JSON Lines, one object per line. Two kinds of event
 * stay open across calls: a merged file, held in Pending until its checksums arrive, and the array
 * of names left out, which grows name by name. Every other event first calls EndOpenEvents, which
 * finishes whichever is open, so objects never interleave and keep their order. The state is
 * global and unlocked, so calls must not overlap.
 */
#include "cli/json_events.h"

#include <cinttypes>
#include <cstdio>

#include "cli/console_text.h"
#include "platform/platform.h"
#include "report/json_writer.h"
#include "report/verify_json.h"
#include "shared/slots.h"
#include "shared/text_buffer.h"

namespace {

// Borrowed, not copied: BeginEvent reads it for each object, so the caller's buffer must outlive
// the events.
const char* Workspace = "";

// The merged file whose object waits for its checksums.
struct PendingFile {
  bool pending;
  char name[NAME_CAPACITY];
  char line[TEXT_CAPACITY];
  int32_t sourceCount;
  MergeCounts counts;
};
PendingFile Pending;

// The object of the names left out, open while they come.
JsonWriter LeftOut;
bool LeftOutOpen = false;

void BeginEvent(JsonWriter& json) {
  JsonBeginLine(json, stdout);
  JsonString(json, "workspace", Workspace);
}

void WriteFile(const VerifyResult* result, TrackPosition position, const StreamVerdicts* verdicts) {
  JsonWriter json;
  BeginEvent(json);
  JsonString(json, "name", Pending.name);
  JsonNumber(json, "ng", Pending.counts.ngCount);
  JsonNumber(json, "poor", Pending.counts.poorCount);
  JsonBeginObject(json, "disagreed");
  // Keys are capture letters: a sourceCount of 3 gives "a", "b" and "c".
  for (int32_t k = 0; k < Pending.sourceCount && k < MAX_SOURCES; ++k) {
    const char letter[2] = {static_cast<char>('a' + k), 0};
    JsonNumber(json, letter, Pending.counts.disagreeCounts[k]);
  }
  JsonEnd(json);
  JsonString(json, "line", Pending.line);
  if (result != nullptr) WriteVerifyJson(json, *result, position, verdicts);
  JsonEnd(json);
  Pending.pending = false;
}

// What an event before it leaves open ends first.
void EndOpenEvents() {
  // With a null result WriteFile skips the checksums, so the position passed here is not used.
  if (Pending.pending) WriteFile(nullptr, TRACK_NOT_CD, nullptr);
  if (LeftOutOpen) {
    JsonEnd(LeftOut);  // the array
    JsonEnd(LeftOut);  // the object, and its line
    LeftOutOpen = false;
  }
}

}  // namespace

void JsonBeginWorkspace(const char* workspace) {
  // Before the switch, since a pending file takes its work space name only when written.
  EndOpenEvents();
  Workspace = workspace;
}

void JsonFileMerged(const char* name, int32_t sourceCount, const MergeCounts& counts, const char* line) {
  EndOpenEvents();
  CopyText(Pending.name, NAME_CAPACITY, name);
  CopyText(Pending.line, TEXT_CAPACITY, line);
  Pending.sourceCount = sourceCount;
  Pending.counts = counts;
  Pending.pending = true;
}

void JsonFileChecksums(const VerifyResult& result, TrackPosition position, const StreamVerdicts* verdicts) {
  // Does nothing if another event has already written the file out without checksums.
  if (Pending.pending) WriteFile(&result, position, verdicts);
}

void JsonMessage(bool error, const char* message, const char* detail) {
  EndOpenEvents();
  // One Shift_JIS byte can become three in UTF-8, as half-width katakana do.
  static char text[3 * TEXT_CAPACITY];
  if (!MessageTextUtf8(message, text, static_cast<int32_t>(sizeof text))) CopyText(text, static_cast<int32_t>(sizeof text), message);
  JsonWriter json;
  BeginEvent(json);
  JsonString(json, "level", error ? "error" : "warning");
  JsonString(json, "message", text);
  JsonString(json, "detail", detail);
  JsonEnd(json);
}

void JsonNameLeftOut(const char* name) {
  // Only the first name of a series opens the object; later ones extend its array.
  if (!LeftOutOpen) {
    EndOpenEvents();
    BeginEvent(LeftOut);
    JsonBeginArray(LeftOut, "left_out");
    LeftOutOpen = true;
  }
  JsonString(LeftOut, nullptr, name);
}

void JsonDisc(const char* responseName, uint32_t cddb) {
  EndOpenEvents();
  char id[12];
  // Zero-padded to eight digits: 0x1234 gives "00001234".
  std::snprintf(id, sizeof id, "%08" PRIx32, cddb);
  JsonWriter json;
  BeginEvent(json);
  JsonString(json, "disc", responseName);
  JsonString(json, "cddb", id);
  JsonEnd(json);
}

void JsonEndWorkspace(const char* summary, int32_t status) {
  EndOpenEvents();
  JsonWriter json;
  BeginEvent(json);
  JsonString(json, "summary", summary);
  JsonNumber(json, "status", status);
  JsonEnd(json);
}
