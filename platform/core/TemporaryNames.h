#pragma once

#include <QByteArray>
#include <QList>

// A new file's temporary names, ".<name>.morvella-XXXXXX.tmp" beside its target, the name cut to
// fit the longest component a file system takes.

// The longest name, in bytes, that every file system the saves live on takes.
inline constexpr qsizetype kNameMax = 255;

QByteArray TemporaryName(const QByteArray &target);
bool IsTemporaryName(const QByteArray &name);
// The name a temporary name was made for (cut, for a long one, so that it names nothing).
QByteArray TargetOfTemporary(const QByteArray &temporary);
// Whether the file a leftover temporary name was made for is still there: its target exists, or,
// for a cut name (never cut inside a character, so up to 3 bytes short of the longest), one of the
// folder's names begins with the cut.
bool TargetStillThere(const QByteArray &temporary, const QList<QByteArray> &names, bool targetExists);
