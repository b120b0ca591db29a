#pragma once

#include <QString>

#include <functional>

class TVoqBackUpFile;
class TVoqFileDump;

// What one write came to. Failed: Message is what the player is told; Saved and Cancelled tell
// nothing of their own.
struct WriteOutcome {
    enum class End { Saved, Failed, Cancelled };
    End How = End::Failed;
    QString Message;
    // The last backup made on the way, which is never reported and never stops the write.
    bool BackedUp = false;
    QString BackUpMsg;
    // How often the player was asked whether to overwrite a save another program changed.
    int Questions = 0;
};

// Asks the player whether the save named, changed by another program since it was loaded, is
// to be overwritten: true for Yes. The save is not held open while it asks.
using OverwriteQuestion = std::function<bool(const QString &fileName)>;

// Puts what is to be written into the image dump holds, right before each attempt to save it.
using ImageStore = std::function<void()>;

// Writes the save dump has loaded, after backing up the very file the write checked, with store
// run on the image first: the name must still lead where it did when loaded, and a save another
// program changed meanwhile is written only when ask says Yes. The game saving during the write
// or while the player is asked brings the question again; a save that only looks changed is
// written again without asking, a few times at most, and the player is asked a bounded number of
// times.
WriteOutcome WriteSave(TVoqFileDump &dump, TVoqBackUpFile &backup, const ImageStore &store,
                       const OverwriteQuestion &ask);
// The same, storing money as a signed 32-bit little-endian number at moneyOffset.
WriteOutcome WriteSave(TVoqFileDump &dump, TVoqBackUpFile &backup, qint32 moneyOffset, qint32 money,
                       const OverwriteQuestion &ask);
