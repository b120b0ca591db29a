#include "components/voqfileio.h"

#include "platform/core/Classes.h"

#include <QtEndian>

#include <type_traits>

TVoqFileDump::TVoqFileDump(QObject *AOwner) : QObject(AOwner) {}

TVoqFileDump::~TVoqFileDump() = default;

QString TVoqFileDump::FileName() const
{
    return FFileName;
}

void TVoqFileDump::setFileName(const QString &value)
{
    FFileName = value;
}

qint32 TVoqFileDump::Offset() const
{
    return FOffset;
}

void TVoqFileDump::setOffset(qint32 value)
{
    FOffset = value;
}

QString TVoqFileDump::ErrMsg() const
{
    return FErrMsg;
}

void TVoqFileDump::setErrMsg(const QString &value)
{
    FErrMsg = value;
}

bool TVoqFileDump::LoadFile()
{
    try {
        // Taken before the read: a change while it reads then shows as a change afterwards.
        TFileStamp stamp = StatFile(FFileName);
        const TFilePlace place = PlaceOf(FFileName);
        FImage.LoadFromFile(FFileName);
        stamp.Hash = HashBytes(FImage.Memory());
        FStamp = stamp;
        FLoadedName = FFileName;
        FPlace = place;
        return true;
    } catch (const Exception &e) {
        FErrMsg = e.Message();
        return false;
    }
}

bool TVoqFileDump::SaveFile()
{
    try {
        // What was written counts as loaded; its stamp comes from the file put in place, so a
        // write by another program right after it still shows.
        TAtomicFile file(FFileName);
        if (FFileName == FLoadedName && file.Place() != FPlace)
            throw EFCreateError(FFileName);
        file.Write(FImage.Memory().constData(), FImage.Size());
        file.Commit();
        FStamp = file.Written();
        FStamp.Hash = HashBytes(FImage.Memory());
        return true;
    } catch (const Exception &e) {
        FErrMsg = e.Message();
        return false;
    }
}

bool TVoqFileDump::FileChanged() const
{
    const TFileStamp now = StampFile(FFileName);
    return now.Exists && now != FStamp;
}

bool TVoqFileDump::LeadsWhereLoaded()
{
    if (FFileName != FLoadedName || PlaceOf(FFileName) == FPlace)
        return true;
    FErrMsg = EFCreateError(FFileName).Message();
    return false;
}

qint32 TVoqFileDump::DataSize() const
{
    return qint32(FImage.Size());
}

// Offset and the relative offset add in 32 bits and wrap, as the positions always have.
qint64 TVoqFileDump::position(qint32 ofs) const
{
    return qint32(quint32(FOffset) + quint32(ofs));
}

template <typename T> T TVoqFileDump::readValue(qint32 ofs)
{
    try {
        using U = std::make_unsigned_t<T>;
        uchar bytes[sizeof(T)] = {};
        FImage.setPosition(position(ofs));
        FImage.Read(bytes, sizeof(T));
        return T(qFromLittleEndian<U>(bytes));
    } catch (const Exception &e) {
        FErrMsg = e.Message();
        return 0;
    }
}

template <typename T> void TVoqFileDump::writeValue(T value, qint32 ofs)
{
    try {
        using U = std::make_unsigned_t<T>;
        uchar bytes[sizeof(T)];
        qToLittleEndian<U>(U(value), bytes);
        FImage.setPosition(position(ofs));
        FImage.Write(bytes, sizeof(T));
    } catch (const Exception &e) {
        FErrMsg = e.Message();
    }
}

qint32 TVoqFileDump::PeekInt(qint32 ofs)
{
    return ReadInt(ofs);
}

qint32 TVoqFileDump::PeekLong(qint32 ofs)
{
    return ReadLong(ofs);
}

qint16 TVoqFileDump::PeekShort(qint32 ofs)
{
    return ReadShort(ofs);
}

quint8 TVoqFileDump::PeekByte(qint32 ofs)
{
    return ReadByte(ofs);
}

void TVoqFileDump::PokeInt(qint32 value, qint32 ofs)
{
    WriteInt(value, ofs);
}

void TVoqFileDump::PokeLong(qint32 value, qint32 ofs)
{
    WriteLong(value, ofs);
}

void TVoqFileDump::PokeShort(qint16 value, qint32 ofs)
{
    WriteShort(value, ofs);
}

void TVoqFileDump::PokeByte(quint8 value, qint32 ofs)
{
    WriteByte(value, ofs);
}

qint32 TVoqFileDump::ReadInt(qint32 ofs)
{
    return readValue<qint32>(ofs);
}

qint32 TVoqFileDump::ReadLong(qint32 ofs)
{
    return readValue<qint32>(ofs);
}

qint16 TVoqFileDump::ReadShort(qint32 ofs)
{
    return readValue<qint16>(ofs);
}

quint8 TVoqFileDump::ReadByte(qint32 ofs)
{
    return readValue<quint8>(ofs);
}

void TVoqFileDump::WriteInt(qint32 value, qint32 ofs)
{
    writeValue<qint32>(value, ofs);
}

void TVoqFileDump::WriteLong(qint32 value, qint32 ofs)
{
    writeValue<qint32>(value, ofs);
}

void TVoqFileDump::WriteShort(qint16 value, qint32 ofs)
{
    writeValue<qint16>(value, ofs);
}

void TVoqFileDump::WriteByte(quint8 value, qint32 ofs)
{
    writeValue<quint8>(value, ofs);
}

void Voqfileio::Register()
{
    RegisterComponents(QStringLiteral("VOQ"), {&TVoqFileDump::staticMetaObject});
}
