#include "shell/Placement.h"

#include "platform/core/Registry.h"
#include "platform/gui/Forms.h"

void RestorePlacement(TForm *window, const QString &keyPath)
{
    TRegistry registry;
    registry.setRootKey(HKEY_LOCAL_MACHINE);
    registry.OpenKey(keyPath, false);
    try {
        window->setTop(registry.ReadInteger(QStringLiteral("Top")));
        window->setLeft(registry.ReadInteger(QStringLiteral("Left")));
        window->setWidth(registry.ReadInteger(QStringLiteral("Width")));
        window->setHeight(registry.ReadInteger(QStringLiteral("Height")));
        window->setPosition(poDesigned);
    } catch (const Exception &) {
        // Nothing stored yet, or nothing usable: the designed placement holds.
    }
    registry.CloseKey();
}

void StorePlacement(TForm *window, const QString &keyPath)
{
    TRegistry registry;
    registry.setRootKey(HKEY_LOCAL_MACHINE);
    registry.OpenKey(keyPath, true);
    try {
        registry.WriteInteger(QStringLiteral("Top"), window->Top());
        registry.WriteInteger(QStringLiteral("Left"), window->Left());
        registry.WriteInteger(QStringLiteral("Width"), window->Width());
        registry.WriteInteger(QStringLiteral("Height"), window->Height());
    } catch (const Exception &) {
        // The placement is a convenience; a store that cannot be written must not keep the
        // window from closing.
    }
    registry.CloseKey();
}
