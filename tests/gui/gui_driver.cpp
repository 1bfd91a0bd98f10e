// Drives the real Quorvalen.exe from outside, as a user's system would: starts
// it in a prepared folder, finds its window by class, reads every control by
// its id, moves and closes the window, and reads the settings file it leaves.
// Saves screenshots of the window as BMP files.
//
//   gui_driver APP_EXE NO_WINDOW_EXE WORK_FOLDER SHOT_FOLDER
//
// Prints one line per failed check and a summary; exit status 0 when all
// checks passed.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/window_placement.h"
#include "form/form_geometry.h"
#include "form/form_table.h"
#include "shared/slots.h"

namespace {

int Checks = 0;
int Failures = 0;
std::string CurrentScenario;

void Report(const char* format, va_list arguments) {
  ++Failures;
  std::printf("FAIL [%s] ", CurrentScenario.c_str());
  std::vprintf(format, arguments);
  std::printf("\n");
  std::fflush(stdout);
}

bool Check(bool condition, const char* format, ...) {
  ++Checks;
  if (condition) return true;
  va_list arguments;
  va_start(arguments, format);
  Report(format, arguments);
  va_end(arguments);
  return false;
}

void Fail(const char* format, ...) {
  ++Checks;
  va_list arguments;
  va_start(arguments, format);
  Report(format, arguments);
  va_end(arguments);
}

// Printable form of a byte string for failure lines.
std::string Shown(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
    }
  }
  return shown.size() > 300 ? shown.substr(0, 300) + "..." : shown;
}

// ---- files -----------------------------------------------------------------

std::string Join(const std::string& folder, const std::string& name) {
  return folder + "\\" + name;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

bool ReadFile(const std::string& path, std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes.clear();
  char block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, got);
  std::fclose(file);
  return true;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(Join(folder, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0) {
      names.push_back(found.cFileName);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// A fresh folder for one start of the program.
std::string ScenarioFolder(const std::string& workFolder, const std::string& name) {
  const std::string folder = Join(workFolder, name);
  CreateDirectoryA(folder.c_str(), nullptr);
  for (const std::string& entry : FolderEntries(folder)) DeleteFileA(Join(folder, entry).c_str());
  return folder;
}

// The settings file as the program writes it: 20, the integers, 20, the
// texts with LF stored as BEL, every line ending in CR LF.
struct Settings {
  int32_t slots[SETTING_SLOT_COUNT] = {};
  std::string texts[TEXT_SLOT_COUNT];
};

// The window's rectangle in the rectangle slots, as closing records it.
void RecordRect(Settings& settings, const RECT& rect) {
  settings.slots[SLOT_WINDOW_LEFT] = rect.left;
  settings.slots[SLOT_WINDOW_TOP] = rect.top;
  settings.slots[SLOT_WINDOW_RIGHT] = rect.right;
  settings.slots[SLOT_WINDOW_BOTTOM] = rect.bottom;
}

std::string SettingsFileBytes(const Settings& settings) {
  std::string bytes = "20\r\n";
  for (int32_t value : settings.slots) bytes += std::to_string(value) + "\r\n";
  bytes += "20\r\n";
  for (const std::string& text : settings.texts) {
    std::string stored = text;
    for (char& c : stored) {
      if (c == '\n') c = '\x07';
    }
    bytes += stored + "\r\n";
  }
  return bytes;
}

// ---- the program under test --------------------------------------------------

struct RunningApp {
  PROCESS_INFORMATION process = {};
  HWND window = nullptr;
};

struct WindowSearch {
  DWORD processId;
  const char* className;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  if (owner == search->processId && std::strcmp(name, search->className) == 0 &&
      IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND WaitForWindow(const PROCESS_INFORMATION& process, const char* className) {
  for (int attempt = 0; attempt < 300; ++attempt) {
    WindowSearch search = {process.dwProcessId, className, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) return nullptr;
  }
  return nullptr;
}

bool Launch(const std::string& exe, const std::string& folder, RunningApp& app,
            const char* className = "Quorvalen") {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  std::string commandLine = "\"" + exe + "\"";
  if (!CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &app.process)) {
    Fail("cannot start %s (error %lu)", exe.c_str(), GetLastError());
    return false;
  }
  WaitForInputIdle(app.process.hProcess, 20000);
  app.window = WaitForWindow(app.process, className);
  if (app.window == nullptr) {
    Fail("no visible window of class %s appeared", className);
    TerminateProcess(app.process.hProcess, 1);
    return false;
  }
  // Let the first paint finish before anything is read or captured.
  Sleep(600);
  return true;
}

// Waits for the program to end; its exit code, or -1 if it did not end.
long WaitForExit(RunningApp& app) {
  DWORD code = STILL_ACTIVE;
  if (WaitForSingleObject(app.process.hProcess, 30000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(app.process.hProcess, &code);
  } else {
    TerminateProcess(app.process.hProcess, 1);
    code = static_cast<DWORD>(-1);
  }
  CloseHandle(app.process.hProcess);
  CloseHandle(app.process.hThread);
  return static_cast<long>(code);
}

long Close(RunningApp& app) {
  PostMessageA(app.window, WM_CLOSE, 0, 0);
  return WaitForExit(app);
}

std::string WindowText(HWND window) {
  std::vector<char> text(TEXT_CAPACITY + 16, 0);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, 5000, &copied)) {
    return "<no answer>";
  }
  return std::string(text.data(), std::strlen(text.data()));
}

std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

bool SameTextIgnoringCase(const std::string& a, const char* b) {
  return lstrcmpiA(a.c_str(), b) == 0;
}

// The cell the program must have measured: the system font's, by the same rule.
CellSize ExpectedCell() {
  HDC dc = GetDC(nullptr);
  TEXTMETRICA metrics = {};
  GetTextMetricsA(dc, &metrics);
  ReleaseDC(nullptr, dc);
  return CellFromFontMetrics(metrics.tmAveCharWidth, metrics.tmPitchAndFamily, metrics.tmHeight,
                             metrics.tmExternalLeading);
}

RECT WindowRect(HWND window) {
  RECT rect = {};
  GetWindowRect(window, &rect);
  return rect;
}

void CheckWindowRect(HWND window, int32_t left, int32_t top, int32_t width, int32_t height) {
  const RECT rect = WindowRect(window);
  Check(rect.left == left && rect.top == top && rect.right - rect.left == width &&
            rect.bottom - rect.top == height,
        "window at %ld,%ld size %ldx%ld, expected %d,%d size %dx%d", rect.left, rect.top,
        rect.right - rect.left, rect.bottom - rect.top, left, top, width, height);
}

// ---- checks of the window ------------------------------------------------------

void CheckClassAndTitle(HWND window) {
  Check(ClassOf(window) == "Quorvalen", "window class is \"%s\"", ClassOf(window).c_str());
  char title[512] = {};
  GetWindowTextA(window, title, sizeof title);
  const std::string text = title;
  Check(text.rfind("Quorvalen : ", 0) == 0 && text.find(" R1.10 ") != std::string::npos &&
            text.find(" R1.10 ") > 12 && text.size() > text.find(" R1.10 ") + 7,
        "title \"%s\" is not \"Quorvalen : <description> R1.10 <notice>\"", title);
  const LONG style = GetWindowLongA(window, GWL_STYLE);
  const LONG wanted = WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL;
  Check((style & wanted) == wanted, "main window style %08lx lacks %08lx", style, wanted);
}

// Every row against the window: a control with the row's id, class, style
// bits, rectangle and caption in language for control rows; no control for
// the others.
void CheckControls(HWND window, int32_t language, CellSize cell) {
  for (int32_t row = 0; row < FORM_ROW_COUNT; ++row) {
    const FormRow& entry = FormTable[row];
    HWND control = GetDlgItem(window, row);
    const char* wantedClass = RowControlClass(entry.type);
    if (wantedClass == nullptr) {
      Check(control == nullptr, "row %d declares no control but one has its id", row);
      continue;
    }
    if (!Check(control != nullptr, "row %d: no control with id %d", row, row)) continue;
    Check(SameTextIgnoringCase(ClassOf(control), wantedClass), "row %d: class \"%s\", expected %s",
          row, ClassOf(control).c_str(), wantedClass);
    DWORD style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
    // An edit control takes WS_BORDER off its window style while it is
    // created and draws that border itself, so the bit cannot be read back.
    if (entry.type == ROW_EDIT) style |= entry.style & WS_BORDER;
    // The system may add state bits (a disabled control carries WS_DISABLED);
    // every bit the row asks for must be there.
    Check((style & entry.style) == entry.style, "row %d: style %08lx lacks bits of %08x", row,
          style, entry.style);
    const bool disabled = entry.param == PARAM_DISABLED && entry.type != ROW_RADIO;
    Check((IsWindowEnabled(control) != 0) == !disabled, "row %d: %s, expected %s", row,
          IsWindowEnabled(control) ? "enabled" : "disabled", disabled ? "disabled" : "enabled");
    if (RowHasCaption(entry.type)) {
      const std::string caption = WindowText(control);
      Check(caption == entry.caption[language], "row %d: caption \"%s\", expected \"%s\"", row,
            Shown(caption).c_str(), Shown(entry.caption[language]).c_str());
    }
    RECT rect = {};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    const PixelRect wanted =
        ConvertFormRect(entry.left, entry.top, entry.right, entry.bottom, cell, CellOrigin{0, 0});
    Check(rect.left == wanted.left && rect.top == wanted.top && rect.right == wanted.right &&
              rect.bottom == wanted.bottom,
          "row %d: at %ld,%ld,%ld,%ld in the client area, expected %d,%d,%d,%d", row, rect.left,
          rect.top, rect.right, rect.bottom, wanted.left, wanted.top, wanted.right, wanted.bottom);
  }
}

void CheckCheckBox(HWND window, bool checked) {
  const LRESULT state = SendMessageA(GetDlgItem(window, CMD_SUMMARY_CHECK), BM_GETCHECK, 0, 0);
  Check(state == (checked ? BST_CHECKED : BST_UNCHECKED), "check box state %ld, expected %s",
        static_cast<long>(state), checked ? "checked" : "unchecked");
}

void CheckResultBox(HWND window, const std::string& text) {
  const std::string shown = WindowText(GetDlgItem(window, CTL_RESULT_EDIT));
  Check(shown == text, "result box holds \"%s\" (%u bytes), expected \"%s\" (%u bytes)",
        Shown(shown).c_str(), static_cast<unsigned>(shown.size()), Shown(text).c_str(),
        static_cast<unsigned>(text.size()));
}

void CheckSettingsFile(const std::string& folder, const Settings& expected) {
  std::string bytes;
  if (!Check(ReadFile(Join(folder, "Quorvalen.ini"), bytes), "no Quorvalen.ini was written")) {
    return;
  }
  size_t lines = 0;
  for (size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2)) {
    ++lines;
  }
  Check(lines == 42 && bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0,
        "Quorvalen.ini has %u CR LF lines, expected 42", static_cast<unsigned>(lines));
  const std::string wanted = SettingsFileBytes(expected);
  if (bytes != wanted) {
    size_t at = 0;
    while (at < bytes.size() && at < wanted.size() && bytes[at] == wanted[at]) ++at;
    Fail("Quorvalen.ini differs from byte %u: has \"%s\", expected \"%s\"",
         static_cast<unsigned>(at), Shown(bytes.substr(at, 60)).c_str(),
         Shown(wanted.substr(at, 60)).c_str());
  }
  for (const std::string& entry : FolderEntries(folder)) {
    Check(entry == "Quorvalen.ini", "file \"%s\" left beside the settings file", entry.c_str());
  }
}

// ---- screenshots ---------------------------------------------------------------

// Saves the part of the screen that the window covers as a 24-bit BMP.
void SaveScreenshot(HWND window, const std::string& path) {
  RECT rect = WindowRect(window);
  if (rect.left < 0) rect.left = 0;
  if (rect.top < 0) rect.top = 0;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  SelectObject(memory, previous);

  BITMAPINFOHEADER header = {};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  const int stride = (width * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<size_t>(stride) * height);
  GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&header),
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
  bytes.append(reinterpret_cast<const char*>(&header), sizeof header);
  bytes.append(pixels.data(), pixels.size());
  Check(WriteFile(path, bytes), "cannot write screenshot %s", path.c_str());
}

// ---- scenarios -----------------------------------------------------------------

struct Paths {
  std::string app;
  std::string noWindowApp;
  std::string work;
  std::string shots;
};

// No settings file: Japanese, at 0, 0 with the default size, nothing checked,
// an empty result box; closing writes the 42 lines with the window's place.
void FirstStart(const Paths& paths, CellSize cell) {
  CurrentScenario = "first start";
  const std::string folder = ScenarioFolder(paths.work, "first-start");
  RunningApp app;
  if (!Launch(paths.app, folder, app)) return;
  CheckClassAndTitle(app.window);
  CheckControls(app.window, LANG_JAPANESE, cell);
  CheckCheckBox(app.window, false);
  CheckResultBox(app.window, "");
  CheckWindowRect(app.window, 0, 0, DefaultWindowWidth(cell), DefaultWindowHeight(cell));
  SaveScreenshot(app.window, Join(paths.shots, "window-japanese.bmp"));
  const RECT rect = WindowRect(app.window);
  Check(Close(app) == 0, "exit code not 0 after closing");
  Settings expected;
  RecordRect(expected, rect);
  CheckSettingsFile(folder, expected);
}

// A saved English session: captions, check mark, result text and place come
// back; the edited result text and the moved window are saved, the status
// and continue flag are not, and every other slot survives unchanged.
void SavedSession(const Paths& paths, CellSize cell) {
  CurrentScenario = "saved session";
  const std::string folder = ScenarioFolder(paths.work, "saved-session");
  Settings saved;
  saved.slots[SLOT_LANGUAGE] = LANG_ENGLISH;
  saved.slots[SLOT_WINDOW_LEFT] = 120;
  saved.slots[SLOT_WINDOW_TOP] = 80;
  saved.slots[SLOT_WINDOW_RIGHT] = 700;
  saved.slots[SLOT_WINDOW_BOTTOM] = 460;
  saved.slots[SLOT_CONTINUE] = 1;
  saved.slots[SLOT_NO_SOURCE_COUNTS] = 1;
  saved.slots[SLOT_SUMMARY_CHECK] = 1;
  saved.slots[19] = -77;
  saved.texts[TEXT_WORKSPACE] = "Z:\\work\\set1\\take01.wav";
  saved.texts[TEXT_RESULT] =
      "take01.wav: NG=0, Poor=2, a=1, b=0, c=1\r\ntake02.wav: NG=5, Poor=0, a=0, b=5, c=0\r\n";
  saved.texts[TEXT_STATUS] = "left over";
  saved.texts[19] = "kept as it was";
  if (!Check(WriteFile(Join(folder, "Quorvalen.ini"), SettingsFileBytes(saved)),
             "cannot write the settings file")) {
    return;
  }
  RunningApp app;
  if (!Launch(paths.app, folder, app)) return;
  CheckControls(app.window, LANG_ENGLISH, cell);
  CheckCheckBox(app.window, true);
  CheckResultBox(app.window, saved.texts[TEXT_RESULT]);
  CheckWindowRect(app.window, 120, 80, 580, 380);
  SaveScreenshot(app.window, Join(paths.shots, "window-english.bmp"));

  // The user edits the result text (the Japanese word for "checked": 確認)
  // and moves the window.
  const std::string edited = "edited by hand\r\n\x8a\x6d\x94\x46\r\n";
  SendMessageA(GetDlgItem(app.window, CTL_RESULT_EDIT), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>(edited.c_str()));
  SetWindowPos(app.window, nullptr, 150, 90, 640, 420, SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT moved = WindowRect(app.window);
  Check(moved.left == 150 && moved.top == 90, "window did not move to 150,90");
  Check(Close(app) == 0, "exit code not 0 after closing");

  Settings expected = saved;
  RecordRect(expected, moved);
  expected.slots[SLOT_CONTINUE] = 0;
  expected.texts[TEXT_RESULT] = edited;
  expected.texts[TEXT_STATUS] = "";
  CheckSettingsFile(folder, expected);
}

// A result text as long as a slot holds survives a start and a close whole,
// and the text slots behind it stay in place.
void FullResultText(const Paths& paths) {
  CurrentScenario = "full result text";
  const std::string folder = ScenarioFolder(paths.work, "full-result");
  Settings saved;
  std::string result;
  for (int line = 0; result.size() + 40 < TEXT_CAPACITY - 1; ++line) {
    result += "track" + std::to_string(line) + ".wav: NG=0, Poor=1, a=0, b=1, c=0\r\n";
  }
  result.resize(TEXT_CAPACITY - 1, 'x');
  saved.texts[TEXT_RESULT] = result;
  saved.texts[TEXT_RESULT + 2] = "a slot behind the result";
  saved.slots[SLOT_WINDOW_LEFT] = 40;
  saved.slots[SLOT_WINDOW_TOP] = 40;
  saved.slots[SLOT_WINDOW_RIGHT] = 540;
  saved.slots[SLOT_WINDOW_BOTTOM] = 440;
  WriteFile(Join(folder, "Quorvalen.ini"), SettingsFileBytes(saved));
  RunningApp app;
  if (!Launch(paths.app, folder, app)) return;
  CheckResultBox(app.window, result);
  const RECT rect = WindowRect(app.window);
  Check(Close(app) == 0, "exit code not 0 after closing");
  Settings expected = saved;
  RecordRect(expected, rect);
  CheckSettingsFile(folder, expected);
}

// Saved rectangles against the virtual screen: the off-screen corrections,
// the default size for a degenerate one, and a rectangle on no monitor at all.
void Placement(const Paths& paths, CellSize cell) {
  const int32_t screenWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int32_t screenHeight = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  struct Case {
    const char* name;
    int32_t saved[4];
    int32_t x, y, width, height;  // width or height 0: the default
  };
  const Case cases[] = {
      {"left edge beyond the screen", {screenWidth + 1000, 100, screenWidth + 1600, 500},
       0, 100, 600, 400},
      {"top edge beyond the screen", {100, screenHeight + 500, 700, screenHeight + 900},
       100, 0, 600, 400},
      {"edges exactly at the margins",
       {screenWidth - PLACE_MARGIN_X, screenHeight - PLACE_MARGIN_Y, screenWidth + 300,
        screenHeight + 250},
       screenWidth - PLACE_MARGIN_X, screenHeight - PLACE_MARGIN_Y, 500, 400},
      {"edges one pixel past the margins",
       {screenWidth - PLACE_MARGIN_X + 1, screenHeight - PLACE_MARGIN_Y + 1, screenWidth + 301,
        screenHeight + 251},
       0, 0, 500, 400},
      {"width of 5 pixels", {100, 100, 105, 600}, 100, 100, 0, 0},
      {"partly left of the screen", {-300, 100, 300, 500}, -300, 100, 600, 400},
      {"on no monitor", {-5000, 100, -4400, 500}, 0, 0, 600, 400},
  };
  for (const Case& entry : cases) {
    CurrentScenario = std::string("placement: ") + entry.name;
    const std::string folder = ScenarioFolder(paths.work, "placement");
    Settings saved;
    for (int i = 0; i < 4; ++i) saved.slots[SLOT_WINDOW_LEFT + i] = entry.saved[i];
    WriteFile(Join(folder, "Quorvalen.ini"), SettingsFileBytes(saved));
    RunningApp app;
    if (!Launch(paths.app, folder, app)) continue;
    const int32_t width = entry.width != 0 ? entry.width : DefaultWindowWidth(cell);
    const int32_t height = entry.height != 0 ? entry.height : DefaultWindowHeight(cell);
    CheckWindowRect(app.window, entry.x, entry.y, width, height);
    const RECT rect = WindowRect(app.window);
    Check(Close(app) == 0, "exit code not 0 after closing");
    Settings expected;
    RecordRect(expected, rect);
    CheckSettingsFile(folder, expected);
  }
}

struct BoxSearch {
  std::vector<std::string> texts;
  HWND button;
};

BOOL CALLBACK CollectBoxChild(HWND child, LPARAM parameter) {
  BoxSearch* search = reinterpret_cast<BoxSearch*>(parameter);
  search->texts.push_back(WindowText(child));
  if (SameTextIgnoringCase(ClassOf(child), "button")) search->button = child;
  return TRUE;
}

// Window creation that fails shows the start-up failure message and ends
// with exit code 0, leaving the settings file alone.
void StartFailure(const Paths& paths) {
  CurrentScenario = "window creation fails";
  const std::string folder = ScenarioFolder(paths.work, "start-failure");
  Settings saved;
  saved.slots[SLOT_LANGUAGE] = LANG_ENGLISH;
  saved.texts[TEXT_RESULT] = "must stay\r\n";
  const std::string bytes = SettingsFileBytes(saved);
  WriteFile(Join(folder, "Quorvalen.ini"), bytes);
  RunningApp app;
  if (!Launch(paths.noWindowApp, folder, app, "#32770")) return;
  char caption[128] = {};
  GetWindowTextA(app.window, caption, sizeof caption);
  Check(std::strcmp(caption, "Quorvalen") == 0, "message box caption \"%s\"", caption);
  BoxSearch search = {{}, nullptr};
  EnumChildWindows(app.window, CollectBoxChild, reinterpret_cast<LPARAM>(&search));
  bool found = false;
  for (const std::string& text : search.texts) found = found || text == "Few resource or Wrong coding";
  Check(found, "message box does not say \"Few resource or Wrong coding\"");
  if (search.button != nullptr) SendMessageA(search.button, BM_CLICK, 0, 0);
  Check(WaitForExit(app) == 0, "exit code not 0 after the failure message");
  std::string after;
  Check(ReadFile(Join(folder, "Quorvalen.ini"), after) && after == bytes,
        "the settings file changed");
  Check(FolderEntries(folder).size() == 1, "files were left beside the settings file");
}

// The executable carries its manifest: run as the invoking user, no elevation.
void Manifest(const Paths& paths) {
  CurrentScenario = "manifest";
  HMODULE module = LoadLibraryExA(paths.app.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!Check(module != nullptr, "cannot load %s as data", paths.app.c_str())) return;
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  if (Check(resource != nullptr, "no manifest resource")) {
    const char* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    const std::string manifest(data, SizeofResource(module, resource));
    Check(manifest.find("level=\"asInvoker\"") != std::string::npos &&
              manifest.find("uiAccess=\"false\"") != std::string::npos,
          "manifest does not ask for asInvoker without uiAccess");
  }
  FreeLibrary(module);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: gui_driver APP_EXE NO_WINDOW_EXE WORK_FOLDER SHOT_FOLDER\n");
    return 2;
  }
  const Paths paths = {argv[1], argv[2], argv[3], argv[4]};
  CreateDirectoryA(paths.work.c_str(), nullptr);
  CreateDirectoryA(paths.shots.c_str(), nullptr);
  const CellSize cell = ExpectedCell();
  std::printf("cell %dx%d, virtual screen %dx%d\n", cell.width, cell.height,
              GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN));

  Manifest(paths);
  FirstStart(paths, cell);
  SavedSession(paths, cell);
  FullResultText(paths);
  Placement(paths, cell);
  StartFailure(paths);

  std::printf("%d checks, %d failed\n", Checks, Failures);
  return Failures == 0 ? 0 : 1;
}
