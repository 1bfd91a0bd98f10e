#include "cli/console_text.h"

// The system headers come first: windows.h must precede shared/slots.h.
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <iconv.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "shared/slots.h"

namespace {

int32_t* InterruptFlag = nullptr;

}  // namespace

#ifdef _WIN32

void WriteMessageText(FILE* stream, const char* text) { std::fputs(text, stream); }

int32_t DefaultLanguage() { return GetACP() == 932 ? LANG_JAPANESE : LANG_ENGLISH; }

bool IsTerminal(FILE* stream) { return _isatty(_fileno(stream)) != 0; }

namespace {

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT || InterruptFlag == nullptr) return FALSE;
  std::atomic_ref<int32_t>(*InterruptFlag).store(0, std::memory_order_release);
  InterruptFlag = nullptr;  // the next Ctrl-C takes the default path
  return TRUE;
}

}  // namespace

void StopOnInterrupt(int32_t* continueFlag) {
  InterruptFlag = continueFlag;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

#else

void WriteMessageText(FILE* stream, const char* text) {
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) converter = iconv_open("UTF-8", "SHIFT_JIS");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    std::fputs(text, stream);
    return;
  }
  // Message texts are short; a fixed buffer holds any of them three times over.
  char converted[1024];
  char* in = const_cast<char*>(text);
  size_t inLeft = std::strlen(text);
  char* out = converted;
  size_t outLeft = sizeof converted - 1;
  const bool ok = iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1);
  iconv_close(converter);
  if (!ok || inLeft != 0) {
    std::fputs(text, stream);
    return;
  }
  *out = 0;
  std::fputs(converted, stream);
}

int32_t DefaultLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != 0) {
      return std::strncmp(value, "ja", 2) == 0 ? LANG_JAPANESE : LANG_ENGLISH;
    }
  }
  return LANG_ENGLISH;
}

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

namespace {

void OnInterrupt(int) {
  if (InterruptFlag != nullptr) {
    std::atomic_ref<int32_t>(*InterruptFlag).store(0, std::memory_order_release);
  }
  signal(SIGINT, SIG_DFL);  // the next Ctrl-C ends the program
}

}  // namespace

void StopOnInterrupt(int32_t* continueFlag) {
  InterruptFlag = continueFlag;
  signal(SIGINT, OnInterrupt);
}

#endif
