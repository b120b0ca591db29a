#pragma once

#include "platform/gui/Fonts.h"

#include <span>

// The font layer's system-bound steps, for Fonts.cpp; each system's Fonts source has them, and
// FontConfigPreload's constructor.

// Gives each Japanese Windows face the windows are designed with the faces standing in for it on
// this system, through InsertSubstitutions; the preload has been waited for.
void SubstituteWindowsFaces(const FontConfigPreload &preload);

// The toolkit's substitutes for a Windows face, best first.
void InsertSubstitutions(const char *windowsFace, std::span<const char *const> substitutes);
