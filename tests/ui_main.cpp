#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // A full-HD screen: the window starts at its own place and size only where it fits.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" SMTPTEST_OFFSCREEN_CONFIG);
    QApplication app(argc, argv);
    // The window remembers where it connected: never in the user's own settings.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    // Nor the history of write-backs in the user's data folder.
    qputenv("XDG_DATA_HOME", settings.path().toLocal8Bit());
    qputenv("APPDATA", QDir::toNativeSeparators(settings.path()).toLocal8Bit());   // Windows: the roaming profile
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
