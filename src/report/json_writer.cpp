/*
 * Writes JSON straight to a stdio stream, one root object per line, building nothing in memory.
 * JsonBeginLine sets the stream and opens the root; values and containers alike go through Member,
 * which puts the comma and the key. Open and JsonEnd move depth, which picks the slots of more and
 * arrays for the current level, so begins and ends must pair up. The JsonEnd that closes the root
 * ends the line.
 */
#include "report/json_writer.h"

#include <cinttypes>

namespace {

// The length of the UTF-8 character at text (1 to 4), or 0 when the bytes
// there are no well-formed character (Unicode's table of well-formed byte
// sequences: no overlong forms, no surrogates, nothing past U+10FFFF). An
// ASCII byte is always one.
int32_t Utf8Length(const uint8_t* text) {
  // The tests run left to right and stop at the first failure. A terminating zero is no
  // continuation byte, so a character cut short by the end of the string gives 0 without reading
  // past it.
  const uint8_t lead = text[0];
  if (lead < 0x80) return 1;
  const auto in = [](uint8_t byte, uint8_t low, uint8_t high) { return byte >= low && byte <= high; };
  if (in(lead, 0xC2, 0xDF)) return in(text[1], 0x80, 0xBF) ? 2 : 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (in(lead, 0xE0, 0xEF)) return in(text[1], low, high) && in(text[2], 0x80, 0xBF) ? 3 : 0;
  if (in(lead, 0xF0, 0xF4)) {
    return in(text[1], low, high) && in(text[2], 0x80, 0xBF) && in(text[3], 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Begins a member: the comma after the one before, and its key.
void Member(JsonWriter& json, const char* key) {
  // At depth 0 the root itself is being opened, which has no predecessor and no slot.
  if (json.depth > 0 && json.depth <= JSON_MAX_DEPTH) {
    if (json.more[json.depth - 1]) std::fputc(',', json.stream);
    json.more[json.depth - 1] = true;
  }
  // Without a key only the comma is due, as for array elements.
  if (key == nullptr) return;
  WriteJsonString(json.stream, key);
  std::fputc(':', json.stream);
}

void Open(JsonWriter& json, const char* key, char bracket) {
  Member(json, key);
  std::fputc(bracket, json.stream);
  if (json.depth < JSON_MAX_DEPTH) {
    json.more[json.depth] = false;
    json.arrays[json.depth] = bracket == '[';
  }
  ++json.depth;
}

}  // namespace

void WriteJsonString(std::FILE* stream, const char* text) {
  std::fputc('"', stream);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* plain = bytes;  // the start of bytes written as they are
  const auto flush = [&](const uint8_t* to) {
    if (to > plain) std::fwrite(plain, 1, static_cast<size_t>(to - plain), stream);
  };
  // Bytes from plain up to at need no escape and go out in one fwrite, when an escape or the end
  // is reached.
  const uint8_t* at = bytes;
  while (*at != 0) {
    const int32_t length = Utf8Length(at);
    const uint8_t byte = *at;
    if (length > 1 || (length == 1 && byte >= 0x20 && byte != '"' && byte != '\\')) {
      at += length;
      continue;
    }
    flush(at);
    switch (byte) {
      case '"': std::fputs("\\\"", stream); break;
      case '\\': std::fputs("\\\\", stream); break;
      case '\n': std::fputs("\\n", stream); break;
      case '\r': std::fputs("\\r", stream); break;
      case '\t': std::fputs("\\t", stream); break;
      default: std::fprintf(stream, length == 0 ? "\\udc%02x" : "\\u%04x", static_cast<unsigned>(byte));
    }
    // Steps one byte only, so what follows a bad byte is judged afresh: in E2 82 22 the first two
    // are escaped singly and the quote still gets its backslash.
    plain = ++at;
  }
  flush(at);
  std::fputc('"', stream);
}

void JsonBeginLine(JsonWriter& json, std::FILE* stream) {
  json.stream = stream;
  json.depth = 0;
  Open(json, nullptr, '{');
}

void JsonBeginObject(JsonWriter& json, const char* key) { Open(json, key, '{'); }

void JsonBeginArray(JsonWriter& json, const char* key) { Open(json, key, '['); }

void JsonEnd(JsonWriter& json) {
  if (json.depth == 0) return;
  --json.depth;
  // Once lowered, depth indexes the slot Open filled for this container, which tells the bracket
  // to close with.
  std::fputc(json.depth < JSON_MAX_DEPTH && json.arrays[json.depth] ? ']' : '}', json.stream);
  // Flushing here hands each finished line on from the stdio buffer at once.
  if (json.depth == 0) {
    std::fputc('\n', json.stream);
    std::fflush(json.stream);
  }
}

void JsonString(JsonWriter& json, const char* key, const char* value) {
  if (value == nullptr) {
    JsonNull(json, key);
    return;
  }
  Member(json, key);
  WriteJsonString(json.stream, value);
}

void JsonNumber(JsonWriter& json, const char* key, int64_t value) {
  Member(json, key);
  std::fprintf(json.stream, "%" PRId64, value);
}

void JsonBool(JsonWriter& json, const char* key, bool value) {
  Member(json, key);
  std::fputs(value ? "true" : "false", json.stream);
}

void JsonNull(JsonWriter& json, const char* key) {
  Member(json, key);
  std::fputs("null", json.stream);
}
