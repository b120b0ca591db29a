#pragma once

#include "platform/gui/Forms.h"
#include "tests/support/ScriptedDialogs.h"

#include <QTemporaryDir>

#ifdef Q_OS_WIN
#include "tests/support/PrivateRegistry.h"
#endif

// What each window test case has to itself: a temporary folder that also holds its settings
// (on Windows a registry of its own), dialogs answered from a script, and the application
// object.
struct GuiFixture {
    GuiFixture();
#ifdef Q_OS_WIN
    PrivateRegistry registry;
#endif
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    TApplication app;
};
