#pragma once

#include "platform/core/FileFacts.h"

// Whether a rename over an existing file, in the folder dir, is atomic: a power cut during it
// leaves the old file or the new one at the name, never neither. File systems without a journal
// for their names (FAT, exFAT, and NTFS as its FUSE driver writes it) do not promise that: there
// the save is written in place instead. A FUSE mount is known by the type /proc/self/mountinfo
// gives it: its driver is named only when the driver gives a subtype ("fuse.fusefat"), which
// the drivers sticks and NTFS partitions are mounted with (ntfs-3g, exfat-fuse) do not, so a
// FUSE mount without one counts as one of theirs.
bool ReplacingRenameIsAtomic(NativeHandle dir);
