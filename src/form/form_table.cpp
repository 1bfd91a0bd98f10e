#include "form/form_table.h"

#include "shared/slots.h"

namespace {

// Window styles and DrawTextA formats, spelled out so the table stays portable
// data; the Windows unit tests check them against windows.h.
constexpr uint32_t CHILD_VISIBLE = 0x50000000u;  // WS_CHILD | WS_VISIBLE
constexpr uint32_t GROUP_FRAME = 0x50000007u;    // ... | BS_GROUPBOX
constexpr uint32_t CHECK_BOX = 0x50000102u;      // ... | BS_LEFT | BS_CHECKBOX
constexpr uint32_t RESULT_BOX = 0x50A000C4u;     // ... | WS_BORDER | WS_VSCROLL | ES_MULTILINE
                                                 //     | ES_AUTOVSCROLL | ES_AUTOHSCROLL
constexpr uint32_t PATH_FORMAT = 0x4000u;        // DT_PATH_ELLIPSIS (DT_LEFT | DT_TOP = 0)
constexpr uint32_t STATUS_FORMAT = 0x10u;        // DT_WORDBREAK
constexpr uint32_t NO_STYLE = 0xFFFFFFFFu;

constexpr FormRow EMPTY = {ROW_NONE, -1, -1, NO_STYLE, 0, 0, 0, 0, {nullptr, nullptr}};

}  // namespace

// The Japanese captions are Shift_JIS bytes written as escapes; each carries
// its text in a comment.
const FormRow FormTable[FORM_ROW_COUNT] = {
    // 0: title line — .wavファイルを比較して結果を出力します。
    {ROW_STATIC, -1, -1, CHILD_VISIBLE, 10, 6, 400, 16,
     {".wav\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x94\xe4\x8a\x72\x82\xb5\x82\xc4\x8c\x8b"
      "\x89\xca\x82\xf0\x8f\x6f\x97\xcd\x82\xb5\x82\xdc\x82\xb7\x81\x42",
      "Compire .wav files and output the result."}},
    // 1: CMD_LANGUAGE, captioned with the language it switches to.
    {ROW_BUTTON, -1, -1, CHILD_VISIBLE, 410, 5, 500, 17, {"English", "Japanese"}},
    // 2: CMD_RESET_SIZE
    {ROW_BUTTON, -1, -1, CHILD_VISIBLE, 505, 5, 520, 17, {"#", "#"}},
    EMPTY,
    EMPTY,
    // 5: work-space frame — 作業場所
    {ROW_GROUPBOX, -1, -1, GROUP_FRAME, 10, 20, 520, 50,
     {"\x8d\xec\x8b\xc6\x8f\xea\x8f\x8a", "Work space"}},
    // 6: CMD_SELECT_FOLDER — フォルダ選択
    {ROW_BUTTON, TEXT_WORKSPACE, -1, CHILD_VISIBLE, 20, 35, 120, 47,
     {"\x83\x74\x83\x48\x83\x8b\x83\x5f\x91\x49\x91\xf0", "Folder Select"}},
    // 7: the chosen path, painted
    {ROW_SLOT_TEXT, TEXT_WORKSPACE, -1, PATH_FORMAT, 130, 35, 510, 47, {nullptr, nullptr}},
    // 8: CMD_SUMMARY_CHECK — サマリファイル出力
    {ROW_CHECKBOX, SLOT_SUMMARY_CHECK, -1, CHECK_BOX, 20, 55, 300, 67,
     {"\x83\x54\x83\x7d\x83\x8a\x83\x74\x83\x40\x83\x43\x83\x8b\x8f\x6f\x97\xcd",
      "Output the summary file."}},
    EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY,  // 9 to 18
    EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY,  // 19 to 28
    EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY,         // 29 to 37
    // 38: CMD_EXECUTE — 実行
    {ROW_BUTTON, -1, -1, CHILD_VISIBLE, 150, 75, 210, 87, {"\x8e\xc0\x8d\x73", "Execute"}},
    // 39: CMD_ABORT — 中断; disabled until a run starts
    {ROW_BUTTON, -1, PARAM_DISABLED, CHILD_VISIBLE, 250, 75, 310, 87,
     {"\x92\x86\x92\x66", "Abort"}},
    // 40: the status line, painted
    {ROW_SLOT_TEXT, TEXT_STATUS, -1, STATUS_FORMAT, 320, 75, 510, 87, {nullptr, nullptr}},
    EMPTY,
    // 42: result frame — 実行結果(サマリ)
    {ROW_GROUPBOX, -1, -1, GROUP_FRAME, 10, 90, 520, 245,
     {"\x8e\xc0\x8d\x73\x8c\x8b\x89\xca(\x83\x54\x83\x7d\x83\x8a)", "Result(Summary)"}},
    // 43: CTL_RESULT_EDIT, the result box
    {ROW_EDIT, TEXT_RESULT, -1, RESULT_BOX, 15, 102, 510, 242, {nullptr, nullptr}},
    EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY,  // 44 to 49
};

const char* RowControlClass(int32_t type) {
  if (type >= ROW_BUTTON && type <= ROW_GROUPBOX) return "button";
  if (type >= ROW_STATIC && type <= ROW_STATIC_HEX) return "static";
  if (type == ROW_EDIT) return "edit";
  return nullptr;
}

bool RowHasCaption(int32_t type) {
  return (type >= ROW_BUTTON && type <= ROW_GROUPBOX) || type == ROW_STATIC;
}

bool RowIsPainted(int32_t type) {
  return (type >= ROW_LABEL && type <= ROW_SLOT_HEX) || type == ROW_EDGE;
}
