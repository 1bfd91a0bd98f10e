#include "cli/console_text.h"

// The system headers come first: windows.h must precede shared/slots.h.
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <iconv.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "shared/slots.h"

namespace {

int32_t* InterruptFlag = nullptr;
// The temporary files an interrupt that ends the program removes: fixed
// buffers, read by the handler.
const char* const* TempPaths = nullptr;
int32_t TempPathCount = 0;
volatile std::sig_atomic_t Interrupted = 0;  // the first Ctrl-C came

void StopAfterTheFile() {
  Interrupted = 1;
  std::atomic_ref<int32_t>(*InterruptFlag).store(0, std::memory_order_release);
}

}  // namespace

bool InterruptRequested() { return Interrupted != 0; }

void WriteMessageText(FILE* stream, const char* text) {
  // Message texts are short; a fixed buffer holds any of them three times over.
  static char utf8[3 * TEXT_CAPACITY];
  if (MessageTextUtf8(text, utf8, static_cast<int32_t>(sizeof utf8))) {
    WriteText(stream, utf8);
  } else {
    std::fputs(text, stream);
  }
}

#ifdef _WIN32

namespace {

// Each argument's UTF-8, one after another.
char ArgumentText[65536];
char* ArgumentList[1024];

// UTF-16 wide of capacity characters from text in code page: false when it
// is not in it or does not fit.
bool WideOf(UINT codePage, const char* text, wchar_t* wide, int capacity) {
  return MultiByteToWideChar(codePage, 0, text, -1, wide, capacity) > 0;
}

}  // namespace

char** CommandLineArguments(int* argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return argv;
  int used = 0;
  int kept = 0;
  for (int i = 0; i < count && kept + 1 < static_cast<int>(sizeof ArgumentList / sizeof ArgumentList[0]); ++i) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, ArgumentText + used,
                                           static_cast<int>(sizeof ArgumentText) - used, nullptr, nullptr);
    if (length <= 0) {
      LocalFree(wide);
      return argv;  // too long for the table: as the C library gave them
    }
    ArgumentList[kept++] = ArgumentText + used;
    used += length;
  }
  LocalFree(wide);
  ArgumentList[kept] = nullptr;
  *argc = kept;
  return ArgumentList;
}

void WriteText(FILE* stream, const char* text) {
  DWORD mode = 0;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) {
    std::fputs(text, stream);
    return;
  }
  // A console: its wide output shows every character, whatever its code page.
  static wchar_t wide[TEXT_CAPACITY];
  if (!WideOf(CP_UTF8, text, wide, TEXT_CAPACITY)) {
    std::fputs(text, stream);
    return;
  }
  std::fflush(stream);
  DWORD written = 0;
  WriteConsoleW(handle, wide, static_cast<DWORD>(wcslen(wide)), &written, nullptr);
}

bool MessageTextUtf8(const char* text, char* utf8, int32_t capacity) {
  static wchar_t wide[TEXT_CAPACITY];
  return WideOf(932, text, wide, TEXT_CAPACITY) &&
         WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, capacity, nullptr, nullptr) > 0;
}

int32_t DefaultLanguage() { return GetACP() == 932 ? LANG_JAPANESE : LANG_ENGLISH; }

bool IsTerminal(FILE* stream) { return _isatty(_fileno(stream)) != 0; }

namespace {

volatile LONG QuitRequested = 0;  // a control event that ends the program came

// Removes the temporary files and ends the program. The streams are closed
// first: a file that is open cannot be deleted.
[[noreturn]] void Quit() {
  _fcloseall();
  static wchar_t wide[TEXT_CAPACITY];
  for (int32_t i = 0; i < TempPathCount; ++i) {
    if (TempPaths[i][0] != 0 && WideOf(CP_UTF8, TempPaths[i], wide, TEXT_CAPACITY)) DeleteFileW(wide);
  }
  ExitProcess(130);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (InterruptFlag == nullptr) return FALSE;
  if (event == CTRL_C_EVENT && Interrupted == 0) {
    StopAfterTheFile();
    return TRUE;
  }
  // A second Ctrl-C, Ctrl-Break, or the console closing: the main thread
  // quits at its next progress report, between two blocks of the merge.
  // Where it is not merging, this thread quits after a while.
  InterlockedExchange(&QuitRequested, 1);
  Sleep(2000);
  Quit();
}

}  // namespace

void StopOnInterrupt(int32_t* continueFlag, const char* const* tempPaths, int32_t count) {
  InterruptFlag = continueFlag;
  TempPaths = tempPaths;
  TempPathCount = count;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void CheckQuitRequest() {
  if (InterlockedCompareExchange(&QuitRequested, 0, 0) != 0) Quit();
}

#else

char** CommandLineArguments(int*, char** argv) { return argv; }

void WriteText(FILE* stream, const char* text) { std::fputs(text, stream); }

bool MessageTextUtf8(const char* text, char* utf8, int32_t capacity) {
  if (capacity <= 0) return false;
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) converter = iconv_open("UTF-8", "SHIFT_JIS");
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = const_cast<char*>(text);
  size_t inLeft = std::strlen(text);
  char* out = utf8;
  size_t outLeft = static_cast<size_t>(capacity) - 1;
  const bool ok = iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
  iconv_close(converter);
  *out = 0;
  return ok;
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

// The first SIGINT stops the run after the file in progress. A second one,
// SIGTERM and SIGHUP remove the temporary files and end the program as the
// signal does by default (the status 128 + the signal's number): only
// async-signal-safe calls here.
void OnSignal(int number) {
  if (number == SIGINT && Interrupted == 0) {
    StopAfterTheFile();
    return;
  }
  for (int32_t i = 0; i < TempPathCount; ++i) {
    if (TempPaths[i][0] != 0) unlink(TempPaths[i]);
  }
  signal(number, SIG_DFL);
  raise(number);
}

}  // namespace

void StopOnInterrupt(int32_t* continueFlag, const char* const* tempPaths, int32_t count) {
  InterruptFlag = continueFlag;
  TempPaths = tempPaths;
  TempPathCount = count;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, number);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

void CheckQuitRequest() {}  // the handler itself quits

#endif
