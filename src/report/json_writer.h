// JSON written as it is made, to a stream: one object a line (JSON Lines),
// its members objects, arrays, strings, numbers, true, false and null, to a
// depth of JSON_MAX_DEPTH. A string is written as the bytes give it: UTF-8
// passes as it is (JSON's own escapes for '"', '\' and the control
// characters), and a byte that is not part of valid UTF-8 is written as the
// surrogate escape \udcXX (XX its value), so that Python's json.loads(...)
// followed by .encode('utf-8', 'surrogateescape') gives the bytes back.
// Nothing is allocated; the stream buffers.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int32_t JSON_MAX_DEPTH = 8;

struct JsonWriter {
  std::FILE* stream;
  int32_t depth;                // open objects and arrays
  bool more[JSON_MAX_DEPTH];    // the one at that depth has a member already
  bool arrays[JSON_MAX_DEPTH];  // the one at that depth is an array
};

// Begins a line's object.
void JsonBeginLine(JsonWriter& json, std::FILE* stream);

// A member that is an object or an array, begun: key names it inside an
// object, null inside an array.
void JsonBeginObject(JsonWriter& json, const char* key);
void JsonBeginArray(JsonWriter& json, const char* key);

// Ends the innermost object or array; ending the line's object ends the line
// (LF) and flushes the stream.
void JsonEnd(JsonWriter& json);

// Members. key as for JsonBeginObject; a null value writes null.
void JsonString(JsonWriter& json, const char* key, const char* value);
void JsonNumber(JsonWriter& json, const char* key, int64_t value);
void JsonBool(JsonWriter& json, const char* key, bool value);
void JsonNull(JsonWriter& json, const char* key);

// Writes text as a JSON string (quotes included), escaped as above: the one
// place strings are escaped.
void WriteJsonString(std::FILE* stream, const char* text);
