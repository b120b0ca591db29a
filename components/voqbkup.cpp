#include "components/voqbkup.h"

#include "platform/core/Classes.h"
#include "platform/core/CodePage.h"
#include "platform/core/MemoryStream.h"
#include "platform/core/SysUtils.h"

namespace {
// A name is trimmed where it is used, but blanks at its ends may belong to it ("SAVE1.H01 " is
// another file than "SAVE1.H01"): a file that exists under the name as given is that file, so
// a copy never takes the other one.
QString sourceName(const QString &given)
{
    QString trimmed = Trim(given);
    if (!trimmed.isEmpty() && trimmed != given && NameExists(given))
        return given;
    return trimmed;
}
} // namespace

TVoqBackUpFile::TVoqBackUpFile(QObject *AOwner) : QObject(AOwner) {}

TVoqBackUpFile::~TVoqBackUpFile() = default;

QString TVoqBackUpFile::OrgFileName() const
{
    return FOrgFileName;
}

void TVoqBackUpFile::setOrgFileName(const QString &value)
{
    FOrgFileName = value;
}

QString TVoqBackUpFile::BackUpFileName() const
{
    return FBackUpFileName;
}

void TVoqBackUpFile::setBackUpFileName(const QString &value)
{
    FBackUpFileName = value;
}

QString TVoqBackUpFile::ErrMsg() const
{
    return FErrMsg;
}

void TVoqBackUpFile::setErrMsg(const QString &value)
{
    FErrMsg = value;
}

bool TVoqBackUpFile::BackUp()
{
    // The window's road: the original opened once, and the copy read from that very file.
    const QString orgName = sourceName(FOrgFileName);
    FilePlace place;
    OpenedFile org;
    if (!orgName.isEmpty()) {
        place = FilePlace::Find(orgName, LinkRule::Follow);
        try {
            org = OpenInPlace(place, orgName);
        } catch (const EFOpenError &) {
            // Told as the copy's failure, once the backup's name is known to be sound.
        }
    }
    return BackUp(org, place, orgName);
}

bool TVoqBackUpFile::BackUp(const OpenedFile &org, const FilePlace &place, const QString &placeName)
{
    const QString orgName = sourceName(FOrgFileName);
    if (orgName.isEmpty()) {
        FErrMsg = QStringLiteral("バックアップ対象のファイル名が指定されていません。");
        return false;
    }
    if (Trim(FBackUpFileName).isEmpty()) {
        FBackUpFileName = MakeBackUpFileName(orgName);
        if (Trim(FBackUpFileName).isEmpty())
            return false;
    }
    const QString backUp = Trim(FBackUpFileName);
    try {
        // A file larger than any save the editor can load is no save: its copy would only fill the
        // disk (a giant put in the save's place).
        if (org.valid() && FileSize(org.St) > TMemoryStream::kMaxSize)
            throw EFCreateError(backUp);
        if (place.Known() && orgName == placeName) {
            QByteArray orgDir, bakDir, name, bakName;
            SplitPath(EncodePath(orgName), orgDir, name);
            SplitPath(EncodePath(backUp), bakDir, bakName);
            if (bakDir == orgDir) {
                CopyOpenFile(org, place, bakName, backUp, true);
            } else {
                const FilePlace bakPlace = FilePlace::Find(backUp, LinkRule::Replace);
                CopyOpenFile(org, bakPlace, bakPlace.Name(), backUp, true);
            }
        } else {
            CopyFile(orgName, backUp, false);
        }
    } catch (const Exception &) {
        FErrMsg = QStringLiteral("バックアップ処理でエラーが発生しました。");
        return false;
    }
    return true;
}

bool TVoqBackUpFile::Restore()
{
    const QString org = Trim(FOrgFileName);
    if (org.isEmpty()) {
        FErrMsg = QStringLiteral("復元先のファイル名が指定されていません。");
        return false;
    }
    const QString backUp = sourceName(FBackUpFileName);
    if (backUp.isEmpty()) {
        FErrMsg = QStringLiteral("復元もとのファイル名が指定されていません。");
        return false;
    }
    try {
        CopyFile(backUp, org, false);
    } catch (const Exception &) {
        FErrMsg = QStringLiteral("復元処理でエラーが発生しました。");
        return false;
    }
    return true;
}

bool TVoqBackUpFile::DeleteBackUp()
{
    const QString backUp = Trim(FBackUpFileName);
    if (backUp.isEmpty()) {
        FErrMsg = QStringLiteral("削除するファイル名が指定されていません。");
        return false;
    }
    DeleteFile(backUp);
    return true;
}

QString TVoqBackUpFile::MakeBackUpFileName(const QString &name, FileNameEncoding encoding)
{
    // A name the code page cannot spell (a player named José on a Japanese Windows) is scanned
    // character by character as UTF-8, which splits it where Shift_JIS would split the rest.
    if (encoding == FileNameEncoding::ShiftJis && !EncodeCodePage932(name))
        encoding = FileNameEncoding::Utf8;
    const FileNameParts parts = FnSplit(EncodeFileName(name, encoding), encoding);
    if (parts.Wildcards) {
        FErrMsg = QStringLiteral("ファイル名にワイルドカードが含まれています。");
        return QString();
    }
    QByteArray joined = parts.Drive + parts.Dir + parts.Name;
    if (joined.isEmpty())
        joined = "~VOQBKUP";
    return DecodeFileName(joined + ".BAK", encoding);
}

void Voqbkup::Register()
{
    RegisterComponents(QStringLiteral("VOQ"), {&TVoqBackUpFile::staticMetaObject});
}
