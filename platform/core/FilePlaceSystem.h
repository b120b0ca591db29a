#pragma once

#include "platform/core/FilePlace.h"

// The system-bound steps of FilePlace::Find, for FilePlace.cpp; each system's FilePlace source
// has them. Each answers false, or a handle that is not valid(), where it fails; the two whose
// caller must tell a missing name from a refused one say which.

// How many links one name may lead through, as the system allows.
int MaxLinksFollowed();
// The path a name given by the user is looked up as.
QByteArray PathToFind(const QString &fileName);
// The name the user gave as the system means it.
QByteArray NameAsMeant(const QByteArray &name);
// The folder at dir, held for everything done in it afterwards; missing tells, when it cannot be,
// whether that is because it (or one on the way) is not there.
UniqueFd OpenFolder(const QByteArray &dir, bool &missing);
// What stands at name in dir, a link not followed; false when nothing does (nothingThere) or it
// cannot be looked at.
bool LookAtName(NativeHandle dir, const QByteArray &name, FileFacts &facts, bool &nothingThere);
// Whether the link standing in dir may be followed at all.
bool MayFollowLinkIn(NativeHandle dir, const FileFacts &link);
// Whether a followed link may lead to what it led to in dir (target), or to nothing there (null):
// whoever owns a link chooses where it leads.
bool LinkMayLeadTo(const FileFacts &link, NativeHandle dir, const FileFacts *target);
// The path the link at name in dir (whose path is dirPath) leads to.
bool ReadLinkAt(NativeHandle dir, const QByteArray &dirPath, const QByteArray &name, QByteArray &path);
