#pragma once

// Included by FileFacts.h alone, after FileKind.

#include <sys/stat.h>
#include <sys/types.h>

// A file descriptor, and the kernel's own record of a file, as fstat fills it in.
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
using FileFacts = struct stat;
using FileOwnerId = uid_t;
