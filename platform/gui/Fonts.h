#pragma once

// Maps the Japanese Windows faces the windows are designed with onto faces this system has,
// so that Japanese never shows as boxes, and makes the windows' face the application's default,
// so that dialogs and messages use it too. Needs the application object.
void InstallFontSubstitutions();
