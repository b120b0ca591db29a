#include "forms/Unit1.h"

#include "components/voqbkup.h"
#include "components/voqfileio.h"
#include "components/voqwrite.h"
#include "forms/Aboutman.h"
#include "forms/Resources.h"
#include "forms/ui_Unit1.h"
#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/core/VirtualStore.h"
#include "platform/gui/Dialogs.h"
#include "shell/Placement.h"

#include <QApplication>
#include <QFocusEvent>
#include <QScopeGuard>
#include <QTimer>

TForm1 *Form1 = nullptr;

namespace {
const QString kPlacementKey = QStringLiteral("SOFTWARE\\VOQ\\MORVEL_E\\UNIT1");
// The client size the window is designed with (Unit1.ui), for placing it before it is built.
constexpr QSize kDesignedSize(347, 433);
// The amounts the game takes, and the message that names them.
constexpr qint32 kMoneyMin = 0;
constexpr qint32 kMoneyMax = 99999999;
const QString kMoneyRangeMessage = QStringLiteral("値が無効です。有効値は（0～99999999）です。");
} // namespace

TForm1::TForm1(QWidget *AOwner)
    : TForm(AOwner, {kDesignedSize, ProgramIcon(), [](TForm *form) { RestorePlacement(form, kPlacementKey); }}),
      ui(std::make_unique<Ui::TForm1>()), OpenDialog1(new TOpenDialog(this)), VoqFileDump1(new TVoqFileDump(this)),
      VoqBackUpFile1(new TVoqBackUpFile(this))
{
    ui->setupUi(this);
    OpenDialog1->setFilter(QStringLiteral("ｾｰﾌﾞﾃﾞｰﾀ（*.H*）|*.h*"));

    const auto bind = [this](QPushButton *button, void (TForm1::*handler)(QObject *)) {
        connect(button, &QPushButton::clicked, this,
                [this, button, handler] { Guarded([&] { (this->*handler)(button); }); });
    };
    bind(ui->Button1, &TForm1::Button1Click);
    bind(ui->Button2, &TForm1::Button2Click);
    bind(ui->Button3, &TForm1::Button3Click);
    bind(ui->Button4, &TForm1::Button4Click);
    bind(ui->Button5, &TForm1::Button5Click);
    bind(ui->Button6, &TForm1::Button6Click);
    ui->Edit1->installEventFilter(this);

    FormCreate(this);
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(QObject *)
{
    // The placement was restored before the controls were built.
    ui->TabControl1->hide();
    ui->Button2->setEnabled(false);
    ui->Button3->setEnabled(false);
}

void TForm1::DoClose()
{
    FormClose(this);
}

void TForm1::FormClose(QObject *)
{
    StorePlacement(this, kPlacementKey);
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    TForm::resizeEvent(event);
    // The window is resized before its controls are built.
    if (ui->StatusBar1)
        ui->StatusBar1->setGeometry(0, height() - ui->StatusBar1->height(), width(), ui->StatusBar1->height());
}

// The edit box is left when the focus moves to another control of this window; a message box
// or another application taking the focus does not count.
bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->Edit1 && event->type() == QEvent::FocusOut) {
        QWidget *next = QApplication::focusWidget();
        if (next && next != ui->Edit1 && next->window() == this) {
            Guarded([this] { Edit1Exit(ui->Edit1); });
            // A message shown while a button was being pressed swallowed the release: the
            // press that moved the focus does not become a click, and the button comes up.
            if (auto *button = qobject_cast<QAbstractButton *>(next))
                QTimer::singleShot(0, button, [button] {
                    if (button->isDown() && !(QGuiApplication::mouseButtons() & Qt::LeftButton))
                        button->setDown(false);
                });
        }
    }
    return TForm::eventFilter(watched, event);
}

void TForm1::Button1Click(QObject *)
{
    OpenDialog1->setFileName(QString());
    OpenDialog1->Execute();
    // An old game under "Program Files" reads and writes the copy Windows keeps of its save in the
    // player's VirtualStore: that copy is the save, loaded, written and shown.
    const QString save = VirtualStoreCopyOf(OpenDialog1->FileName());
    ui->StatusBar1->setPanelText(save);
    VoqFileDump1->setFileName(save);
    if (VoqFileDump1->LoadFile()) {
        FImageIsOfNamedFile = true;
        ui->TabControl1->show();
        ui->Button2->setEnabled(true);
        ui->Button3->setEnabled(true);
        ShowMoney();
    } else {
        FImageIsOfNamedFile = false;
        ShowMessage(VoqFileDump1->ErrMsg());
    }
}

void TForm1::Button2Click(QObject *)
{
    ShowMoney();
}

void TForm1::Button3Click(QObject *)
{
    if (!FImageIsOfNamedFile) {
        ShowMessage(QStringLiteral("ファイルの読み込みに失敗したため、書き込みを中止しました。"
                                   "もう一度ファイルを読み込んでください。"));
        return;
    }
    // Converted before anything touches the disk: text that is no number leaves the backup as
    // well as the save as they were.
    StrToInt(Trim(ui->Edit1->text()));
    const WriteOutcome outcome = WriteSave(
        *VoqFileDump1, *VoqBackUpFile1, [this] { StoreMoney(); },
        [](const QString &fileName) {
            return Application->MessageBox(
                       QStringLiteral("ファイル %1 は読み込んだ後にほかのプログラムによって変更されています。"
                                      "上書きしますか？")
                           .arg(fileName),
                       QStringLiteral("上書き確認"), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2)
                   == IDYES;
        });
    if (outcome.How == WriteOutcome::End::Saved)
        ShowMessage(QStringLiteral("データを書き換えました。"));
    else if (outcome.How == WriteOutcome::End::Failed)
        ShowMessage(outcome.Message);
}

void TForm1::Button4Click(QObject *)
{
    Application->setHelpFile(QStringLiteral("MORVEL_E.hlp"));
    Application->HelpContext(1);
}

void TForm1::Button5Click(QObject *)
{
    const auto about = std::make_unique<TfrmAboutMan>(this);
    frmAboutMan = about.get();
    // Cleared on every way out, a failing modal run included, before the box goes.
    const auto cleared = qScopeGuard([] { frmAboutMan = nullptr; });
    Dialogs::Current().ShowModal(*about);
}

void TForm1::Button6Click(QObject *)
{
    if (Application->MessageBox(QStringLiteral("作業を終了しますか？"), QStringLiteral("終了"),
                                MB_YESNO | MB_ICONQUESTION)
        == IDYES)
        Close();
}

void TForm1::Edit1Exit(QObject *)
{
    const qint32 value = StrToInt(Trim(ui->Edit1->text()));
    if (value < kMoneyMin || value > kMoneyMax) {
        Application->MessageBox(kMoneyRangeMessage, QStringLiteral("入力確認"), MB_OK | MB_ICONINFORMATION);
        ui->Edit1->setText(QStringLiteral("0"));
    }
}

void TForm1::ShowMoney()
{
    VoqFileDump1->setOffset(MoneyOffset);
    ui->Edit1->setText(IntToStr(VoqFileDump1->ReadLong(0)));
}

void TForm1::StoreMoney()
{
    VoqFileDump1->setOffset(MoneyOffset);
    VoqFileDump1->WriteLong(StrToInt(Trim(ui->Edit1->text())), 0);
}
