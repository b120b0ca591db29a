// The toolkit's floor for the editor's start-up and memory: a bare Qt Widgets program whose one
// window, as large as the editor's and with its title, holds one button like the editor's first
// one. The button opens Qt's own file dialog on the current folder and reads the chosen file
// whole, which is the least a program does to load a save the way the editor does.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Morvella"));
    window.resize(347, 433);
    QPushButton button(QStringLiteral("ファイル読み込み"), &window);
    button.setFont(QFont(QStringLiteral("IPAPGothic"), 12, QFont::Bold));
    button.setGeometry(32, 176, 281, 25);
    QByteArray save;
    QObject::connect(&button, &QPushButton::clicked, &window, [&] {
        QFileDialog dialog(&window);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        QFile f(dialog.selectedFiles().constFirst());
        if (f.open(QIODevice::ReadOnly))
            save = f.readAll();
        button.setText(QString::number(save.size()));
    });
    button.setFocus();
    window.show();
    return QApplication::exec();
}
