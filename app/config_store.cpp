/*
 * Keeps the last connect place in user-scoped QSettings, using the registry on Windows and an INI
 * file elsewhere, under one fixed organisation and application name.
 */
#include "config_store.h"

#include <QSettings>

namespace app {

QSettings::Format settingsFormat()
{
#ifdef Q_OS_WIN
    return QSettings::NativeFormat;
#else
    return QSettings::IniFormat;
#endif
}

std::optional<ConfigPlace> rememberedPlace()
{
    QSettings s(settingsFormat(), QSettings::UserScope, "Marrowdene", "SMTP Settings");
    // Only the database key decides whether a place was remembered; other missing keys read back
    // as empty strings.
    if (!s.contains("Config/database"))
        return std::nullopt;
    return ConfigPlace{s.value("Config/host").toString(), s.value("Config/database").toString(),
                       s.value("Config/user").toString(), s.value("Config/port").toString()};
}

void rememberPlace(const ConfigPlace& place)
{
    QSettings s(settingsFormat(), QSettings::UserScope, "Marrowdene", "SMTP Settings");
    s.setValue("Config/host", place.host);
    s.setValue("Config/database", place.database);
    s.setValue("Config/user", place.user);
    s.setValue("Config/port", place.port);
}

QString placeText(const QString& database, const QString& host, int port)
{
    // An empty host reads "the default" and port 0 shows 5432: ("db", "", 0) gives "db (host the
    // default, port 5432)".
    return QString("%1 (host %2, port %3)")
        .arg(database, host.isEmpty() ? QStringLiteral("the default") : host)
        .arg(port == 0 ? 5432 : port);
}

}  // namespace app
