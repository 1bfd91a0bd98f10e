// --json: what a run does, as JSON Lines on standard output, one object per
// event in the order they happen, each naming its work space (its folder, as
// the messages name it):
//   a merged file  {"workspace", "name", "ng", "poor", "disagreed": {"a": n, ...},
//                   "line": the result line, and with --verify "verify" (verify_json.h)}
//   a message      {"workspace", "level": "warning" | "error", "message", "detail"}
//   names left out {"workspace", "left_out": [names, as folder a holds them]}
//   the disc       {"workspace", "disc": its AccurateRip response's name, "cddb"}
//   the end        {"workspace", "summary": summary.txt's path or null, "status"}
// Texts in UTF-8 (the message table's converted), paths as the platform
// gives them (json_writer.h: a byte that is not UTF-8 as \udcXX).
#pragma once

#include <cstdint>

#include "engine/merge.h"
#include "report/verify_report.h"

// The work space the next events are of (a folder, kept by the caller until
// its end).
void JsonBeginWorkspace(const char* workspace);

// A merged file: written once its checksums come (JsonFileChecksums), or at
// the next event when none do.
void JsonFileMerged(const char* name, int32_t sourceCount, const MergeCounts& counts, const char* line);
void JsonFileChecksums(const VerifyResult& result, TrackPosition position, const StreamVerdicts* verdicts);

// A message: the message table's text and its detail.
void JsonMessage(bool error, const char* message, const char* detail);

// The names left out, one at a time, gathered into one object.
void JsonNameLeftOut(const char* name);

// The disc's response name (dBAR-...bin) and CDDB id.
void JsonDisc(const char* responseName, uint32_t cddb);

// The work space's end: summary null when this run wrote no summary.txt;
// status as the run's exit status would be for it alone.
void JsonEndWorkspace(const char* summary, int32_t status);
