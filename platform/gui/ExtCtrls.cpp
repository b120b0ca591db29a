#include "platform/gui/ExtCtrls.h"

#include <QPainter>

TImage::TImage(QWidget *parent) : QWidget(parent) {}

QString TImage::PictureFile() const
{
    return FPictureFile;
}

void TImage::setPictureFile(const QString &value)
{
    FPictureFile = value;
    setPicture(QImage(value));
}

void TImage::setPicture(const QImage &picture)
{
    FPicture = picture;
    if (FAutoSize && !FPicture.isNull())
        resize(FPicture.size());
    update();
}

bool TImage::AutoSize() const
{
    return FAutoSize;
}

void TImage::setAutoSize(bool value)
{
    FAutoSize = value;
    if (FAutoSize && !FPicture.isNull())
        resize(FPicture.size());
}

QImage &TImage::Canvas()
{
    if (FPicture.isNull()) {
        FPicture = QImage(size(), QImage::Format_RGB32);
        FPicture.fill(Qt::white);
    } else if (FPicture.format() != QImage::Format_RGB32)
        FPicture = FPicture.convertToFormat(QImage::Format_RGB32);
    return FPicture;
}

const QImage &TImage::Picture() const
{
    return FPicture;
}

void TImage::paintEvent(QPaintEvent *)
{
    if (FPicture.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, FPicture);
}

TStatusBar::TStatusBar(QWidget *parent) : QStatusBar(parent), FPanel(new QLabel(this))
{
    addWidget(FPanel);
    FPanel->setFrameShape(QFrame::Panel);
    FPanel->setFrameShadow(QFrame::Sunken);
}

int TStatusBar::PanelWidth() const
{
    return FPanel->width();
}

void TStatusBar::setPanelWidth(int value)
{
    FPanel->setFixedWidth(value);
}

QString TStatusBar::PanelText() const
{
    return FPanel->text();
}

void TStatusBar::setPanelText(const QString &value)
{
    FPanel->setText(value);
}
