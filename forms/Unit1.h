#pragma once

#include "platform/gui/Forms.h"

#include <memory>

class TOpenDialog;
class TVoqBackUpFile;
class TVoqFileDump;
namespace Ui {
class TForm1;
}

// The editor's main window: open a save, show and change the money, write it back.
class TForm1 : public TForm
{
    Q_OBJECT

public:
    // Where the money lies in a save file: a signed 32-bit little-endian number.
    static constexpr qint32 MoneyOffset = 400021;

    // Placed where the player left it before its controls are built (FormStart).
    explicit TForm1(QWidget *AOwner);
    ~TForm1() override;

    std::unique_ptr<Ui::TForm1> ui;
    TOpenDialog *OpenDialog1;
    TVoqFileDump *VoqFileDump1;
    TVoqBackUpFile *VoqBackUpFile1;

    // Runs once before the window is shown: the money area hidden, clear and write disabled.
    void FormCreate(QObject *Sender);
    // Keeps the window's placement, however the window closes.
    void FormClose(QObject *Sender);
    // "ファイル読み込み": asks for a save and loads it whole, then shows its money.
    void Button1Click(QObject *Sender);
    // "クリアー": throws away what was typed and shows the money the image holds.
    void Button2Click(QObject *Sender);
    // "ファイル書き込み": backs the save up, puts the typed money into the image, writes it.
    void Button3Click(QObject *Sender);
    // "Ｈｅｌｐ．．．": opens the editor's help.
    void Button4Click(QObject *Sender);
    // "Ａｂｏｕｔ．．．": shows the About box until it is closed.
    void Button5Click(QObject *Sender);
    // "終了": asks, and closes the window on Yes.
    void Button6Click(QObject *Sender);
    // Leaving the money box: an amount outside 0 to 99999999 is refused and the box shows "0".
    void Edit1Exit(QObject *Sender);

protected:
    void DoClose() override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ShowMoney();
    void StoreMoney();

    // False from a failed load until the next successful one: the image then holds another
    // file than the one named, and must not be written under that name.
    bool FImageIsOfNamedFile = false;
};

extern TForm1 *Form1;
