// One write of a save, as the main window's write button takes it (the player answered yes to
// any question), for crashstates.py to record under strace. Marks on standard error tell the
// recorder where the write begins, the moment the save is reported written, and the end.
//
// Usage: writeroad SAVE MONEY [named]   named: temporary files carry a name from the start
#include "components/voqbkup.h"
#include "components/voqfileio.h"
#include "platform/core/FileIOTesting.h"
#include "tests/support/SaveFacts.h"

#include <QFile>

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
} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "named") != 0)) {
        std::fprintf(stderr, "usage: writeroad SAVE MONEY [named]\n");
        return 2;
    }
    // As the program does: a file-size limit fails the write instead of killing the editor.
    std::signal(SIGXFSZ, SIG_IGN);
    const QString save = QFile::decodeName(argv[1]);
    const auto money = qint32(std::strtol(argv[2], nullptr, 10));
    FileIOTesting::SetUnnamedTemporaryFilesRefused(argc == 4);

    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    if (!dump.LoadFile())
        return fail("load", dump.ErrMsg());
    mark("begin");
    if (!dump.LeadsWhereLoaded())
        return fail("lookup", dump.ErrMsg());
    dump.FileChanged();
    TVoqBackUpFile backup(nullptr);
    backup.setOrgFileName(save);
    backup.setBackUpFileName(QString());
    // A failed backup does not stop the write, as in the window; the checker sees what it left.
    backup.BackUp(dump.Target(), dump.Place(), dump.FileName());
    dump.setOffset(qint32(SaveFacts::MoneyOffset));
    dump.WriteLong(money, 0);
    const bool saved = dump.SaveFile();
    if (saved)
        mark("written");
    dump.EndWrite();
    mark("end");
    return saved ? 0 : fail("save", dump.ErrMsg());
}
