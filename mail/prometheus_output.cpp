/*
 * Renders the rows as Prometheus gauges in the text exposition format and writes them as one file.
 * Each family gets HELP and TYPE lines, then its series. Rows without an entity get no per-company
 * series, yet finished ones still count in the run's totals per state. prometheusLabel escapes
 * label values; writePrometheusFile replaces the file only once the whole text is written.
 */
#include "prometheus_output.h"
#include "activity/file_name.h"

#include "db/text_encoding.h"
#include "mail/run_state.h"

#include <QSaveFile>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace mail {

namespace {

std::string decimal(double v)
{
    char buf[32];
    // Rounded to milliseconds and written with three decimals: 2.5 becomes "2.500".
    std::snprintf(buf, sizeof buf, "%.3f", std::round(v * 1000) / 1000);
    return buf;
}

}  // namespace

std::string prometheusLabel(const std::string& value)
{
    std::string out;
    // The value goes through visibleText before escaping, so the escapes apply to the text that is
    // shown.
    for (const char c : db::visibleText(value)) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string prometheusText(const std::vector<ResultRow>& rows, double seconds, std::int64_t now,
                           const Changes* changes)
{
    const std::string prefix = "smtp_settings_check_";
    std::vector<std::string> labels(rows.size());
    // Rows without an entity keep an empty label and are skipped by every per-company family.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].entity)
            labels[i] = "entity=\"" + std::to_string(*rows[i].entity) + "\",company=\""
                        + prometheusLabel(rows[i].description) + "\"";
    std::string out;
    auto family = [&](const std::string& name, const char* help) {
        out += "# HELP " + prefix + name + " " + help + "\n# TYPE " + prefix + name + " gauge\n";
    };
    // One series per company and metric; `value` says whether the row has one.
    auto perCompany = [&](const std::string& name, const char* help, auto value) {
        family(name, help);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!labels[i].empty())
                if (const std::optional<std::string> v = value(i))
                    out += prefix + name + "{" + labels[i] + "} " + *v + "\n";
    };

    static const std::pair<State, const char*> kStates[] = {
        {State::Ok, "ok"}, {State::Warning, "warning"}, {State::Failed, "failed"}};
    // Each labelled row gets one series per state; a finished row has a 1 in the one overallState
    // names, and a row not done has 0 in all three.
    family("company_state", "1 for the state the company's mail settings were found in by the last check, else 0.");
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!labels[i].empty())
            for (const auto& [state, name] : kStates)
                out += prefix + "company_state{" + labels[i] + ",state=\"" + name + "\"} "
                       + (rows[i].done && overallState(rows[i]) == state ? "1" : "0") + "\n";
    perCompany("company_certificate_expiry_timestamp_seconds",
               "When the certificate of the company's mail server expires, in seconds since 1970.",
               [&](std::size_t i) -> std::optional<std::string> {
                   if (!rows[i].certificate.expires)
                       return std::nullopt;
                   return std::to_string(*rows[i].certificate.expires);
               });
    perCompany("company_last_check_timestamp_seconds", "When the company's mail server was last checked.",
               [&](std::size_t i) -> std::optional<std::string> {
                   // A checkedAt of 0 falls back to `now`, the run's end.
                   return std::to_string(rows[i].checkedAt ? rows[i].checkedAt : now);
               });
    perCompany("company_check_duration_seconds", "How long the company's check took.",
               [&](std::size_t i) -> std::optional<std::string> { return decimal(rows[i].seconds); });
    // changes->rows is indexed like rows, so it must have an entry for every labelled row, in the
    // same order.
    if (changes)
        perCompany("company_state_since_timestamp_seconds", "Since when the company is in its present state.",
                   [&](std::size_t i) -> std::optional<std::string> {
                       return std::to_string(changes->rows[i].since);
                   });

    // Counts every finished row, with or without an entity; rows not done count in no state.
    family("companies", "Companies of the last run in each state.");
    for (const auto& [state, name] : kStates) {
        std::size_t n = 0;
        for (const ResultRow& r : rows)
            n += r.done && overallState(r) == state;
        out += prefix + "companies{state=\"" + name + "\"} " + std::to_string(n) + "\n";
    }
    family("run_duration_seconds", "How long the last run's check took.");
    out += prefix + "run_duration_seconds " + decimal(seconds) + "\n";
    family("run_timestamp_seconds", "When the last run ended.");
    out += prefix + "run_timestamp_seconds " + std::to_string(now) + "\n";
    return out;
}

void writePrometheusFile(const std::string& path, const std::string& text)
{
    // QSaveFile writes to a temporary file. Without a successful commit the temporary file is
    // dropped and the old file stays as it was.
    QSaveFile file(activity::qtFileName(path));
    auto fail = [&] {
        throw std::runtime_error("Cannot write \"" + db::visibleText(path) + "\": " + file.errorString().toStdString());
    };
    if (!file.open(QIODevice::WriteOnly))
        fail();
    // Owner read and write, group and others read: mode 0644.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                             | QFileDevice::ReadOther))
        fail();
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()))
        fail();
    // The rename happens here; a failure throws like the steps before.
    if (!file.commit())
        fail();
}

}  // namespace mail
