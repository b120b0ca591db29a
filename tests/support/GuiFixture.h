#pragma once

#include "platform/gui/Forms.h"
#include "tests/support/ScriptedDialogs.h"

#include <QTemporaryDir>

// What each window test case has to itself: a temporary folder that also holds its settings,
// dialogs answered from a script, and the application object.
struct GuiFixture {
    GuiFixture();
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    TApplication app;
};
