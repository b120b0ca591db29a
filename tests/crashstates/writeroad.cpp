// One write of a save, as the main window's write button takes it (the player answered yes to
// any question), for crashstates.py to record under strace. Marks on standard error tell the
// recorder where the write begins, the moment the save is reported written, and the end.
//
// Usage: writeroad SAVE MONEY [named] [store]   named: temporary files carry a name from the start;
// store: SAVE is the settings store (<configuration folder>/<program>/registry.ini), and MONEY is
// written into it as the main window's top edge
#include "components/voqbkup.h"
#include "components/voqfileio.h"
#include "components/voqwrite.h"
#include "platform/core/FileIOTesting.h"
#include "platform/core/Registry.h"
#include "tests/support/SaveFacts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
void mark(const char *what)
{
    char line[64];
    const int n = std::snprintf(line, sizeof line, "@crashstates:%s\n", what);
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, size_t(n));
}

int fail(const char *step, const QString &message)
{
    std::fprintf(stderr, "writeroad: %s failed: %s\n", step, message.toLocal8Bit().constData());
    return 1;
}

int writeStore(const QString &store, qint32 value)
{
    const QFileInfo file(store);
    QCoreApplication::setApplicationName(file.dir().dirName());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QFileInfo(file.path()).path()));
    if (TRegistry::StoreFileName() != file.filePath())
        return fail("store", TRegistry::StoreFileName());
    TRegistry reg;
    mark("begin");
    if (!reg.OpenKey(QStringLiteral("SOFTWARE\\VOQ\\MORVEL_E\\UNIT1"), true))
        return fail("open", store);
    try {
        reg.WriteInteger(QStringLiteral("Top"), value);
    } catch (const Exception &e) {
        return fail("write", e.Message());
    }
    mark("written");
    reg.CloseKey();
    mark("end");
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    bool named = false, store = false;
    for (int i = 3; i < argc; ++i) {
        named = named || std::strcmp(argv[i], "named") == 0;
        store = store || std::strcmp(argv[i], "store") == 0;
    }
    if (argc < 3 || argc - 3 != int(named) + int(store)) {
        std::fprintf(stderr, "usage: writeroad SAVE MONEY [named] [store]\n");
        return 2;
    }
    // As the program does: a file-size limit fails the write instead of killing the editor.
    std::signal(SIGXFSZ, SIG_IGN);
    const QString save = QFile::decodeName(argv[1]);
    const auto money = qint32(std::strtol(argv[2], nullptr, 10));
    FileIOTesting::SetUnnamedTemporaryFilesRefused(named);
    if (store)
        return writeStore(save, money);

    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    if (!dump.LoadFile())
        return fail("load", dump.ErrMsg());
    mark("begin");
    TVoqBackUpFile backup(nullptr);
    // A failed backup does not stop the write, as in the window; the checker sees what it left.
    const WriteOutcome outcome =
        WriteSave(dump, backup, qint32(SaveFacts::MoneyOffset), money, [](const QString &) { return true; });
    const bool saved = outcome.How == WriteOutcome::End::Saved;
    if (saved)
        mark("written");
    mark("end");
    return saved ? 0 : fail("write", outcome.Message);
}
