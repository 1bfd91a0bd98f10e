// What --verify shows of one merged file, as members of its JSON object
// (--json): the same checksums and verdicts as its lines (verify_report.h),
// under the names of verify.csv's columns.
#pragma once

#include "report/json_writer.h"
#include "report/verify_report.h"

// The member "verify" of a merged file's object:
//   {"track": "middle" (null: not CD audio),
//    "streams": {"merged": STREAM, "a": STREAM, ...},
//    "repair": {"status": "repaired", "words": 37, "stretches": 3}}
// where STREAM is {"crc32": "1A2B3C4D", "crc32_no_zero": "...", "ar_v1": "..."
// and "ar_v2": "..." (null when not CD audio), "sample_bytes": covered bytes,
// "covered": "whole" or "partial", "same_as": "b" or null} and, with
// verdicts, "accuraterip" (with a response for CD audio: {"version": "v2",
// "confidence": 12, "records": 2, "offset": 0}, null when no record holds
// the stream) and "logs" ([{"log": "rip.log", "crc": "3B6F1A2C", "matches":
// true}], the logs that speak of the stream). "repair" only where --repair
// looked for one; its status "repaired", "no_reference",
// "too_many_differences", "too_many_open" (with "open_positions"),
// "ambiguous" or "no_match".
void WriteVerifyJson(JsonWriter& json, const VerifyResult& result, TrackPosition position,
                     const StreamVerdicts* verdicts);
