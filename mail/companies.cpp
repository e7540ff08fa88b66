/*
 * Turns a working table's setting values into the Company a check takes. serverSettings reads the
 * connection fields, and companyOf pairs them with the entity, a display form of the description
 * and the raw values. sentValues maps a write-back's toggle names and texts onto settings, storing
 * each boolean toggle as "t" or "f".
 */
#include "companies.h"

#include "db/text_encoding.h"

namespace mail {

using settings::Setting;

ServerSettings serverSettings(const settings::Values& v)
{
    auto text = [&](Setting s) { return v[s].value_or(""); };
    ServerSettings s;
    s.host = text(settings::Host);
    s.port = text(settings::Port);
    // A flag is on only when its value is exactly "t"; a missing value or any other text is off.
    s.useSsl = v[settings::UseSsl] == "t";
    s.sslType = v[settings::SslType];
    s.tlsType = v[settings::TlsType];
    s.smtpAuth = v[settings::SmtpAuth] == "t";
    s.username = text(settings::Username);
    s.password = text(settings::Password);
    return s;
}

Company companyOf(std::optional<std::int32_t> entity, const std::string& description, settings::Values values)
{
    Company c;
    c.entity = entity;
    c.description = db::displayText(description);
    // Reads the values before the next line moves them into the company.
    c.settings = serverSettings(values);
    c.values = std::move(values);
    return c;
}

Company companyOf(const settings::SmtpStuffRow& r)
{
    return companyOf(r.entity, r.mpynaam.value_or(""), r.settings);
}

settings::Values sentValues(const std::vector<std::pair<std::string, std::string>>& sent)
{
    settings::Values v;
    for (const auto& [name, value] : sent)
        if (const auto* f = settings::matchToggle(name))
            v[f->setting] = f->boolean() ? (value == "True" ? "t" : "f") : value;
    return v;
}

}  // namespace mail
