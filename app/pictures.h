#pragma once
#include <QIcon>
#include <QString>

namespace app {

// Button pictures are drawn at start; the program's icon comes from the PNGs
// compiled in as a resource, the same ones installed for the desktop.
QIcon connectPicture();  // grey server box with a green lamp
QIcon exitPicture();     // red cross
QIcon programIcon();     // envelope with a cog, 16 to 256 px

// Names the desktop entry, the installed icon and the AppStream component.
QString desktopFileId();

}  // namespace app
