// The icon the window shows is the one installed for the desktop: the PNGs
// compiled into the program are the committed ones, at every installed size.
#include "app/pictures.h"
#include "app/tform1.h"

#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QSettings>

#include <gtest/gtest.h>


namespace {

const int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Pixmaps hold premultiplied pixels, so both sides are compared that way.
QImage shipped(int size)
{
    return QImage(QStringLiteral(SMTPTEST_PACKAGING_DIR "/icons/%1.png").arg(size))
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage shown(const QIcon& icon, int size)
{
    return icon.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Pixels that differ, or -1 when the sizes do.
int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

}  // namespace

TEST(ProgramIcon, IsTheShippedPngAtEverySize)
{
    const QIcon icon = app::programIcon();
    ASSERT_TRUE(QFile::exists(":/icons/16.png")) << "the icon resource is not linked into the program";
    const QList<QSize> available = icon.availableSizes();
    for (int size : kSizes) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(available.contains(QSize(size, size)));
        const QImage file = shipped(size);
        ASSERT_EQ(file.size(), QSize(size, size));
        EXPECT_EQ(differingPixels(shown(icon, size), file), 0);
    }
}

TEST(ProgramIcon, WindowAndItsMessageBoxesShowIt)
{
    TForm1 form;
    const QMessageBox box(QMessageBox::Critical, "t", "x", QMessageBox::Ok, &form);
    for (int size : {16, 32}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(differingPixels(shown(form.windowIcon(), size), shipped(size)), 0);
        EXPECT_EQ(differingPixels(shown(box.windowIcon(), size), shipped(size)), 0);
    }
}

TEST(ProgramIcon, DesktopIdNamesTheEntryThatUsesTheIcon)
{
    // The desktop matches the window to this entry; its Icon is the same name.
    const QString entry = QStringLiteral(SMTPTEST_PACKAGING_DIR "/") + app::desktopFileId() + ".desktop";
    ASSERT_TRUE(QFile::exists(entry)) << entry.toStdString();
    QSettings desktop(entry, QSettings::IniFormat);
    desktop.beginGroup("Desktop Entry");
    EXPECT_EQ(desktop.value("Icon").toString(), app::desktopFileId());
    EXPECT_EQ(desktop.value("Exec").toString(), "SmtpSettings");
}
