#pragma once

#include "platform/core/FileIO.h"
#include "platform/core/MemoryStream.h"

#include <QObject>
#include <QString>

#include <optional>

// The whole content of one file in memory, with 8-, 16- and 32-bit reads and writes at
// Offset plus a relative offset. Failures never escape: the operation reports false (a read
// 0) and leaves the platform's message in ErrMsg, which no operation clears.
class TVoqFileDump : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString FileName READ FileName WRITE setFileName)
    Q_PROPERTY(qint32 Offset READ Offset WRITE setOffset)
    Q_PROPERTY(QString ErrMsg READ ErrMsg WRITE setErrMsg)

public:
    explicit TVoqFileDump(QObject *AOwner);
    ~TVoqFileDump() override;

    QString FileName() const;
    void setFileName(const QString &value);
    qint32 Offset() const;
    void setOffset(qint32 value);
    QString ErrMsg() const;
    void setErrMsg(const QString &value);

    // The place, the stamp and the bytes all come from one open file; the folder it lies in is
    // held until the next load, the file itself is closed again.
    bool LoadFile();
    // Replaces the file whole, through the folder held since loading, and only while it still
    // is the file checked for the write (by LeadsWhereLoaded and FileChanged, or here): when
    // another program wrote it meanwhile nothing is written, ChangedWhileWriting() is true and
    // ErrMsg has the create message. A save that cannot be replaced whole keeping its owner and
    // group (its folder takes no new file, or the player is not in its group) is written in
    // place instead: only the bytes changed since loading, within one disk sector.
    bool SaveFile();
    bool ChangedWhileWriting() const { return FChangedWhileWriting; }
    // Starts a write: false, with the create message in ErrMsg, when FileName is the name last
    // loaded but now leads elsewhere than it did then (a link swapped in for the save or for a
    // folder on its way), or what stands there is no regular file. Otherwise the save is opened
    // once, through the held folder, for the check, the backup and the write that follow.
    bool LeadsWhereLoaded();
    // Ends a write that was started but not made: the save is closed again.
    void EndWrite();
    // True when the file named by FileName no longer holds the bytes last loaded or saved:
    // another program wrote it since. A file that is gone counts as unchanged, and so does one
    // with the same bytes under another inode or time.
    bool FileChanged();
    // Whether the save a write started by LeadsWhereLoaded opened is the very file FileChanged last
    // looked at, unchanged since (or still nothing): the save need not be held open while the
    // player is asked about it, which on Windows would keep the game from saving it.
    bool UnchangedSinceCheck() const;
    // The file the write started by LeadsWhereLoaded replaces (not valid() when there is none),
    // and the place the loaded name led to.
    const OpenedFile &Target() const { return FTarget; }
    const FilePlace &Place() const { return FPlace; }
    qint32 DataSize() const;

    qint32 PeekInt(qint32 ofs);
    qint32 PeekLong(qint32 ofs);
    qint16 PeekShort(qint32 ofs);
    quint8 PeekByte(qint32 ofs);
    void PokeInt(qint32 value, qint32 ofs);
    void PokeLong(qint32 value, qint32 ofs);
    void PokeShort(qint16 value, qint32 ofs);
    void PokeByte(quint8 value, qint32 ofs);

    qint32 ReadInt(qint32 ofs);
    qint32 ReadLong(qint32 ofs);
    qint16 ReadShort(qint32 ofs);
    quint8 ReadByte(qint32 ofs);
    void WriteInt(qint32 value, qint32 ofs);
    void WriteLong(qint32 value, qint32 ofs);
    void WriteShort(qint16 value, qint32 ofs);
    void WriteByte(quint8 value, qint32 ofs);

private:
    qint64 position(qint32 ofs) const;
    template <typename T> T readValue(qint32 ofs);
    template <typename T> void writeValue(T value, qint32 ofs);

    QString FFileName;
    qint32 FOffset = 0;
    QString FErrMsg;
    TMemoryStream FImage;
    void openTarget();
    // Whether an open file holds exactly the bytes last loaded or written.
    bool holdsStampedBytes(OpenedFile &file) const;

    FileStamp FStamp; // of the file last loaded or saved
    QString FLoadedName;
    FileOwnerId FLoadedOwner{};        // of the file last loaded
    FilePlace FPlace;                  // where FLoadedName led when it was loaded, its folder held
    OpenedFile FTarget;                // the file the write under way replaces, open only during a write
    bool FWriting = false;             // between LeadsWhereLoaded and the end of the write
    std::optional<FileFacts> FChecked; // what FileChanged last saw at the name; nothing: no file
    bool FChangedWhileWriting = false;
};

namespace Voqfileio {
// Puts TVoqFileDump on the designer's page "VOQ".
void Register();
} // namespace Voqfileio
