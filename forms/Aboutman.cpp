#include "forms/Aboutman.h"

#include "forms/Resources.h"
#include "forms/ui_Aboutman.h"
#include "shell/Placement.h"

#include <QPainter>
#include <QTimer>

TfrmAboutMan *frmAboutMan = nullptr;

namespace {
const QString kPlacementKey = QStringLiteral("SOFTWARE\\VOQ\\MORVEL_E\\Aboutman");
constexpr int kTickMs = 100;
// A credit line takes the view font's height plus this gap.
constexpr qint32 kLineGap = 4;
constexpr int kTextLeft = 20;
// The shadow lies this far right of and below its line.
constexpr qint32 kShadowOffset = 3;
const QColor kShadowColour(128, 128, 128); // clGray
const QColor kTextColour(0, 0, 0);         // clBlack
} // namespace

TfrmAboutMan::TfrmAboutMan(QWidget *AOwner)
    : TForm(AOwner), ui(std::make_unique<Ui::TfrmAboutMan>()), Timer1(new QTimer(this))
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    // The OK button is the one control that takes the focus.
    ui->Button1->setFocus();
    connect(ui->Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(ui->Button1); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(Timer1); }); });
    FormCreate(this);
}

TfrmAboutMan::~TfrmAboutMan() = default;

void TfrmAboutMan::FormCreate(QObject *)
{
    RestorePlacement(this, kPlacementKey);
    nScrollOffset = 0;
    // Face and point size from the memo; the height in pixels as the point size rounds on
    // this screen, so that a line takes the same pitch as where the box was designed.
    FViewFont = QFont(ui->Memo1->font().family());
    const int points = qRound(ui->Memo1->font().pointSizeF());
    FViewFont.setPixelSize((points * logicalDpiY() + 36) / 72);
    FViewFont.setItalic(true);
    FViewFont.setStyleStrategy(QFont::NoAntialias);
    // The view shows the bare background until the first tick.
    ui->pbxView->Canvas() = ui->imgBack->Picture().convertToFormat(QImage::Format_RGB32);
    Timer1->setInterval(kTickMs);
    Timer1->start();
}

void TfrmAboutMan::Timer1Timer(QObject *)
{
    QImage &view = ui->pbxView->Canvas();
    const QRect whole(0, 0, ui->pbxView->width(), ui->pbxView->height());
    const QStringList lines = ui->Memo1->Lines();
    const int h = ViewFontHeight();
    {
        QPainter canvas(&view);
        canvas.setCompositionMode(QPainter::CompositionMode_Source);
        canvas.drawImage(whole, ui->imgBack->Picture(), whole);
        canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
        canvas.setBackgroundMode(Qt::TransparentMode);
        canvas.setFont(FViewFont);
        // Text is placed by the top of its character cell, as the lines were laid out.
        const int ascent = canvas.fontMetrics().ascent();
        for (qint32 i = 0; i < lines.size(); ++i) {
            const qint32 y = (h + kLineGap) * i + nScrollOffset;
            canvas.setPen(kShadowColour);
            canvas.drawText(kTextLeft + kShadowOffset, y + kShadowOffset + ascent, lines.at(i));
            canvas.setPen(kTextColour);
            canvas.drawText(kTextLeft, y + ascent, lines.at(i));
        }
    }
    ui->pbxView->update();
    nScrollOffset = nScrollOffset - 1;
    if (nScrollOffset < -(qint32(lines.size()) * (h + kLineGap)))
        nScrollOffset = 0;
}

void TfrmAboutMan::Button1Click(QObject *)
{
    Close();
}

void TfrmAboutMan::DoClose()
{
    FormClose(this);
}

void TfrmAboutMan::FormClose(QObject *)
{
    StorePlacement(this, kPlacementKey);
}

qint32 TfrmAboutMan::ScrollOffset() const
{
    return nScrollOffset;
}

int TfrmAboutMan::ViewFontHeight() const
{
    return FViewFont.pixelSize();
}
