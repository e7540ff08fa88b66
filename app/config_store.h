#pragma once
// Where the window connected last: the Config box's host, database, user and
// port of the last successful connect, kept in the user's settings (QSettings).
// Never the password.
#include <QString>

#include <optional>

namespace app {

struct ConfigPlace {
    QString host, database, user, port;
    bool operator==(const ConfigPlace&) const = default;
};

// Nothing before the first successful connect.
std::optional<ConfigPlace> rememberedPlace();
void rememberPlace(const ConfigPlace& place);

// "win_test (host 127.0.0.1, port 5435)": where a connection goes, for the
// log and the status label's tooltip.
QString placeText(const QString& database, const QString& host, int port);

}  // namespace app
