#pragma once

#include <QImage>
#include <QLabel>
#include <QStatusBar>
#include <QWidget>

// A picture control. Its bitmap is drawn on directly; the control repaints from it.
class TImage : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString PictureFile READ PictureFile WRITE setPictureFile)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)

public:
    explicit TImage(QWidget *parent = nullptr);

    QString PictureFile() const;
    // Loads the picture from a file or resource.
    void setPictureFile(const QString &value);
    bool AutoSize() const;
    void setAutoSize(bool value);

    // The bitmap drawn on. A control without a picture gets a bitmap of its own size on the
    // first use. Call update() after drawing.
    QImage &Canvas();
    const QImage &Picture() const;
    void setPicture(const QImage &picture);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString FPictureFile;
    bool FAutoSize = false;
    QImage FPicture;
};

// A status bar with one text panel of a given width.
class TStatusBar : public QStatusBar
{
    Q_OBJECT
    Q_PROPERTY(int PanelWidth READ PanelWidth WRITE setPanelWidth)

public:
    explicit TStatusBar(QWidget *parent = nullptr);
    int PanelWidth() const;
    void setPanelWidth(int value);
    QString PanelText() const;
    void setPanelText(const QString &value);

private:
    QLabel *FPanel;
};
