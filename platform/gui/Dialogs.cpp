#include "platform/gui/Dialogs.h"

#include "platform/gui/DialogsSystem.h"
#include "platform/gui/Forms.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <QUrl>
#include <QWindow>

Dialogs::~Dialogs() = default;

namespace {

// A message window centred on the screen: when shown, whenever its size changes (it lays
// itself out again after showing), and with each frame the window manager reports until the
// window has settled. It is at least as wide as its caption needs in the title bar, and its
// frame has a close button only: a message is neither minimised nor maximised.
class CentredMessageBox : public QMessageBox
{
public:
    CentredMessageBox(Icon icon, const QString &caption, const QString &text, QWidget *parent = nullptr)
        : QMessageBox(icon, caption, text, NoButton, parent), FFraming(this, [this] { CentreOnScreen(this); })
    {
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                       | Qt::WindowCloseButtonHint);
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        // The message box sizes itself from its layout's least width when it is shown.
        auto *grid = qobject_cast<QGridLayout *>(layout());
        if (grid && !FCaptionRoom) {
            FCaptionRoom = new QSpacerItem(TitleBarWidth(windowTitle()), 0, QSizePolicy::Minimum);
            grid->addItem(FCaptionRoom, grid->rowCount(), 0, 1, grid->columnCount());
        }
        QMessageBox::showEvent(event);
        FFraming.Begin();
    }

    bool event(QEvent *event) override
    {
        const bool result = QMessageBox::event(event);
        if (isVisible() && event->type() == QEvent::Resize && FFraming.Pending())
            CentreOnScreen(this);
        FFraming.Observe(event);
        return result;
    }

private:
    Framing FFraming;
    QSpacerItem *FCaptionRoom = nullptr; // owned by the layout
};

// Sizes as the desktop the saves come from shows them: whole kilobytes of 1024 bytes.
QString fileSizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 0, QLocale::DataSizeTraditionalFormat);
}

QString fileDateText(const QDateTime &time)
{
    return QLocale().toString(time, QLocale::ShortFormat);
}

// The open dialog's sizes, dates and folders in the program's language, whatever the system's
// locale (the file model formats sizes and dates in the system's).
class FileColumns : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3)
            return QIdentityProxyModel::data(index, role);
        const QFileInfo info = files->fileInfo(mapToSource(index));
        switch (index.column()) {
        case 1:
            return info.isDir() ? QString() : fileSizeText(info.size());
        case 2:
            // A file's type comes in the default locale's words already; a folder's does not.
            return info.isDir() ? QStringLiteral("フォルダー") : QIdentityProxyModel::data(index, role);
        default:
            return fileDateText(info.lastModified());
        }
    }
};

// The dialog's list wide enough for the size, type and time of a save, whatever width the
// dialog's settings last kept.
void widenFileColumns(QFileDialog &dialog)
{
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!view)
        return;
    const QFontMetrics metrics(view->font());
    const int margin = 3 * metrics.averageCharWidth() + view->style()->pixelMetric(QStyle::PM_HeaderMargin) * 2;
    const QString widest[] = {
        QString(),
        fileSizeText(qint64(999999) * 1024 * 1024),
        QStringLiteral("フォルダー"),
        fileDateText(QDateTime(QDate(2026, 12, 28), QTime(23, 58))),
    };
    QHeaderView *header = view->header();
    for (int column = 1; column < 4 && column < header->count(); ++column) {
        const int width =
            std::max(metrics.horizontalAdvance(widest[column]),
                     metrics.horizontalAdvance(view->model()->headerData(column, Qt::Horizontal).toString()))
            + margin;
        if (header->sectionSize(column) < width)
            header->resizeSection(column, width);
    }
}

class QtDialogs : public Dialogs
{
public:
    void ShowMessage(const QString &text, const QString &caption) override
    {
        CentredMessageBox box(QMessageBox::NoIcon, caption, text);
        QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
    }

    int MessageBox(const QString &text, const QString &caption, int flags) override
    {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        switch (flags & MB_ICONMASK) {
        case MB_ICONSTOP:
            icon = QMessageBox::Critical;
            break;
        case MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        case MB_ICONEXCLAMATION:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONINFORMATION:
            icon = QMessageBox::Information;
            break;
        default:
            break;
        }
        CentredMessageBox box(icon, caption, text, QApplication::activeWindow());
        box.setWindowModality(Qt::ApplicationModal);
        if ((flags & MB_TYPEMASK) == MB_YESNO) {
            QPushButton *yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
            QPushButton *no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
            box.setDefaultButton((flags & MB_DEFMASK) == MB_DEFBUTTON2 ? no : yes);
            box.setEscapeButton(no);
            box.exec();
            return box.clickedButton() == no ? IDNO : (box.clickedButton() == yes ? IDYES : IDNO);
        }
        QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
        box.exec();
        return IDOK;
    }

    bool ExecuteOpenDialog(const QString &nameFilters, QString &fileName) override
    {
        QFileDialog dialog(QApplication::activeWindow());
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        dialog.setNameFilter(nameFilters);
        dialog.setProxyModel(new FileColumns(&dialog));
        // Room for the name beside the size, type and time of a save.
        dialog.resize(dialog.size().expandedTo(QSize(760, 480)));
        widenFileColumns(dialog);
        if (!fileName.isEmpty())
            dialog.selectFile(fileName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        // The name as the system spells it: "C:\GAME\SAVE1.H01" on Windows, in the status bar too.
        fileName = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
        return true;
    }

    void ShowModal(TForm &form) override { form.ShowModal(); }

    bool OpenDocument(const QString &fileName) override
    {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
    }
};

Dialogs *g_installed = nullptr;

} // namespace

int TitleBarWidth(const QString &caption)
{
    // Window managers draw the caption in a bold face of about the application's size; the
    // toolkit's font for title bars stands in for theirs. Beside the caption a title bar holds
    // the window's icon and the frame's buttons: the close button, and the minimise and
    // maximise buttons some window managers draw whatever a window asks for. Each is about a
    // line high and square, with a margin around it.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int line = metrics.height();
    return metrics.horizontalAdvance(caption) + 4 * (line + 8) + 16;
}

Dialogs &Dialogs::Current()
{
    static QtDialogs real;
    return g_installed ? *g_installed : real;
}

void Dialogs::Install(Dialogs *dialogs)
{
    g_installed = dialogs;
}

QString ToQtNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString &pattern : parts.at(i + 1).split(u';', Qt::SkipEmptyParts))
            patterns << DialogPattern(pattern);
        filters << parts.at(i) + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return filters.join(QStringLiteral(";;"));
}

TOpenDialog::TOpenDialog(QObject *AOwner) : QObject(AOwner) {}

QString TOpenDialog::Filter() const
{
    return FFilter;
}

void TOpenDialog::setFilter(const QString &value)
{
    FFilter = value;
}

QString TOpenDialog::FileName() const
{
    return FFileName;
}

void TOpenDialog::setFileName(const QString &value)
{
    FFileName = value;
}

bool TOpenDialog::Execute()
{
    QString name = FFileName;
    if (!Dialogs::Current().ExecuteOpenDialog(ToQtNameFilters(FFilter), name))
        return false;
    FFileName = name;
    return true;
}

void ShowMessage(const QString &text)
{
    Dialogs::Current().ShowMessage(text, Application->Title());
}
