// The buttons and the run: the language toggle, the size reset, the check
// box, the file dialog, Execute on generated work spaces with live result
// lines, a run on the demo work space, Abort, the refusals during a run,
// closing during a run, a run that fails at once and a worker thread that
// cannot start.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "form/form_geometry.h"
#include "gui_support.h"
// After windows.h (gui_support.h).
#include <tlhelp32.h>
#include "platform/platform.h"
#include "shared/message_table.h"
#include "unit/workspace_fixture.h"

namespace {

// ---- generated work spaces -------------------------------------------------------

// Every capture of a file set holds this many 16-bit words. All three
// captures differ at every word but the first poorWords, where a and b
// agree: a slow vote (the fast path never applies), so a run of a few files
// is long enough to be watched and stopped part way.
constexpr uint32_t RUN_WORDS = 6u << 20;

struct FileSet {
  std::string name;
  uint32_t poorWords;
};

// Writes a\NAME, b\NAME, c\NAME of every set under workspace; the merge gives
// capture a unchanged (a wins every pair with b, and every position without
// agreement falls back to a as well). Returns a's bytes per set.
std::vector<std::string> MakeWorkSpace(const std::string& workspace, const std::vector<FileSet>& sets) {
  CreateDirectoryA(workspace.c_str(), nullptr);
  for (const char* folder : {"a", "b", "c"}) CreateDirectoryA(Join(workspace, folder).c_str(), nullptr);
  std::vector<std::string> captureA;
  uint32_t state = 12345;
  for (const FileSet& set : sets) {
    std::string files[3];
    for (std::string& file : files) {
      const workspace_fixture::Bytes header = workspace_fixture::WavHeader(2 * RUN_WORDS);
      file.assign(header.begin(), header.end());
      file.resize(file.size() + 2 * static_cast<size_t>(RUN_WORDS));
    }
    for (uint32_t word = 0; word < RUN_WORDS; ++word) {
      state = state * 1664525u + 1013904223u;
      const uint16_t value = static_cast<uint16_t>(state >> 16);
      const uint16_t values[3] = {value, static_cast<uint16_t>(word < set.poorWords ? value : value ^ 1),
                                  static_cast<uint16_t>(value ^ 2)};
      for (int k = 0; k < 3; ++k) std::memcpy(&files[k][44 + 2 * static_cast<size_t>(word)], &values[k], 2);
    }
    const char* folders[3] = {"a", "b", "c"};
    for (int k = 0; k < 3; ++k) WriteFile(Join(Join(workspace, folders[k]), set.name), files[k]);
    captureA.push_back(files[0]);
  }
  return captureA;
}

std::string ResultLine(const FileSet& set) {
  const uint32_t ng = RUN_WORDS - set.poorWords;
  char line[200];
  std::snprintf(line, sizeof line, "%s: NG=%u, Poor=%u, a=%u, b=%u, c=%u", set.name.c_str(), ng,
                set.poorWords, ng, ng, RUN_WORDS);
  return line;
}

// Deletes a generated work space (files and folders below it, then itself).
void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(Join(folder, "*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = Join(folder, name);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveTree(path);
      } else {
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

std::vector<FileSet> FiveSets() {
  return {{"take1.wav", 10}, {"take2.wav", 2000}, {"take3.wav", 0}, {"take4.wav", 77}, {"take5.wav", 1}};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// ---- the window's state --------------------------------------------------------------

HWND Item(const RunningApp& app, int32_t id) { return GetDlgItem(app.window, id); }
bool Enabled(const RunningApp& app, int32_t id) { return IsWindowEnabled(Item(app, id)) != 0; }
std::string ResultText(const RunningApp& app) { return WindowText(Item(app, CTL_RESULT_EDIT)); }

void Click(const RunningApp& app, int32_t id) { SendMessageA(Item(app, id), BM_CLICK, 0, 0); }
// For a click whose answer is a modal window: the click must not wait for it.
void ClickLater(const RunningApp& app, int32_t id) { PostMessageA(Item(app, id), BM_CLICK, 0, 0); }
// A command as the window receives it, whatever state its button is in.
void Command(const RunningApp& app, int32_t id, int32_t notification = BN_CLICKED) {
  SendMessageA(app.window, WM_COMMAND, MAKEWPARAM(id, notification), 0);
}

template <typename Condition>
bool WaitUntil(Condition condition, DWORD milliseconds) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > milliseconds) return false;
    Sleep(2);
  }
  return true;
}

bool Idle(const RunningApp& app) { return Enabled(app, CMD_EXECUTE) && !Enabled(app, CMD_ABORT); }
bool Running(const RunningApp& app) { return !Enabled(app, CMD_EXECUTE) && Enabled(app, CMD_ABORT); }

// The rightmost column of the status row (row 40) that holds anything but
// the window's background, counted from the row's left edge; -1 for an empty
// status line. The painted text cannot be read back any other way. The
// window is given settle milliseconds to paint first.
int StatusInkWidth(const RunningApp& app, CellSize cell, DWORD settle = 60) {
  UpdateWindow(app.window);
  Sleep(settle);
  const FormRow& row = FormTable[40];
  const PixelRect pixels = ConvertFormRect(row.left, row.top, row.right, row.bottom, cell, CellOrigin{0, 0});
  POINT corner = {pixels.left, pixels.top};
  ClientToScreen(app.window, &corner);
  const int width = pixels.right - pixels.left;
  const int height = pixels.bottom - pixels.top;
  // One copy of the screen, read as 32-bit pixels.
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, corner.x, corner.y, SRCCOPY);
  GdiFlush();
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const uint32_t background = static_cast<uint32_t>(GetRValue(face)) << 16 |
                              static_cast<uint32_t>(GetGValue(face)) << 8 | GetBValue(face);
  const uint32_t* pixel = static_cast<const uint32_t*>(bits);
  int rightmost = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = rightmost + 1; x < width; ++x) {
      if ((pixel[y * width + x] & 0xFFFFFF) != background) rightmost = x;
    }
  }
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return rightmost;
}

void CheckIdle(const RunningApp& app, CellSize cell, const char* when) {
  Check(Idle(app), "%s: Execute %s, Abort %s; expected Execute enabled, Abort disabled", when,
        Enabled(app, CMD_EXECUTE) ? "enabled" : "disabled", Enabled(app, CMD_ABORT) ? "enabled" : "disabled");
  Check(StatusInkWidth(app, cell) < 0, "%s: the status line is not empty", when);
}

// ---- a run held at a known point ------------------------------------------------

// The program's threads but its window's, suspended: the run stands where it
// is while the window goes on answering. Nothing in the program knows.
struct HeldRun {
  std::vector<HANDLE> threads;
};

void Release(HeldRun& held) {
  for (HANDLE thread : held.threads) {
    ResumeThread(thread);
    CloseHandle(thread);
  }
  held.threads.clear();
}

void Suspend(const RunningApp& app, HeldRun& held) {
  const DWORD windowThread = GetWindowThreadProcessId(app.window, nullptr);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != app.process.dwProcessId || entry.th32ThreadID == windowThread) continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
      CloseHandle(thread);
      continue;
    }
    // Returns once the thread has stopped (a suspension is asked, not
    // waited for).
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(thread, &context);
    held.threads.push_back(thread);
  }
  CloseHandle(snapshot);
}

// The bytes of the run's temporary files in the work space so far.
uint64_t TemporaryBytes(const std::string& workspace) {
  uint64_t bytes = 0;
  for (const std::string& path : workspace_fixture::TemporaryFilesIn(workspace)) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) != 0) {
      bytes += uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    }
  }
  return bytes;
}

// True when a file's temporary file is in the work space (not the lock file,
// which is there for the whole run).
bool MergingAFile(const std::string& workspace) {
  for (const std::string& path : workspace_fixture::TemporaryFilesIn(workspace)) {
    if (path.size() < 15 || path.compare(path.size() - 15, 15, ".quorvalen.lock") != 0) return true;
  }
  return false;
}

// Holds the run inside the merge of the file after the first `done`: their
// lines shown, the next file's temporary file in the work space (made after
// the run looked at its continue flag, renamed before the file's line is
// shown). Looks, the run held, every millisecond or so; false when the run
// went past that file first.
bool HoldInFileAfter(const RunningApp& app, const std::string& workspace, size_t done, HeldRun& held) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 60000) {
    Suspend(app, held);
    const size_t lines = Lines(ResultText(app)).size();
    if (lines == done && MergingAFile(workspace)) return true;
    Release(held);
    if (lines > done || !Running(app)) return false;
    Sleep(1);
  }
  return false;
}

// summary.txt holding exactly these result lines, and no temporary file
// beside it.
void CheckSummary(const std::string& workspace, const std::vector<std::string>& lines) {
  std::string summary;
  std::string wanted;
  for (const std::string& line : lines) wanted += line + "\r\n";
  Check(ReadFile(Join(workspace, "summary.txt"), summary) && summary == wanted,
        "summary.txt holds \"%s\", expected \"%s\"", Shown(summary).c_str(), Shown(wanted).c_str());
  for (const std::string& path : workspace_fixture::TemporaryFilesIn(workspace)) {
    Check(false, "temporary file %s left in the work space", path.c_str());
  }
}

// Merged files and summary.txt as a run that merged these sets leaves them,
// and no temporary file beside them.
void CheckRunOutput(const std::string& workspace, const std::vector<FileSet>& sets,
                    const std::vector<std::string>& captureA, const std::vector<std::string>& lines) {
  std::set<std::string> merged;
  for (const std::string& line : lines) merged.insert(line.substr(0, line.find(':')));
  for (size_t i = 0; i < sets.size(); ++i) {
    std::string bytes;
    const bool present = ReadFile(Join(workspace, sets[i].name), bytes);
    if (merged.count(sets[i].name) != 0) {
      Check(present && bytes == captureA[i], "merged %s: %s", sets[i].name.c_str(),
            present ? "differs from the vote" : "missing");
      Check(std::find(lines.begin(), lines.end(), ResultLine(sets[i])) != lines.end(),
            "the result line of %s is not \"%s\"", sets[i].name.c_str(), ResultLine(sets[i]).c_str());
    } else {
      Check(!present, "%s was merged although the run stopped before it", sets[i].name.c_str());
    }
  }
  CheckSummary(workspace, lines);
}

// A settings file that opens the window in language on workspacePath.
std::string PrepareSettings(const std::string& folder, int32_t language, const std::string& workspacePath) {
  Settings saved;
  saved.slots[SLOT_LANGUAGE] = language;
  SetSavedRect(saved, 10, 10, 10 + 600, 10 + 460);
  saved.texts[TEXT_WORKSPACE] = workspacePath;
  WriteFile(Join(folder, "Quorvalen.ini"), SettingsFileBytes(saved));
  return workspacePath;
}

// The modal window the process shows next (a message box or the file
// dialog), or null after the given time.
HWND WaitForModal(const RunningApp& app, DWORD milliseconds = 10000) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        HWND candidate = FindWindowExA(nullptr, nullptr, "#32770", nullptr);
        while (candidate != nullptr) {
          DWORD owner = 0;
          GetWindowThreadProcessId(candidate, &owner);
          if (owner == app.process.dwProcessId && IsWindowVisible(candidate)) {
            found = candidate;
            return true;
          }
          candidate = FindWindowExA(nullptr, candidate, "#32770", nullptr);
        }
        return false;
      },
      milliseconds);
  return found;
}

// ---- scenarios --------------------------------------------------------------------------

// The language toggle re-captions every control, twice over; the size reset
// restores the default size where the window stands; the check box moves its
// mark and its setting, which closing saves.
void IdleCommands(const Paths& paths, CellSize cell) {
  CurrentScenario = "idle commands";
  const std::string folder = ScenarioFolder(paths.work, "idle-commands");
  Settings saved;
  saved.slots[SLOT_SUMMARY_CHECK] = 5;  // any non-zero value shows as checked
  SetSavedRect(saved, 30, 40, 30 + 500, 40 + 300);
  WriteFile(Join(folder, "Quorvalen.ini"), SettingsFileBytes(saved));
  RunningApp app;
  if (!Launch(paths.app, folder, app)) return;

  Click(app, CMD_LANGUAGE);
  CheckControls(app.window, LANG_ENGLISH, cell);
  Click(app, CMD_LANGUAGE);
  CheckControls(app.window, LANG_JAPANESE, cell);
  Click(app, CMD_LANGUAGE);
  CheckControls(app.window, LANG_ENGLISH, cell);

  // Notifications other than a click change nothing.
  Command(app, CMD_LANGUAGE, 1);
  Command(app, CMD_SUMMARY_CHECK, EN_CHANGE);
  Command(app, CMD_EXECUTE, 0xFFFF);
  Command(app, CMD_RESET_SIZE, BN_DOUBLECLICKED);
  Check(WindowText(Item(app, CMD_LANGUAGE)) == FormTable[CMD_LANGUAGE].caption[LANG_ENGLISH],
        "a notification code switched the language");
  CheckCheckBox(app.window, true);
  CheckWindowRect(app.window, 30, 40, 500, 300);
  CheckIdle(app, cell, "after notifications");

  Click(app, CMD_RESET_SIZE);
  CheckWindowRect(app.window, 30, 40, DefaultWindowWidth(cell), DefaultWindowHeight(cell));

  Click(app, CMD_SUMMARY_CHECK);
  CheckCheckBox(app.window, false);
  Click(app, CMD_SUMMARY_CHECK);
  CheckCheckBox(app.window, true);
  Click(app, CMD_SUMMARY_CHECK);
  CheckCheckBox(app.window, false);
  // Abort while idle does nothing (its button is disabled; the command
  // itself is sent).
  Command(app, CMD_ABORT);
  CheckIdle(app, cell, "Abort while idle");

  const RECT rect = WindowRect(app.window);
  Check(Close(app) == 0, "exit code not 0 after closing");
  Settings expected = saved;
  RecordRect(expected, rect);
  expected.slots[SLOT_LANGUAGE] = LANG_ENGLISH;
  expected.slots[SLOT_SUMMARY_CHECK] = 0;
  CheckSettingsFile(folder, expected);
}

// The file name box of the open dialog: the edit inside its combo box
// (explorer style) or the edit itself.
HWND FileNameBox(HWND dialog) {
  HWND box = GetDlgItem(dialog, 0x47C);  // cmb13
  if (box == nullptr) return GetDlgItem(dialog, 0x480);  // edt1
  HWND edit = FindWindowExA(box, nullptr, "Edit", nullptr);
  return edit != nullptr ? edit : box;
}

// Opens the dialog, checks its initial name, then types typed and confirms
// (or cancels when typed is null).
void UseFileDialog(const RunningApp& app, const char* initialName, const char* typed) {
  ClickLater(app, CMD_SELECT_FOLDER);
  HWND dialog = WaitForModal(app);
  if (!Check(dialog != nullptr, "no file dialog opened")) return;
  HWND box = FileNameBox(dialog);
  const std::string shown = WindowText(box);
  Check(shown == initialName, "the dialog starts with the name \"%s\", expected \"%s\"", Shown(shown).c_str(),
        initialName);
  if (typed != nullptr) {
    SendMessageA(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed));
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  } else {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
  Check(WaitUntil([&] { return !IsWindow(dialog); }, 10000), "the file dialog did not close");
}

// The file dialog: a typed path is stored and a run then uses its folder; a
// cancel keeps the path; a stored path too long for the dialog's buffer
// starts it with "*" alone.
void FolderSelection(const Paths& paths) {
  CurrentScenario = "folder selection";
  const std::string folder = ScenarioFolder(paths.work, "folder-selection");
  const std::string workspace = Join(folder, "space");
  CreateDirectoryA(workspace.c_str(), nullptr);
  const std::vector<FileSet> sets = {{"only.wav", 5}};
  const std::vector<std::string> captureA = MakeWorkSpace(workspace, sets);
  // Any name in the work-space folder will do; it need not exist.
  const std::string chosen = Join(workspace, "picked.wav");
  RunningApp app;
  if (!Launch(paths.app, folder, app)) return;

  UseFileDialog(app, "*", chosen.c_str());
  // The painted path line cannot be read; a run shows which folder it took.
  Click(app, CMD_EXECUTE);
  Check(WaitUntil([&] { return Idle(app); }, 60000), "the run did not end");
  CheckResultBox(app.window, ResultLine(sets[0]) + "\r\n");
  CheckRunOutput(workspace, sets, captureA, {ResultLine(sets[0])});

  // The stored path with a "*" appended: the dialog opens in its folder and
  // shows the name part; cancelled.
  UseFileDialog(app, "picked.wav*", nullptr);
  Check(Close(app) == 0, "exit code not 0 after closing");
  std::string bytes;
  ReadFile(Join(folder, "Quorvalen.ini"), bytes);
  Check(bytes.find("\r\n20\r\n" + chosen + "\r\n") != std::string::npos,
        "the chosen path was not stored (or a cancel changed it)");

  // A stored path that already ends in "*" is the initial name unchanged (the
  // dialog shows its name part, "*"); one that leaves no room for the "*" is
  // replaced by "*" alone. Either way a cancel keeps the stored path.
  CurrentScenario = "folder selection: initial names";
  const std::string starred = Join(workspace, "*");
  const std::string tooLong = "Z:\\" + std::string(2996, 'x');  // 2,999 bytes, no room for "*"
  for (const std::string& stored : {starred, tooLong}) {
    PrepareSettings(folder, LANG_ENGLISH, stored);
    RunningApp again;
    if (!Launch(paths.app, folder, again)) return;
    ClickLater(again, CMD_SELECT_FOLDER);
    HWND dialog = WaitForModal(again);
    if (Check(dialog != nullptr, "no file dialog opened for a stored path of %u bytes",
              static_cast<unsigned>(stored.size()))) {
      const std::string shown = WindowText(FileNameBox(dialog));
      Check(shown == "*", "initial name \"%s\" for a stored path of %u bytes", Shown(shown).c_str(),
            static_cast<unsigned>(stored.size()));
      PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      WaitUntil([&] { return !IsWindow(dialog); }, 10000);
    }
    Check(Close(again) == 0, "exit code not 0 after closing");
    std::string after;
    ReadFile(Join(folder, "Quorvalen.ini"), after);
    Check(after.find("\r\n20\r\n" + stored + "\r\n") != std::string::npos,
          "a cancelled dialog changed the stored path of %u bytes", static_cast<unsigned>(stored.size()));
  }
  RemoveTree(workspace);
}

// Execute merges on the worker while the window answers: live result lines,
// the run state of the buttons and the status line, the refusals of the
// language and folder buttons with the "Parameter" box in the window's
// language, "#" and the check box ignored, Execute again starting afresh.
void WatchedRun(const Paths& paths, CellSize cell, int32_t language) {
  CurrentScenario = language == LANG_ENGLISH ? "run (English)" : "run (Japanese)";
  const std::string folder = ScenarioFolder(paths.work, language == LANG_ENGLISH ? "run-en" : "run-ja");
  const std::string workspace = Join(folder, "space");
  const std::vector<FileSet> sets = FiveSets();
  const std::vector<std::string> captureA = MakeWorkSpace(workspace, sets);
  PrepareSettings(folder, language, Join(workspace, "x"));
  RunningApp app;
  if (!Launch(paths.app, folder, app)) return;
  CheckIdle(app, cell, "before the run");

  Click(app, CMD_EXECUTE);
  Check(Running(app), "Execute did not disable Execute and enable Abort");
  // The run held in its first file while the window is looked at.
  HeldRun held;
  Check(HoldInFileAfter(app, workspace, 0, held), "the run could not be held in the first file");
  const int runningInk = StatusInkWidth(app, cell);
  Check(runningInk >= 0, "no status text during the run");

  // During the run: the refusals, each answered by a box that keeps serving
  // the worker (let go for the last one); "#", the check box and Execute do
  // nothing.
  const RECT before = WindowRect(app.window);
  Command(app, CMD_RESET_SIZE);
  Command(app, CMD_SUMMARY_CHECK);
  Command(app, CMD_EXECUTE);
  CheckWindowRect(app.window, before.left, before.top, before.right - before.left, before.bottom - before.top);
  CheckCheckBox(app.window, false);
  for (int32_t id : {CMD_LANGUAGE, CMD_SELECT_FOLDER}) {
    if (id == CMD_SELECT_FOLDER) Release(held);
    ClickLater(app, id);
    HWND box = WaitForModal(app);
    if (!Check(box != nullptr, "no message box for command %d during the run", id)) continue;
    const BoxContent content = ReadBox(box);
    Check(content.caption == "Parameter", "message box caption \"%s\"", content.caption.c_str());
    Check(BoxSays(content, MessageText(MSG_LOCKED, language)), "the box for command %d does not say \"%s\"", id,
          Shown(MessageText(MSG_LOCKED, language)).c_str());
    if (id == CMD_SELECT_FOLDER) {
      // The worker goes on while the box is up: result lines keep coming.
      const size_t shown = Lines(ResultText(app)).size();
      Check(WaitUntil([&] { return Lines(ResultText(app)).size() > shown || Idle(app); }, 30000),
            "no result line came while the box was up");
    }
    if (content.button != nullptr) PostMessageA(content.button, BM_CLICK, 0, 0);
    Check(WaitUntil([&] { return !IsWindow(box); }, 10000), "the message box did not close");
  }
  CheckControls(app.window, language, cell, CellOrigin{0, 0}, false);

  // The result box grows a line after each file.
  std::vector<size_t> seen;
  Check(WaitUntil(
            [&] {
              const size_t count = Lines(ResultText(app)).size();
              if (seen.empty() || seen.back() != count) seen.push_back(count);
              return Idle(app);
            },
            120000),
        "the run did not end");
  Check(seen.size() >= 3, "the result box changed only %u times during a run of 5 files",
        static_cast<unsigned>(seen.size()));
  const std::vector<std::string> lines = Lines(ResultText(app));
  Check(lines.size() == sets.size(), "%u result lines after the run, expected 5", static_cast<unsigned>(lines.size()));
  CheckRunOutput(workspace, sets, captureA, lines);
  CheckIdle(app, cell, "after the run");
  SaveScreenshot(app.window, Join(paths.shots, language == LANG_ENGLISH ? "run-english.bmp" : "run-japanese.bmp"));

  // Execute again: the new run's result text starts empty.
  Click(app, CMD_EXECUTE);
  Check(WaitUntil([&] { return Idle(app); }, 120000), "the second run did not end");
  Check(Lines(ResultText(app)).size() == sets.size(), "the second run's result text has %u lines",
        static_cast<unsigned>(Lines(ResultText(app)).size()));
  Check(Close(app) == 0, "exit code not 0 after closing");
  RemoveTree(workspace);
}

// Execute on the demo work space, as the demo generator writes it, in a
// window at its default size in language: the result box holds exactly the
// lines the generator works out from where it put the faults (in the order
// the folder lists the files), summary.txt holds them, and every merged file
// is the clean capture a. The screenshot is the README's picture of a run.
void DemoRun(const Paths& paths, CellSize cell, int32_t language) {
  const bool english = language == LANG_ENGLISH;
  CurrentScenario = english ? "demo run (English)" : "demo run (Japanese)";
  const std::string folder = ScenarioFolder(paths.work, english ? "demo-en" : "demo-ja");
  const std::string demo = Join(folder, "demo");
  const std::string expectedFile = Join(folder, "expected.txt");
  const long generated = RunConsoleProgram(paths.makeDemo, "\"" + paths.makeDemo + "\" --expected \"" + demo + "\"",
                                           folder, expectedFile);
  std::string expectedText;
  ReadFile(expectedFile, expectedText);
  std::vector<std::string> expected = Lines(expectedText);
  if (!Check(generated == 0 && !expected.empty(), "make_demo_workspace --expected gave exit code %ld and \"%s\"",
             generated, Shown(expectedText).c_str())) {
    return;
  }
  Settings saved;  // no saved rectangle: the default size at 0, 0
  saved.slots[SLOT_LANGUAGE] = language;
  saved.texts[TEXT_WORKSPACE] = Join(demo, "summary.txt");
  WriteFile(Join(folder, "Quorvalen.ini"), SettingsFileBytes(saved));
  RunningApp app;
  if (!Launch(paths.app, folder, app)) return;

  Click(app, CMD_EXECUTE);
  Check(WaitUntil([&] { return Idle(app); }, 60000), "the run did not end");
  const std::string text = ResultText(app);
  const std::vector<std::string> lines = Lines(text);
  std::string joined;
  for (const std::string& line : lines) joined += line + "\r\n";
  Check(joined == text, "the result box holds more than whole lines: \"%s\"", Shown(text).c_str());
  std::vector<std::string> sorted = lines;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  Check(sorted == expected, "the result box holds \"%s\", expected the lines \"%s\"", Shown(text).c_str(),
        Shown(expectedText).c_str());
  CheckSummary(demo, lines);
  for (const std::string& line : expected) {
    const std::string name = line.substr(0, line.find(':'));
    std::string merged;
    std::string clean;
    Check(ReadFile(Join(demo, name), merged) && ReadFile(Join(Join(demo, "a"), name), clean) && merged == clean,
          "merged %s is not the clean capture a", name.c_str());
  }
  CheckIdle(app, cell, "after the demo run");
  SaveScreenshot(app.window, Join(paths.shots, english ? "demo-english.bmp" : "demo-japanese.bmp"));
  Check(Close(app) == 0, "exit code not 0 after closing");
  RemoveTree(demo);
}

// Execute on a work space whose names the code page (932) cannot spell,
// one of them, and can, the other: each is merged under its real name, and
// the result box and summary.txt spell it as the code page best can (é as
// e, the dash as ?).
void NamesOutsideTheCodePage(const Paths& paths) {
  CurrentScenario = "names outside the code page";
  const std::string folder = ScenarioFolder(paths.work, "names");
  const std::string workspace = Join(folder, "space");
  const std::string latin = "Beyonc\xC3\xA9 \xE2\x80\x93 Caf\xC3\xA9.wav";  // UTF-8
  const std::string japanese = "\xE4\xBA\x8C\xE7\x95\xAA\xE7\x9B\xAE.wav";  // 二番目.wav
  const workspace_fixture::Bytes capture = workspace_fixture::WavBytes({1, 2, 3, 4});
  CreateDirectoryA(workspace.c_str(), nullptr);
  for (const char* letter : {"a", "b", "c"}) {
    CreateDirectoryA(Join(workspace, letter).c_str(), nullptr);
    for (const std::string& name : {latin, japanese}) {
      Check(workspace_fixture::WriteUtf8PathBytes(Join(Join(workspace, letter), name), capture),
            "could not write %s\\%s", letter, name.c_str());
    }
  }
  PrepareSettings(folder, LANG_ENGLISH, Join(workspace, "x"));
  RunningApp app;
  if (!Launch(paths.app, folder, app)) return;
  Click(app, CMD_EXECUTE);
  Check(WaitUntil([&] { return Idle(app); }, 60000), "the run did not end");
  const std::vector<std::string> lines = {"Beyonce ? Cafe.wav: NG=0, Poor=0, a=0, b=0, c=0",
                                          "\x93\xF1\x94\xD4\x96\xDA.wav: NG=0, Poor=0, a=0, b=0, c=0"};
  const std::string text = ResultText(app);
  Check(text == lines[0] + "\r\n" + lines[1] + "\r\n", "the result box holds \"%s\"", Shown(text).c_str());
  CheckSummary(workspace, lines);
  for (const std::string& name : {latin, japanese}) {
    Check(workspace_fixture::ReadUtf8PathBytes(Join(workspace, name)) == capture, "%s not merged under its name",
          name.c_str());
  }
  Check(Close(app) == 0, "exit code not 0 after closing");
}

// A run of five file sets under way, in a window started in language: the
// first file merged, how long it took, and the status line's ink then.
struct StartedRun {
  std::string folder;
  std::string workspace;
  std::vector<FileSet> sets;
  std::vector<std::string> captureA;
  RunningApp app;
  int runningInk = -1;
};

bool StartRun(const Paths& paths, CellSize cell, const char* folderName, int32_t language, StartedRun& run) {
  run.folder = ScenarioFolder(paths.work, folderName);
  run.workspace = Join(run.folder, "space");
  run.sets = FiveSets();
  run.captureA = MakeWorkSpace(run.workspace, run.sets);
  PrepareSettings(run.folder, language, Join(run.workspace, "x"));
  if (!Launch(paths.app, run.folder, run.app)) return false;
  Click(run.app, CMD_EXECUTE);
  const bool merged = Check(WaitUntil([&] { return Lines(ResultText(run.app)).size() >= 1; }, 60000),
                            "no file was merged");
  run.runningInk = StatusInkWidth(run.app, cell);
  return merged;
}

// Abort during the third of five files, the run held there: the status
// line turns to the wait text at once, the buttons stay as they are in a
// run, a second Abort changes nothing; let go, the run finishes the third
// file and no other, summary.txt holds three lines, the window returns to
// Idle.
void AbortedRun(const Paths& paths, CellSize cell) {
  CurrentScenario = "abort";
  StartedRun run;
  if (!StartRun(paths, cell, "abort", LANG_ENGLISH, run)) return;
  RunningApp& app = run.app;
  HeldRun held;
  if (!Check(HoldInFileAfter(app, run.workspace, 2, held), "the run could not be held in the third file")) {
    Close(app);
    return;
  }
  const uint64_t heldBytes = TemporaryBytes(run.workspace);
  Click(app, CMD_ABORT);
  Check(Lines(ResultText(app)).size() == 2, "a line came while the run was held");
  Check(Running(app), "after Abort: Execute and Abort changed before the run ended");
  const int stoppingInk = StatusInkWidth(app, cell);
  // "Please wait a little bit." is wider than "In running".
  Check(stoppingInk > run.runningInk, "the status line did not change to the wait text (%d vs %d pixels)",
        stoppingInk, run.runningInk);
  Click(app, CMD_ABORT);
  Check(Running(app) && StatusInkWidth(app, cell) == stoppingInk, "a second Abort changed the window");
  Check(TemporaryBytes(run.workspace) == heldBytes, "the run went on while it was held");
  Release(held);
  Check(WaitUntil([&] { return Idle(app); }, 60000), "the stopped run did not end");
  const std::vector<std::string> lines = Lines(ResultText(app));
  Check(lines.size() == 3, "%u result lines after Abort during the third file, expected 3",
        static_cast<unsigned>(lines.size()));
  CheckRunOutput(run.workspace, run.sets, run.captureA, lines);
  CheckIdle(app, cell, "after the stopped run");
  Check(Close(app) == 0, "exit code not 0 after closing");
  RemoveTree(run.workspace);
}

// Closing the window during the third file, the run held there: the window
// stays and asks to wait; let go, it finishes that file and no other, writes
// summary.txt, then closes and saves the final result text.
void CloseDuringRun(const Paths& paths, CellSize cell) {
  CurrentScenario = "close during a run";
  StartedRun run;
  if (!StartRun(paths, cell, "close-during-run", LANG_JAPANESE, run)) return;
  RunningApp& app = run.app;
  const std::string& workspace = run.workspace;
  HeldRun held;
  if (!Check(HoldInFileAfter(app, workspace, 2, held), "the run could not be held in the third file")) {
    Close(app);
    return;
  }
  SendMessageA(app.window, WM_CLOSE, 0, 0);
  Check(IsWindow(app.window) != 0, "the window closed at once during the run");
  Check(Running(app), "after the close: Execute and Abort changed before the run ended");
  Check(StatusInkWidth(app, cell) > run.runningInk, "the status line does not ask to wait");
  Release(held);
  const long exitCode = WaitForExit(app);
  Check(exitCode == 0, "exit code %ld after closing during the run", exitCode);
  std::string summary;
  ReadFile(Join(workspace, "summary.txt"), summary);
  const std::vector<std::string> lines = Lines(summary);
  Check(lines.size() == 3, "%u files merged after a close during the third, expected 3",
        static_cast<unsigned>(lines.size()));
  CheckRunOutput(workspace, run.sets, run.captureA, lines);
  // The settings file keeps the final result text (its line feeds stored as
  // BEL) as the one text line after the workspace path.
  std::string stored;
  for (const std::string& line : lines) stored += line + "\r\x07";
  std::string settings;
  ReadFile(Join(run.folder, "Quorvalen.ini"), settings);
  Check(settings.find("\r\n" + stored + "\r\n") != std::string::npos, "the saved result text is not the final one");
  RemoveTree(workspace);
}

// The work space's lock, between the window and another process (here the
// driver, through the program's own platform layer): a work space another
// process holds is not merged, the result box says which process holds it
// and summary.txt is left as it was; once let go, Execute merges it. A
// window's run holds the work space from its start: held inside its first
// file, the lock is busy with the window's process id, and its file goes
// when the run ends.
void HeldWorkSpace(const Paths& paths, CellSize cell) {
  CurrentScenario = "a work space another process holds";
  const std::string folder = ScenarioFolder(paths.work, "held");
  const std::string workspace = Join(folder, "space");
  const std::vector<FileSet> sets = {{"take1.wav", 10}, {"take2.wav", 20}};
  const std::vector<std::string> captureA = MakeWorkSpace(workspace, sets);
  WriteFile(Join(workspace, "summary.txt"), "earlier\r\n");
  const std::string lockPath = Join(workspace, ".quorvalen.lock");
  PlatformLock lock;
  uint32_t holder = 0;
  if (!Check(PlatformTakeLock(lockPath.c_str(), &lock, &holder) == LOCK_TAKEN, "the driver could not take the lock")) {
    return;
  }
  PrepareSettings(folder, LANG_ENGLISH, Join(workspace, "x"));
  RunningApp app;
  if (!Launch(paths.app, folder, app)) {
    PlatformReleaseLock(&lock, lockPath.c_str());
    return;
  }
  Click(app, CMD_EXECUTE);
  Check(WaitUntil([&] { return Idle(app); }, 30000), "the refused run did not end");
  CheckResultBox(app.window, "Another run is merging this work space: " + workspace + "\\ (process " +
                                 std::to_string(GetCurrentProcessId()) + ")\r\n");
  CheckIdle(app, cell, "after the refused run");
  std::string summary;
  Check(ReadFile(Join(workspace, "summary.txt"), summary) && summary == "earlier\r\n", "summary.txt was touched");
  for (const FileSet& set : sets) {
    std::string bytes;
    Check(!ReadFile(Join(workspace, set.name), bytes), "%s merged in a held work space", set.name.c_str());
  }
  PlatformReleaseLock(&lock, lockPath.c_str());

  Click(app, CMD_EXECUTE);
  HeldRun held;
  if (Check(HoldInFileAfter(app, workspace, 0, held), "the run could not be held in its first file")) {
    PlatformLock other;
    const PlatformLockStatus status = PlatformTakeLock(lockPath.c_str(), &other, &holder);
    Check(status == LOCK_BUSY && holder == app.process.dwProcessId,
          "during the window's run the lock is %d, held by %u (the window is %lu)", static_cast<int>(status),
          static_cast<unsigned>(holder), static_cast<unsigned long>(app.process.dwProcessId));
    PlatformReleaseLock(&other, lockPath.c_str());
    Release(held);
  }
  Check(WaitUntil([&] { return Idle(app); }, 60000), "the run did not end");
  const std::vector<std::string> lines = Lines(ResultText(app));
  Check(lines.size() == sets.size(), "%u result lines, expected %u", static_cast<unsigned>(lines.size()),
        static_cast<unsigned>(sets.size()));
  CheckRunOutput(workspace, sets, captureA, lines);
  Check(GetFileAttributesA(lockPath.c_str()) == INVALID_FILE_ATTRIBUTES, "the lock file is left after the run");
  Check(Close(app) == 0, "exit code not 0 after closing");
  RemoveTree(workspace);
}

// A run that fails at once, and a worker thread that cannot start: both end
// in Idle with an empty status line.
void FailedStarts(const Paths& paths, CellSize cell) {
  CurrentScenario = "run without a work space";
  std::string folder = ScenarioFolder(paths.work, "no-workspace");
  PrepareSettings(folder, LANG_ENGLISH, "");
  RunningApp app;
  if (Launch(paths.app, folder, app)) {
    Click(app, CMD_EXECUTE);
    Check(WaitUntil([&] { return Idle(app); }, 10000), "the failed run did not end");
    CheckResultBox(app.window, std::string(MessageText(MSG_NO_WORKSPACE, LANG_ENGLISH)) + "\r\n");
    CheckIdle(app, cell, "after the failed run");
    Check(Close(app) == 0, "exit code not 0 after closing");
  }

  CurrentScenario = "worker thread cannot start";
  folder = ScenarioFolder(paths.work, "no-thread");
  Settings saved;
  saved.texts[TEXT_RESULT] = "earlier result\r\n";
  saved.texts[TEXT_WORKSPACE] = Join(folder, "x");
  WriteFile(Join(folder, "Quorvalen.ini"), SettingsFileBytes(saved));
  RunningApp broken;
  if (!Launch(paths.noThreadApp, folder, broken)) return;
  Click(broken, CMD_EXECUTE);
  CheckIdle(broken, cell, "after a failed thread start");
  CheckResultBox(broken.window, "earlier result\r\n");
  ClickLater(broken, CMD_LANGUAGE);  // not refused: no run is in progress
  Check(WaitForModal(broken, 1500) == nullptr, "a box refused a change after a failed thread start");
  CheckControls(broken.window, LANG_ENGLISH, cell);
  const RECT rect = WindowRect(broken.window);
  Check(Close(broken) == 0, "exit code not 0 after closing");
  Settings expected = saved;
  RecordRect(expected, rect);
  expected.slots[SLOT_LANGUAGE] = LANG_ENGLISH;
  CheckSettingsFile(folder, expected);
}

}  // namespace

void RunCommandScenarios(const Paths& paths, CellSize cell) {
  IdleCommands(paths, cell);
  FolderSelection(paths);
  WatchedRun(paths, cell, LANG_JAPANESE);
  WatchedRun(paths, cell, LANG_ENGLISH);
  DemoRun(paths, cell, LANG_JAPANESE);
  DemoRun(paths, cell, LANG_ENGLISH);
  NamesOutsideTheCodePage(paths);
  AbortedRun(paths, cell);
  CloseDuringRun(paths, cell);
  HeldWorkSpace(paths, cell);
  FailedStarts(paths, cell);
}
