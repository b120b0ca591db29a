#pragma once

// Maps the Japanese Windows faces the windows are designed with onto faces this system has,
// so that Japanese never shows as boxes.
void InstallFontSubstitutions();
