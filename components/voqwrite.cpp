#include "components/voqwrite.h"

#include "components/voqbkup.h"
#include "components/voqfileio.h"
#include "platform/core/Classes.h"

#include <QScopeGuard>

namespace {
// How often a write starts again without asking when the save was touched while it was written.
constexpr int kQuietRetries = 3;
// How often the player is asked about one write: a save that is never the one checked (a volume
// that numbers its files anew at every look) is not asked about for ever.
constexpr int kMaxQuestions = 3;

WriteOutcome failed(WriteOutcome outcome, const QString &message)
{
    outcome.How = WriteOutcome::End::Failed;
    outcome.Message = message;
    return outcome;
}
} // namespace

WriteOutcome WriteSave(TVoqFileDump &dump, TVoqBackUpFile &backup, const ImageStore &store,
                       const OverwriteQuestion &ask)
{
    WriteOutcome outcome;
    const auto closed = qScopeGuard([&dump] { dump.EndWrite(); });
    // Until the save stays what was checked up to the moment it is replaced: the game saving
    // meanwhile brings the question again.
    for (int round = 0;; ++round) {
        // A link swapped in after loading, for the save or a folder on its way, would have the
        // backup read and the write land where whoever planted it chose.
        if (!dump.LeadsWhereLoaded())
            return failed(outcome, dump.ErrMsg());
        // A save changed while it was written asks again; one that only looks changed (the same
        // bytes, touched) is written again without a word, a few times at most.
        if (dump.FileChanged() || round >= kQuietRetries) {
            if (outcome.Questions == kMaxQuestions)
                return failed(outcome, EFCreateError(dump.FileName()).Message());
            ++outcome.Questions;
            // Not held open while the player decides: on Windows the game could not save it.
            dump.EndWrite();
            if (!ask(dump.FileName())) {
                outcome.How = WriteOutcome::End::Cancelled;
                return outcome;
            }
            if (!dump.LeadsWhereLoaded())
                return failed(outcome, dump.ErrMsg());
            // The game saving while the player was asked: the new save is asked about.
            if (!dump.UnchangedSinceCheck())
                continue;
        }
        // Not trimmed here: the backup component trims it unless blanks at its ends are part of
        // the name of the file being written.
        backup.setOrgFileName(dump.FileName());
        backup.setBackUpFileName(QString());
        // A failed backup is not reported and does not stop the write: the save itself is still
        // replaced whole or not at all. It copies the very file the check saw.
        outcome.BackedUp = backup.BackUp(dump.Target(), dump.Place(), dump.FileName());
        outcome.BackUpMsg = backup.ErrMsg();
        store();
        if (dump.SaveFile()) {
            outcome.How = WriteOutcome::End::Saved;
            return outcome;
        }
        if (!dump.ChangedWhileWriting())
            return failed(outcome, dump.ErrMsg());
    }
}

WriteOutcome WriteSave(TVoqFileDump &dump, TVoqBackUpFile &backup, qint32 moneyOffset, qint32 money,
                       const OverwriteQuestion &ask)
{
    return WriteSave(
        dump, backup,
        [&dump, moneyOffset, money] {
            dump.setOffset(moneyOffset);
            dump.WriteLong(money, 0);
        },
        ask);
}
