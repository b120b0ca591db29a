#pragma once

#include "platform/core/UniqueFd.h"

#include <QByteArray>

#include <sys/types.h>

// What a walk to a folder asks of each step, besides that it be there.
struct FolderWalkRules {
    // Every name on the way, links included, belongs to root or the user, and lies in a folder
    // only they may change, or a sticky one (where only a name's owner may move it): nobody else
    // can swap a step between two walks.
    bool EveryStepTrusted = false;
    // A link is followed only when root or the user owns it: whoever owns a link chooses where it
    // leads.
    bool LinksTrusted = false;
    // The kernel's protected_symlinks rule: in a sticky folder that others may write, a link is
    // followed only when the user or the folder's owner owns it.
    bool StickyLinkRule = false;
    // The mode a missing folder is made with (0: none is made), and whether the folders a link
    // leads to may be made too.
    mode_t MakeMode = 0;
    bool MakeWhereLinksLead = false;
};

enum class FolderWalkEnd {
    Reached,
    Absent,  // a step is not there (and could not be made)
    Refused, // a step is there, but the rules refuse it
};

struct FolderWalkResult {
    FolderWalkEnd End = FolderWalkEnd::Absent;
    UniqueFd Folder; // O_PATH, when Reached
    int Error = 0;   // the system's reason (an errno value) when not Reached
};

// Follows existing and then made, below it, one name at a time through held folders, reading
// and following each link itself (at most 40, as the kernel does), so that every step is checked
// by the rules; the folders of made may be made where missing. A relative path starts in the
// current folder.
FolderWalkResult WalkToFolder(const QByteArray &existing, const QByteArray &made, const FolderWalkRules &rules);
