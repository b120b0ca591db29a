#pragma once

#include "platform/core/SysUtils.h"

#include <QList>
#include <QMetaObject>
#include <QString>

// Errors of files and in-memory streams.
class EStreamError : public Exception
{
public:
    using Exception::Exception;
};

class EFOpenError : public EStreamError
{
public:
    explicit EFOpenError(const QString &fileName);
};

class EFCreateError : public EStreamError
{
public:
    explicit EFCreateError(const QString &fileName);
};

// What stood at a file's name changed between the write's check and its replace: nothing was
// written. The message is the create error's.
class EFileChangedError : public EFCreateError
{
public:
    using EFCreateError::EFCreateError;
};

// A file cannot be replaced whole keeping its identity (its folder takes no new file, or its
// owner and group cannot be given to a new one); it may still be written in place. The message is
// the create error's.
class EReplaceImpossible : public EFCreateError
{
public:
    using EFCreateError::EFCreateError;
};

class EReadError : public EStreamError
{
public:
    EReadError();
};

class EWriteError : public EStreamError
{
public:
    EWriteError();
};

// The memory stream could not grow.
class EOutOfStreamMemory : public EStreamError
{
public:
    EOutOfStreamMemory();
};

// What a visual form designer would put on its component palette. The running program never
// registers anything; the designer stand-in and the tests read it back.
void RegisterComponents(const QString &page, const QList<const QMetaObject *> &classes);
QList<const QMetaObject *> RegisteredComponents(const QString &page);
