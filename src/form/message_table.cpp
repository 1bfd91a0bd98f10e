#include "form/message_table.h"

#include "shared/slots.h"

// The Japanese texts are Shift_JIS bytes written as escapes, so that no source
// encoding setting can change them; each carries its text in a comment.
const char* const MessageTable[MESSAGE_TABLE_SIZE] = {
    // 0: MSG_LOCKED — 実行中は変更出来ません
    "\x8e\xc0\x8d\x73\x92\x86\x82\xcd\x95\xcf\x8d\x58\x8f\x6f\x97\x88\x82\xdc\x82\xb9\x82\xf1",
    "Can't change it while execution",
    "", "",
    // 4: MSG_PLEASE_WAIT — 少々お待ちください。
    "\x8f\xad\x81\x58\x82\xa8\x91\xd2\x82\xbf\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81\x42",
    "Please wait a little bit.",
    // 6: MSG_RUNNING — 実行中です
    "\x8e\xc0\x8d\x73\x92\x86\x82\xc5\x82\xb7",
    "In running",
    "", "", "", "", "", "", "", "", "", "", "", "",  // 8 to 19: reserved
    // 20: MSG_NO_WORKSPACE — 作業フォルダが開けません。
    "\x8d\xec\x8b\xc6\x83\x74\x83\x48\x83\x8b\x83\x5f\x82\xaa\x8a\x4a\x82\xaf\x82\xdc\x82\xb9\x82\xf1\x81\x42",
    "Can't open the work space.",
    // 22: MSG_NO_OUTPUT — 出力ファイルが作れません。
    "\x8f\x6f\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8d\xec\x82\xea\x82\xdc\x82\xb9\x82\xf1\x81\x42",
    "Can't create the output file.",
    // 24: MSG_NO_INPUT — 入力ファイルが見つかりません。
    "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42",
    "Can't find any input file",
    // 26: MSG_WRITE_FAILED — 出力ファイルに書き込めません。
    "\x8f\x6f\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\x81\x42",
    "Can't write the output file.",
    // 28: MSG_SUMMARY_FAILED — サマリファイルが書けません。
    "\x83\x54\x83\x7d\x83\x8a\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8f\x91\x82\xaf\x82\xdc\x82\xb9\x82\xf1\x81\x42",
    "Can't write the summary file.",
    // 30: MSG_RESULT_FULL — 以降の結果は省略しました。
    "\x88\xc8\x8d\x7e\x82\xcc\x8c\x8b\x89\xca\x82\xcd\x8f\xc8\x97\xaa\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42",
    "Further lines are left out.",
    // 32: MSG_READ_FAILED — 入力ファイルが読めません。
    "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x93\xc7\x82\xdf\x82\xdc\x82\xb9\x82\xf1\x81\x42",
    "Can't read the input file.",
    "", "", "", "", "", "",  // 34 to 39: reserved
};

const char* MessageText(int32_t message, int32_t language) {
  const int32_t l = (language == LANG_ENGLISH) ? LANG_ENGLISH : LANG_JAPANESE;
  const int32_t entry = message + l;
  if (entry < 0 || entry >= MESSAGE_TABLE_SIZE) return "";
  return MessageTable[entry];
}
