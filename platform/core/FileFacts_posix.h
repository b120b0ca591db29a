#pragma once

// Included by FileFacts.h alone, after TFileKind.

#include <sys/stat.h>
#include <sys/types.h>

// A file descriptor, and the kernel's own record of a file, as fstat fills it in.
using TNativeHandle = int;
inline constexpr TNativeHandle kNoHandle = -1;
using TFileFacts = struct stat;
using TFileOwner = uid_t;
