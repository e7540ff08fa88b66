#include "pictures.h"

#include <QPainter>
#include <QPixmap>

// Q_INIT_RESOURCE cannot be used inside a namespace.
static void registerProgramIcon()
{
    Q_INIT_RESOURCE(program_icon);
}

namespace app {

QIcon connectPicture()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(64, 64, 64));
    p.setBrush(QColor(176, 176, 176));
    p.drawRect(3, 1, 9, 13);
    p.setPen(QColor(96, 96, 96));
    for (int y = 4; y <= 8; y += 2)
        p.drawLine(5, y, 10, y);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 200, 0));
    p.drawEllipse(QPoint(7, 12), 1, 1);
    return QIcon(pm);
}

QIcon exitPicture()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 0, 0), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(3, 3, 12, 12);
    p.drawLine(12, 3, 3, 12);
    return QIcon(pm);
}

QIcon programIcon()
{
    // The resource lives in a static library, whose registration the linker
    // would drop as unreferenced.
    static const bool registered = (registerProgramIcon(), true);
    (void)registered;
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

QString desktopFileId()
{
    // The installed files carry this name too (cmake/Packaging.cmake).
    return QStringLiteral("io.github.marrowdene.SmtpSettings");
}

}  // namespace app
