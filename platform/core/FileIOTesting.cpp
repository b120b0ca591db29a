#include "platform/core/FileIOTesting.h"

namespace {
FileIOTesting::StepHook g_stepHook = nullptr;
qint64 g_chunkSize = 0;
bool g_unnamedRefused = false;
} // namespace

void FileIOTesting::SetChunkSize(qint64 bytes)
{
    g_chunkSize = bytes;
}

void FileIOTesting::SetStepHook(StepHook hook)
{
    g_stepHook = hook;
}

void FileIOTesting::SetUnnamedTemporaryFilesRefused(bool refused)
{
    g_unnamedRefused = refused;
}

void FileIOTesting::Step(WriteStep step)
{
    if (g_stepHook)
        g_stepHook(step);
}

qint64 FileIOTesting::ChunkSize()
{
    return g_chunkSize;
}

bool FileIOTesting::UnnamedTemporaryFilesRefused()
{
    return g_unnamedRefused;
}
