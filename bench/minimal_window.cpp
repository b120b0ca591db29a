// The floor for start-up and memory: the least a Qt Widgets program does to show one empty
// window of the editor's size. With --japanese it also shows one line of Japanese in the IPA
// font, which tells what the editor's Japanese text costs by itself.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(347, 433);
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--japanese")) {
        auto *label = new QLabel(QStringLiteral("ファイル読み込み　所持金"), &window);
        label->setFont(QFont(QStringLiteral("IPAPGothic"), 12, QFont::Bold));
        label->move(32, 176);
    }
    window.show();
    return QApplication::exec();
}
