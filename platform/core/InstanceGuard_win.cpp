#include "platform/core/InstanceGuard.h"

#include "platform/core/WinCalls.h"

QString InstanceGuard::LockFilePath(const QString &)
{
    return QString();
}

InstanceGuard::Result InstanceGuard::Acquire(const QString &name)
{
    // Made, not opened first: two copies started at the same instant cannot both find no mutex.
    // Not owned, and never closed: the mutex lives exactly as long as a copy that holds it.
    const HANDLE mutex = WinCalls().CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t *>(name.utf16()));
    const DWORD error = ::GetLastError();
    if (mutex && error == ERROR_ALREADY_EXISTS) {
        // The running copy's handle keeps its mutex; this one would only outlive it.
        WinCalls().CloseHandle(mutex);
        return HeldElsewhere;
    }
    if (mutex)
        return Acquired;
    // A mutex the user may not open is what a copy running elevated holds: a copy runs.
    if (error == ERROR_ACCESS_DENIED)
        return HeldElsewhere;
    // No mutex could be made (the name is an event or a semaphore of another program's): the
    // editor runs unguarded.
    return Unavailable;
}
