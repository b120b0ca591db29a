#include "platform/core/Process.h"

// Windows has no signal for a write past a size limit: such a write fails with an error.
void IgnoreFileSizeSignal() {}
