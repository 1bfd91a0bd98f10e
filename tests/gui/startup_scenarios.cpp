// Starting and closing the window: first start, a saved session, a full
// result text, the placement rules, the start-up failure, the manifest.
#include "gui_support.h"

#include <cstring>

namespace {

// ---- scenarios -----------------------------------------------------------------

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
  SetSavedRect(saved, 120, 80, 700, 460);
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
  SetSavedRect(saved, 40, 40, 540, 440);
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
  const BoxContent box = ReadBox(app.window);
  Check(box.caption == "Quorvalen", "message box caption \"%s\"", box.caption.c_str());
  Check(BoxSays(box, "Few resource or Wrong coding"),
        "message box does not say \"Few resource or Wrong coding\"");
  if (box.button != nullptr) SendMessageA(box.button, BM_CLICK, 0, 0);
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

void RunStartupScenarios(const Paths& paths, CellSize cell) {
  Manifest(paths);
  FirstStart(paths, cell);
  SavedSession(paths, cell);
  FullResultText(paths);
  Placement(paths, cell);
  StartFailure(paths);
}
