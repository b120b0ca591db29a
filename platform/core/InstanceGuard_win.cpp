#include "platform/core/InstanceGuard.h"

#include "platform/core/WinCalls.h"

QString TInstanceGuard::LockFilePath(const QString &)
{
    return QString();
}

TInstanceGuard::Result TInstanceGuard::Acquire(const QString &name)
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
    // A mutex of that name whose access list shuts the user out, or an object of another kind
    // (an event, a semaphore) under the name: someone made it, and it cannot tell whether a
    // copy runs.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE)
        return Unsafe;
    return Unavailable;
}
