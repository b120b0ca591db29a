#pragma once

#include <QString>
#include <QtGlobal>

// What the tests know about a save file and the editor's words, written down once. The tests
// take these from here, never from the code they test; tests/support/savefacts.py reads them from
// this file for the end-to-end tests and the tools.
namespace SaveFacts {

// The money: a signed 32-bit little-endian number at this byte of a save.
constexpr qint64 MoneyOffset = 400021;
// A sample save ends right after the money.
constexpr qint64 SampleSize = 400025;

// Byte i of a sample save, outside the money: a pattern that shows any moved or changed byte.
constexpr char SampleByte(qint64 i)
{
    return char((i * 7 + i / 251) & 0xFF);
}

inline const QString Written = QStringLiteral("データを書き換えました。");
inline const QString RangeBox = QStringLiteral("値が無効です。有効値は（0～99999999）です。");
inline const QString RangeCaption = QStringLiteral("入力確認");
inline const QString Refused = QStringLiteral("ファイルの読み込みに失敗したため、書き込みを中止しました。"
                                              "もう一度ファイルを読み込んでください。");
inline const QString CannotOpen = QStringLiteral("ﾌｧｲﾙ %1 は開けません");         // %1: the name
inline const QString CannotCreate = QStringLiteral("ﾌｧｲﾙ %1 を作成できません");   // %1: the name
inline const QString NotAnInteger = QStringLiteral("'%1' は整数ではありません."); // %1: the text
inline const QString WriteError = QStringLiteral("ｽﾄﾘｰﾑへの書き込みｴﾗｰ");
inline const QString OutOfMemory = QStringLiteral("ﾒﾓﾘｽﾄﾘｰﾑの拡大中にﾒﾓﾘが足りなくなりました");
inline const QString ExitQuestion = QStringLiteral("作業を終了しますか？");
inline const QString ExitCaption = QStringLiteral("終了");
inline const QString AlreadyRunning = QStringLiteral("すでに起動しています");
inline const QString Wildcard = QStringLiteral("ファイル名にワイルドカードが含まれています。");
inline const QString NoBackUpSource = QStringLiteral("バックアップ対象のファイル名が指定されていません。");
inline const QString BackUpFailed = QStringLiteral("バックアップ処理でエラーが発生しました。");
inline const QString HelpMissing = QStringLiteral("ヘルプファイル MORVEL_E.hlp が見つかりません。");

} // namespace SaveFacts
