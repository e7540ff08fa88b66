#include "companies.h"

#include "db/dataset.h"
#include "db/text_encoding.h"
#include "db/text_number.h"

namespace mail {

std::vector<Company> tickedCompanies(const db::Dataset& d)
{
    std::vector<Company> out;
    const int update = d.fieldIndex("_update"), entity = d.fieldIndex("_entity"), name = d.fieldIndex("_mpynaam"),
              host = d.fieldIndex("SMTP_Host"), port = d.fieldIndex("SMTP_Port"), ssl = d.fieldIndex("SMTP_UseSSL"),
              sslType = d.fieldIndex("SMTP_SSLType"), tlsType = d.fieldIndex("SMTP_TLSType"),
              auth = d.fieldIndex("SMTP_smtpAuth"), user = d.fieldIndex("SMTP_Username"),
              password = d.fieldIndex("SMTP_Password");
    auto text = [&](int row, int field) { return std::string(d.value(row, field).value_or("")); };
    auto optional = [&](int row, int field) -> std::optional<std::string> {
        const auto v = d.value(row, field);
        return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    };
    auto flag = [&](int row, int field) { return d.value(row, field) == "t"; };
    for (int r = 0, n = d.recordCount(); r < n; ++r) {
        if (!flag(r, update))
            continue;
        Company c;
        c.entity = db::parseInt32(text(r, entity));
        c.description = db::displayText(text(r, name));  // shown, never sent
        ServerSettings& s = c.settings;
        s.host = text(r, host);
        s.port = text(r, port);
        s.useSsl = flag(r, ssl);
        s.sslType = optional(r, sslType);
        s.tlsType = optional(r, tlsType);
        s.smtpAuth = flag(r, auth);
        s.username = text(r, user);
        s.password = text(r, password);
        out.push_back(std::move(c));
    }
    return out;
}

ServerSettings editorSettings(const editing::EditorValues& v)
{
    ServerSettings s;
    s.host = v.host;
    s.port = v.port;
    s.useSsl = v.useSsl;
    if (v.sslIndex >= 0)
        s.sslType = std::to_string(v.sslIndex);
    if (v.tlsIndex >= 0)
        s.tlsType = std::to_string(v.tlsIndex);
    s.smtpAuth = v.smtpAuth;
    s.username = v.username;
    s.password = v.password;
    return s;
}

namespace {

constexpr std::string_view kServerToggles[] = {"smtp_host",    "smtp_port",    "smtp_usessl",   "smtp_ssltype",
                                               "smtp_tlstype", "smtp_smtpauth", "smtp_username", "smtp_password"};

}  // namespace

ServerSettings plannedSettings(const std::vector<std::pair<std::string, std::string>>& settings)
{
    ServerSettings s;
    for (const auto& [name, value] : settings) {
        if (name == "smtp_host")
            s.host = value;
        else if (name == "smtp_port")
            s.port = value;
        else if (name == "smtp_usessl")
            s.useSsl = value == "True";
        else if (name == "smtp_ssltype")
            s.sslType = value;
        else if (name == "smtp_tlstype")
            s.tlsType = value;
        else if (name == "smtp_smtpauth")
            s.smtpAuth = value == "True";
        else if (name == "smtp_username")
            s.username = value;
        else if (name == "smtp_password")
            s.password = value;
    }
    return s;
}

bool changesServerSettings(const editing::CompanyPreview& company)
{
    for (const auto& change : company.changes)
        for (const auto name : kServerToggles)
            if (change.name == name)
                return true;
    return false;
}

std::string tickOnlyStatement(const std::vector<std::int32_t>& entities)
{
    if (entities.empty())
        return "update smtp_stuff set _update = false;";
    std::string list;
    for (const auto e : entities)
        list += (list.empty() ? "" : ", ") + std::to_string(e);
    return "update smtp_stuff set _update = (_entity in (" + list + "));";
}

}  // namespace mail
