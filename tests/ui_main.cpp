#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // A full-HD screen: the window starts at its own place and size only where it fits.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" SMTPTEST_OFFSCREEN_CONFIG);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
