#pragma once

#include "platform/core/FilePlace.h"

// The system-bound steps of TFilePlace::Find, for FilePlace.cpp; each system's FilePlace source
// has them. Each sets errno where it fails.

// How many links one name may lead through, as the system allows.
int MaxLinksFollowed();
// The path a name given by the user is looked up as.
QByteArray PathToFind(const QString &fileName);
// The name the user gave as the system means it.
QByteArray NameAsMeant(const QByteArray &name);
// The folder at dir, held for everything done in it afterwards.
TUniqueFd OpenFolder(const QByteArray &dir);
// What stands at name in dir, a link not followed; false, errno ENOENT, when nothing does.
bool LookAtName(TNativeHandle dir, const QByteArray &name, TFileFacts &facts);
// Whether the link standing in dir may be followed at all.
bool MayFollowLinkIn(TNativeHandle dir, const TFileFacts &link);
// Whether a followed link may lead to what it led to in dir (target), or to nothing there (null):
// whoever owns a link chooses where it leads. Else errno EACCES.
bool LinkMayLeadTo(const TFileFacts &link, TNativeHandle dir, const TFileFacts *target);
// The path the link at name in dir (whose path is dirPath) leads to.
bool ReadLinkAt(TNativeHandle dir, const QByteArray &dirPath, const QByteArray &name, QByteArray &path);
