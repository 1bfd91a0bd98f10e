// The JSON writer: strings as JSON needs them (its own escapes, UTF-8 as it
// is, every byte of something that is not UTF-8 as the surrogate escape
// \udcXX that Python's surrogateescape gives back), and members with their
// commas and brackets at every depth.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "report/json_writer.h"

namespace {

// What was written to a temporary stream by write.
template <typename Write>
std::string Written(Write write) {
  std::FILE* stream = std::tmpfile();
  EXPECT_NE(stream, nullptr);
  if (stream == nullptr) return "";
  write(stream);
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) text += static_cast<char>(c);
  std::fclose(stream);
  return text;
}

std::string Escaped(const std::string& bytes) {
  return Written([&](std::FILE* stream) { WriteJsonString(stream, bytes.c_str()); });
}

struct EscapeCase {
  const char* label;
  const char* bytes;
  const char* json;
};

// The well-formed sequences are Unicode's (table 3-7): no overlong form, no
// surrogate, nothing past U+10FFFF.
const EscapeCase ESCAPE_CASES[] = {
    {"ASCII", "take 01.wav", "\"take 01.wav\""},
    {"JSON's own escapes", "a\"b\\c\nd\re\tf", "\"a\\\"b\\\\c\\nd\\re\\tf\""},
    {"other control bytes", "\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
    {"two-byte character", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
    {"three-byte character", "\xe4\xba\x8c", "\"\xe4\xba\x8c\""},
    {"four-byte character", "\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\""},
    {"Latin-1 byte", "caf\xe9.wav", "\"caf\\udce9.wav\""},
    {"lone continuation", "\x80", "\"\\udc80\""},
    {"byte never in UTF-8", "\xff\xfe", "\"\\udcff\\udcfe\""},
    {"overlong slash", "\xc0\xaf", "\"\\udcc0\\udcaf\""},
    {"overlong three-byte", "\xe0\x80\xaf", "\"\\udce0\\udc80\\udcaf\""},
    {"surrogate encoded", "\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
    {"cut short at the end", "x\xe2\x82", "\"x\\udce2\\udc82\""},
    {"cut short before ASCII", "\xe2\x82" "A", "\"\\udce2\\udc82A\""},
    {"last valid ones", "\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\"\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf\""},
};

TEST(JsonWriter, StringsAreEscapedAsJsonAndSurrogateEscapes) {
  for (const EscapeCase& c : ESCAPE_CASES) {
    EXPECT_EQ(Escaped(c.bytes), c.json) << c.label;
  }
}

// Back from the writer's output to bytes, as json.loads and then
// .encode('utf-8', 'surrogateescape') do for the escapes the writer uses.
std::string Unescaped(const std::string& json) {
  std::string bytes;
  for (size_t i = 1; i + 1 < json.size(); ++i) {
    if (json[i] != '\\') {
      bytes += json[i];
      continue;
    }
    const char kind = json[++i];
    if (kind == 'u') {
      const unsigned value = static_cast<unsigned>(std::stoul(json.substr(i + 1, 4), nullptr, 16));
      bytes += static_cast<char>(value >= 0xDC80 && value <= 0xDCFF ? value - 0xDC00 : value);
      i += 4;
    } else {
      bytes += kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind == 't' ? '\t' : kind;
    }
  }
  return bytes;
}

// True when the system's own UTF-8 decoder takes text whole.
bool SystemTakesAsUtf8(const std::string& text) {
  if (text.empty()) return true;
#ifdef _WIN32
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0) > 0;
#else
  iconv_t converter = iconv_open("UTF-32LE", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  std::vector<char> out(text.size() * 4 + 4);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* to = out.data();
  size_t outLeft = out.size();
  const bool ok = iconv(converter, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
  iconv_close(converter);
  return ok;
#endif
}

// Every string of up to three bytes from the bytes where UTF-8's rules
// change: the output gives the input back, and what it keeps unescaped is
// UTF-8 to the system's decoder.
TEST(JsonWriter, EveryShortStringComesBackAndKeepsOnlyUtf8) {
  const std::vector<uint8_t> edges = {0x01, 0x1F, 0x22, 0x41, 0x5C, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                      0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> strings = {""};
  for (int length = 1; length <= 3; ++length) {
    std::vector<std::string> longer;
    for (const std::string& s : strings) {
      if (static_cast<int>(s.size()) != length - 1) continue;
      for (const uint8_t byte : edges) longer.push_back(s + static_cast<char>(byte));
    }
    strings.insert(strings.end(), longer.begin(), longer.end());
  }
  // One stream for all of them, a line each (a line end inside is escaped).
  const std::string all = Written([&](std::FILE* stream) {
    for (const std::string& s : strings) {
      WriteJsonString(stream, s.c_str());
      std::fputc('\n', stream);
    }
  });
  size_t at = 0;
  for (const std::string& s : strings) {
    const size_t end = all.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string json = all.substr(at, end - at);
    at = end + 1;
    ASSERT_EQ(Unescaped(json), s) << json;
    std::string kept;
    for (size_t i = 1; i + 1 < json.size(); ++i) {
      if (json[i] == '\\') {
        i += json[i + 1] == 'u' ? 5 : 1;
      } else {
        kept += json[i];
      }
    }
    EXPECT_TRUE(SystemTakesAsUtf8(kept)) << json;
  }
}

TEST(JsonWriter, MembersNestWithTheirCommas) {
  const std::string text = Written([](std::FILE* stream) {
    JsonWriter json;
    JsonBeginLine(json, stream);
    JsonNumber(json, "n", -12);
    JsonBeginArray(json, "list");
    JsonBeginObject(json, nullptr);
    JsonNull(json, "none");
    JsonString(json, "s", nullptr);
    JsonEnd(json);
    JsonString(json, nullptr, "x");
    JsonBool(json, nullptr, true);
    JsonBeginArray(json, nullptr);
    JsonEnd(json);
    JsonEnd(json);
    JsonBeginObject(json, "empty");
    JsonEnd(json);
    JsonBool(json, "last", false);
    JsonEnd(json);
    JsonEnd(json);  // past the line's end: nothing
  });
  EXPECT_EQ(text, "{\"n\":-12,\"list\":[{\"none\":null,\"s\":null},\"x\",true,[]],\"empty\":{},\"last\":false}\n");
}

}  // namespace
