#pragma once

#include <QString>

// The dialogs' system-bound step, for Dialogs.cpp; each system's Dialogs source has it.

// One pattern of a filter ("*.H01") as the system's file dialog is to match it.
QString DialogPattern(const QString &pattern);
