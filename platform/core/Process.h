#pragma once

// Made first thing at start-up: a write past a file-size limit fails with a message instead of
// the signal killing the editor (SIGXFSZ; Windows has no such signal, and nothing to do).
void IgnoreFileSizeSignal();
