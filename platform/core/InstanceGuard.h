#pragma once

#include <QString>

// A guard held for the whole life of the process. Taking it is one step; it ends with the
// process, also when it is killed, and leaves nothing that blocks the next start.
//
// On Linux it is an exclusive lock on a file in a folder that only the user can have prepared.
// The folder is the first of these that passes the checks: $XDG_RUNTIME_DIR, /run/user/<uid>,
// then $XDG_CACHE_HOME/morvella (~/.cache/morvella), made when missing. A folder passes when
// every name on the way to it belongs to root or the user, every folder holding such a name is
// writable by nobody else (or is sticky), and the folder itself belongs to the user with no
// group or other bits. The lock file in it must be a regular file of the user, never a link.
//
// On Windows it is a named mutex of the session (the name unprefixed, so in Local\, which other
// users' sessions cannot reach); the handle is never closed, and the system closes it when the
// process ends. A mutex of that name the user may not open (a copy running elevated) is held
// elsewhere; a name taken by another kind of object is unavailable, and the program runs
// unguarded.
class InstanceGuard
{
public:
    enum Result {
        Acquired,
        HeldElsewhere,
        // A place exists, but none that only the user can have prepared, or its lock file is
        // not a plain file of the user's: the guard cannot be had, and the program must not run
        // unguarded, since whoever prepared the place could let two copies run. Linux only.
        Unsafe,
        // No place exists at all and none can be made (no runtime folder, a home that cannot
        // be written; on Windows, no mutex made under the name): the program runs unguarded.
        Unavailable
    };

    // Takes the guard of the given name. The descriptor or handle is never closed.
    static Result Acquire(const QString &name);
    // Where the lock file of a guard lies; empty when no folder passes the checks, and always
    // on Windows, which has no lock file.
    static QString LockFilePath(const QString &name);
};
