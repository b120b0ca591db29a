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

    // Placed where the player left it before its controls are built (TFormStart).
    explicit TForm1(QWidget *AOwner);
    ~TForm1() override;

    std::unique_ptr<Ui::TForm1> ui;
    TOpenDialog *OpenDialog1;
    TVoqFileDump *VoqFileDump1;
    TVoqBackUpFile *VoqBackUpFile1;

    void FormCreate(QObject *Sender);
    void FormClose(QObject *Sender);
    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void Button3Click(QObject *Sender);
    void Button4Click(QObject *Sender);
    void Button5Click(QObject *Sender);
    void Button6Click(QObject *Sender);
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
