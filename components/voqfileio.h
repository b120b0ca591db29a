#pragma once

#include "platform/core/FileIO.h"
#include "platform/core/MemoryStream.h"

#include <QObject>
#include <QString>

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

    bool LoadFile();
    bool SaveFile();
    // True when the file named by FileName is no longer what was last loaded or saved: another
    // program wrote it since. A file that is gone counts as unchanged.
    bool FileChanged() const;
    // False, with the create message in ErrMsg, when FileName is the name last loaded but now
    // leads elsewhere than it did then (a link swapped in for the save or for a folder on its
    // way): a write goes only where the loaded file was.
    bool LeadsWhereLoaded();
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
    TFileStamp FStamp; // of the file last loaded or saved
    QString FLoadedName;
    TFilePlace FPlace; // where FLoadedName led when it was loaded
};

namespace Voqfileio {
// Puts TVoqFileDump on the designer's page "VOQ".
void Register();
} // namespace Voqfileio
