#pragma once

#include "platform/gui/Forms.h"

#include <QFont>

#include <memory>

class QTimer;
namespace Ui {
class TfrmAboutMan;
}

// The About box: the credits scroll upward with a gray shadow over the background picture.
class TfrmAboutMan : public TForm
{
    Q_OBJECT

public:
    explicit TfrmAboutMan(QWidget *AOwner);
    ~TfrmAboutMan() override;

    std::unique_ptr<Ui::TfrmAboutMan> ui;
    QTimer *Timer1;

    void FormCreate(QObject *Sender);
    void Timer1Timer(QObject *Sender);
    void Button1Click(QObject *Sender);
    void FormClose(QObject *Sender);

    // Where line 0 of the credits is drawn, in pixels; 0 or negative.
    qint32 ScrollOffset() const;
    // The view font's height in pixels; a credit line takes this plus 4.
    int ViewFontHeight() const;

protected:
    void DoClose() override;

private:
    qint32 nScrollOffset = 0;
    QFont FViewFont;
};

extern TfrmAboutMan *frmAboutMan;
