/*
 * Picks the window's starting rectangle: the wanted size is cut to fit the free area less a title
 * bar, then the wanted position is clamped so the window stays inside that area.
 */
#include "start_geometry.h"

#include <algorithm>

namespace app {

QRect startGeometry(const QRect& wanted, const QRect& available, int titleBar)
{
    const QSize size = wanted.size().boundedTo(available.size() - QSize(0, titleBar));
    const int x = std::clamp(wanted.x(), available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    const int y = std::clamp(wanted.y(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - titleBar - size.height()));
    return {QPoint(x, y), size};
}

}  // namespace app
