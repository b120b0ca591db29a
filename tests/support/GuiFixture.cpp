#include "tests/support/GuiFixture.h"

#include <QFile>

GuiFixture::GuiFixture()
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
}
