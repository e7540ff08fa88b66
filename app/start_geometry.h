#pragma once
#include <QRect>

namespace app {

// Where the window starts: `wanted`, shrunk and moved as little as needed to
// lie within the screen's free area with its title bar (of `titleBar` pixels)
// on screen. The window has no title-bar button to maximise it with.
QRect startGeometry(const QRect& wanted, const QRect& available, int titleBar);

}  // namespace app
