// The separator search and the character-safe cut on arbitrary bytes, with
// no double-byte characters and with those of code page 932, for both
// separators. The first two bytes of an input are a cut limit; the rest is
// the text.
//
// The reference is the plain reading of such a text from its start: a lead
// byte with a byte behind it begins a two-byte character, any other byte is a
// character of its own. A separator counts only where a character begins and
// never at position 0; a cut may end only where a character begins.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/workspace_path.h"

namespace {

bool NoLeadBytes(uint8_t) { return false; }
bool IsCp932LeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

struct CodePage {
  const char* name;
  LeadByteTest isLeadByte;
};
constexpr CodePage CODE_PAGES[] = {{"no lead bytes", NoLeadBytes},
                                   {"code page 932", IsCp932LeadByte}};
constexpr char SEPARATORS[] = {'\\', '/'};

// Every limit from 0 on is tried for texts up to this long.
constexpr int32_t EVERY_LIMIT_UP_TO = 64;

[[noreturn]] void Fail(const std::string& what, const CodePage& page, char separator,
                       int32_t length) {
  std::fprintf(stderr, "fuzz_workspace_path: %s (%s, separator '%c', %d bytes)\n", what.c_str(),
               page.name, separator, length);
  std::abort();
}

// The plain reading of a text, for one code page and one separator, at every
// position p from 0 to length.
struct Reading {
  std::vector<uint8_t> starts;         // a character begins at p (or the text ends)
  std::vector<int32_t> lastStart;      // the last such position up to p
  std::vector<int32_t> lastSeparator;  // the last separator before p, -1 for none
};

Reading Read(const char* text, int32_t length, LeadByteTest isLeadByte, char separator) {
  const auto size = static_cast<size_t>(length) + 1;
  Reading r{std::vector<uint8_t>(size, 0), std::vector<int32_t>(size, 0),
            std::vector<int32_t>(size, -1)};
  int32_t p = 0;
  while (p < length) {
    r.starts[p] = 1;
    p += isLeadByte(static_cast<uint8_t>(text[p])) && p + 1 < length ? 2 : 1;
  }
  r.starts[length] = 1;
  for (int32_t q = 1; q <= length; ++q) {
    r.lastStart[q] = r.starts[q] ? q : r.lastStart[q - 1];
    const int32_t before = q - 1;
    r.lastSeparator[q] = before > 0 && r.starts[before] && text[before] == separator
                             ? before
                             : r.lastSeparator[q - 1];
  }
  return r;
}

void CheckCut(const char* text, int32_t length, int32_t limit, const Reading& r,
              const CodePage& page, char separator) {
  const int32_t cut = CutToCharacters(text, length, limit, page.isLeadByte);
  const std::string at = "limit " + std::to_string(limit) + ": cut at " + std::to_string(cut);
  if (cut < 0 || cut > limit || cut > length)
    Fail(at + ", beyond the limit or the text", page, separator, length);
  if (!r.starts[cut]) Fail(at + ", inside a double-byte character", page, separator, length);
  const int32_t longest = r.lastStart[limit < length ? limit : length];
  if (cut != longest)
    Fail(at + ", but " + std::to_string(longest) + " would fit", page, separator, length);
  // The cut text reads the same as the whole: its separator is the whole
  // text's last one before the cut.
  const int32_t inCut = FindSeparatorPosition(text, cut, separator, page.isLeadByte);
  if (inCut != r.lastSeparator[cut]) {
    Fail(at + ", whose separator is " + std::to_string(inCut) + ", not " +
             std::to_string(r.lastSeparator[cut]),
         page, separator, length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size - 2 > 1u << 20) return 0;
  const int32_t rawLimit = data[0] | data[1] << 8;
  const char* text = reinterpret_cast<const char*>(data + 2);
  const auto length = static_cast<int32_t>(size - 2);

  for (const CodePage& page : CODE_PAGES) {
    for (char separator : SEPARATORS) {
      const Reading r = Read(text, length, page.isLeadByte, separator);
      const int32_t found = FindSeparatorPosition(text, length, separator, page.isLeadByte);
      if (found != r.lastSeparator[length]) {
        Fail("separator found at " + std::to_string(found) + ", expected " +
                 std::to_string(r.lastSeparator[length]),
             page, separator, length);
      }
      // The folder text[0 .. found] ends in that same separator.
      if (found >= 0 &&
          FindSeparatorPosition(text, found + 1, separator, page.isLeadByte) != found) {
        Fail("the folder's own separator is not found again", page, separator, length);
      }

      CheckCut(text, length, rawLimit, r, page, separator);
      CheckCut(text, length, rawLimit % (length + 2), r, page, separator);
      if (length <= EVERY_LIMIT_UP_TO) {
        for (int32_t limit = 0; limit <= length + 1; ++limit)
          CheckCut(text, length, limit, r, page, separator);
      }
    }
    // The whole text is whole characters, a lone lead byte at the end too.
    if (CutToCharacters(text, length, length, page.isLeadByte) != length) {
      Fail("the whole text does not fit in its own length", page, '-', length);
    }
  }
  return 0;
}
