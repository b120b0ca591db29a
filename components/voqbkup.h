#pragma once

#include "platform/core/FileIO.h"
#include "platform/core/FileNames.h"

#include <QObject>
#include <QString>

// Keeps a backup copy of one file beside it, under the file's name with ".BAK" in place of
// its extension. Failures return false and leave a message in ErrMsg, which no operation
// clears. The names are trimmed wherever they are used, except that a file to copy from which
// exists under its untrimmed name is that file; the properties keep what was set.
class TVoqBackUpFile : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString OrgFileName READ OrgFileName WRITE setOrgFileName)
    Q_PROPERTY(QString BackUpFileName READ BackUpFileName WRITE setBackUpFileName)
    Q_PROPERTY(QString ErrMsg READ ErrMsg WRITE setErrMsg)

public:
    explicit TVoqBackUpFile(QObject *AOwner);
    ~TVoqBackUpFile() override;

    QString OrgFileName() const;
    void setOrgFileName(const QString &value);
    QString BackUpFileName() const;
    void setBackUpFileName(const QString &value);
    QString ErrMsg() const;
    void setErrMsg(const QString &value);

    // Copies OrgFileName to BackUpFileName, deriving the latter first when it is empty: the
    // original is opened once and copied as the overload below copies it.
    bool BackUp();
    // The same from the original already open, found at place when placeName was looked up:
    // the backup is read from org and, when it lies in the same folder as placeName, made
    // through the folder place holds, so nothing swapped in for either name meanwhile counts.
    bool BackUp(const OpenedFile &org, const FilePlace &place, const QString &placeName);
    // Copies BackUpFileName over OrgFileName; never derives a name.
    bool Restore();
    // Deletes BackUpFileName; false only when no name is given.
    bool DeleteBackUp();
    // The backup name of a file, or empty text when its last component holds wildcards.
    QString MakeBackUpFileName(const QString &name, FileNameEncoding encoding = SystemFileNameEncoding());

private:
    QString FOrgFileName;
    QString FBackUpFileName;
    QString FErrMsg;
};

namespace Voqbkup {
// Puts TVoqBackUpFile on the designer's page "VOQ".
void Register();
} // namespace Voqbkup
