#include "components/voqfileio.h"

#include "platform/core/Classes.h"
#include "platform/core/FileSystems.h"

#include <QScopeGuard>
#include <QtEndian>

#include <new>

#include <type_traits>

namespace {
// A file standing at the name that cannot be opened is one a look does not see: it neither
// changed nor holds the save.
OpenedFile openIfCan(const FilePlace &place, const QString &fileName)
{
    try {
        return OpenInPlace(place, fileName);
    } catch (const EFOpenError &) {
        return OpenedFile();
    }
}

// What a write replaces: nothing there is no failure, the write makes the file anew; a file there
// that cannot be opened is one the write cannot make.
OpenedFile openToReplace(const FilePlace &place, const QString &fileName)
{
    try {
        return OpenInPlace(place, fileName);
    } catch (const EFOpenError &) {
        throw EFCreateError(fileName);
    }
}
} // namespace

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
        EndWrite();
        FilePlace place;
        const OpenedFile file = OpenFileForReading(FFileName, &place);
        // Stamped as it was opened: a change while it is read then shows as a change afterwards.
        FileStamp stamp = StampOf(file.St);
        FImage.LoadFromFd(file.Fd.get());
        stamp.Hash = HashBytes(FImage.Memory());
        FStamp = stamp;
        FLoadedOwner = FileOwner(file.St);
        FLoadedName = FFileName;
        FPlace = std::move(place);
        return true;
    } catch (const Exception &e) {
        FErrMsg = e.Message();
        return false;
    }
}

// What a write of the loaded name replaces, opened once through the held folder. Throws
// EFCreateError.
void TVoqFileDump::openTarget()
{
    if (!FTarget.valid())
        FTarget = openToReplace(FPlace, FFileName);
}

bool TVoqFileDump::LeadsWhereLoaded()
{
    EndWrite();
    if (FFileName != FLoadedName)
        return true;
    FilePlace now = FilePlace::Find(FFileName, LinkRule::Follow);
    try {
        if (now.SameAs(FPlace)) {
            openTarget();
            FWriting = true;
            return true;
        }
    } catch (const EFCreateError &e) {
        EndWrite();
        FErrMsg = e.Message();
        return false;
    }
    // The medium the save lies on came back under other numbers (a stick plugged in again): the
    // name on another device holding exactly the bytes last loaded or written is the save.
    if (now.Known() && now.Name() == FPlace.Name() && now.Device() != FPlace.Device()
        && now.FollowedLink() == FPlace.FollowedLink()) {
        OpenedFile there = openIfCan(now, FFileName);
        if (there.valid() && FileOwner(there.St) == FLoadedOwner && holdsStampedBytes(there)) {
            FPlace = std::move(now);
            FTarget = std::move(there);
            FWriting = true;
            return true;
        }
    }
    EndWrite();
    FErrMsg = EFCreateError(FFileName).Message();
    return false;
}

void TVoqFileDump::EndWrite()
{
    FTarget = OpenedFile();
    FWriting = false;
}

bool TVoqFileDump::FileChanged()
{
    // During a write, the file it replaces; otherwise whatever stands at the name now.
    OpenedFile now;
    OpenedFile *file = &FTarget;
    if (!FWriting) {
        if (FFileName == FLoadedName)
            now = openIfCan(FPlace, FFileName);
        else
            now = openIfCan(FilePlace::Find(FFileName, LinkRule::Follow), FFileName);
        file = &now;
    }
    // Changed means other bytes: the same bytes under a new inode, time or device (a stick
    // plugged in again, a save only touched) ask nothing.
    const bool changed = file->valid() && !holdsStampedBytes(*file);
    FileFacts seen{};
    if (file->valid() && FactsOf(file->Fd.get(), seen))
        FChecked = seen;
    else
        FChecked.reset();
    return changed;
}

bool TVoqFileDump::UnchangedSinceCheck() const
{
    if (!FChecked)
        return !FTarget.valid();
    return FTarget.valid() && SameFileUnchanged(FTarget.St, *FChecked);
}

// Another size is told without reading: a giant put in the save's place answers at once.
bool TVoqFileDump::holdsStampedBytes(OpenedFile &file) const
{
    FileFacts now{};
    if (!FactsOf(file.Fd.get(), now) || FileSize(now) != FStamp.Size)
        return false;
    file.Hash = StampOpenFile(file.Fd.get(), file.St).Hash;
    return file.Hash == FStamp.Hash;
}

bool TVoqFileDump::SaveFile()
{
    FChangedWhileWriting = false;
    // The save is closed again whatever comes of the write.
    const auto closed = qScopeGuard([this] { EndWrite(); });
    try {
        FilePlace other;
        const FilePlace *place = &FPlace;
        if (FFileName != FLoadedName) {
            other = FilePlace::Find(FFileName, LinkRule::Follow);
            place = &other;
            FTarget = openToReplace(other, FFileName);
        } else {
            openTarget();
            if (!FilePlace::Find(FFileName, LinkRule::Follow).SameAs(FPlace))
                throw EFCreateError(FFileName);
        }
        // What was written counts as loaded; its stamp comes from the file put in place, so a
        // write by another program right after it still shows.
        bool written = false;
        // Where a replacing rename may leave no save at all after a power cut, the save (already
        // backed up and flushed) takes the few changed bytes in place, which change no folder.
        // A save that holds other bytes by now, or differs in more than one sector, is replaced.
        if (FTarget.valid() && !ReplacingRenameIsAtomic(place->Dir())) {
            try {
                FStamp = WriteInPlace(*place, FTarget, FImage.Memory(), FStamp.Hash, FFileName);
                written = true;
            } catch (const EFileChangedError &) {
                throw;
            } catch (const EFCreateError &) {
            }
        }
        try {
            if (!written) {
                AtomicFile file(*place, FFileName);
                file.ReplaceOnly(FTarget);
                file.Write(FImage.Memory().constData(), FImage.Size());
                // Not held open across the rename: a FUSE volume would keep it under a hidden name.
                ReleaseBeforeReplace(FTarget);
                file.Commit();
                FStamp = file.Written();
            }
        } catch (const EReplaceImpossible &) {
            // Its folder takes no new file, or its owner and group cannot be kept: the save the
            // player may write is written in place, only what changed.
            if (!FTarget.valid())
                throw EFCreateError(FFileName);
            FStamp = WriteInPlace(*place, FTarget, FImage.Memory(), FStamp.Hash, FFileName);
        }
        FStamp.Hash = HashBytes(FImage.Memory());
        if (place == &other) {
            FLoadedName = FFileName;
            FPlace = std::move(other);
        }
        return true;
    } catch (const EFileChangedError &e) {
        FChangedWhileWriting = true;
        FErrMsg = e.Message();
        return false;
    } catch (const Exception &e) {
        FErrMsg = e.Message();
        return false;
    } catch (const std::bad_alloc &) {
        FErrMsg = EOutOfStreamMemory().Message();
        return false;
    }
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
