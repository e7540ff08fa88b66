#pragma once
// Where the window connected last: the Config box's host, database, user and
// port of the last successful connect, kept in the user's settings (QSettings).
// Never the password.
#include <QSettings>
#include <QString>

#include <optional>

namespace app {

struct ConfigPlace {
    QString host, database, user, port;
    bool operator==(const ConfigPlace&) const = default;
};

// The user's settings: on Windows in the registry (HKEY_CURRENT_USER\Software\Marrowdene\SMTP Settings),
// where its administrators look; elsewhere an INI file (~/.config/Marrowdene/SMTP Settings.ini).
QSettings::Format settingsFormat();

// Nothing before the first successful connect.
std::optional<ConfigPlace> rememberedPlace();
void rememberPlace(const ConfigPlace& place);

// "win_test (host 127.0.0.1, port 5435)": where a connection goes, for the
// log and the status label's tooltip.
QString placeText(const QString& database, const QString& host, int port);

}  // namespace app
