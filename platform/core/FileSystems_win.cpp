#include "platform/core/FileSystems.h"

// Windows is not asked for its volume's file system yet: the road there stays the replace.
bool ReplacingRenameIsAtomic(NativeHandle)
{
    return true;
}
