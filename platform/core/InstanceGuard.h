#pragma once

#include <QString>

// A system-wide guard held for the whole life of the process: an exclusive lock on a file in
// the user's runtime directory. Taking it is one step; the lock ends with the process, also
// when it is killed, and leaves nothing that blocks the next start.
class TInstanceGuard
{
public:
    enum Result { Acquired, HeldElsewhere, Unavailable };

    // Takes the guard of the given name. The descriptor is never closed.
    static Result Acquire(const QString &name);
    // Where the lock file of a guard lies.
    static QString LockFilePath(const QString &name);
};
