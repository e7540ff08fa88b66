/*
 * Keeps each company's last state between runs and tells what changed. readRunState checks the
 * file and hands its bytes to parseRunState, which accepts only a marked object of a known format
 * whose every company is whole; any fault becomes an error text, never a partial state.
 * compareRuns classifies each row against that state, nextRunState builds the state to keep from
 * the rows and compareRuns's since values, and writeRunState stores runStateText. changesText,
 * changesJson and sinceText turn the comparison into text for the report, JSON and the window.
 */
#include "run_state.h"

#include "activity/file_name.h"
#include "activity/save_file.h"
#include "db/text_encoding.h"
#include "mail/output_formats.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace mail {

namespace {

// The format's mark and number: a file without them is not ours.
const char* kMark = "smtp-settings-check state";
// A file whose mark holds another number is refused as an unknown format, not read as damaged.
constexpr int kFormat = 1;
// A state of 100,000 companies is a few megabytes; anything far larger is no state of ours.
constexpr qint64 kMostBytes = 64 * 1024 * 1024;

// Matches against stateName, the same names runStateText writes, so a written state reads back;
// any other name gives nothing, which parseRunState counts as damage.
std::optional<State> stateNamed(const QString& name)
{
    for (State s : {State::Ok, State::Warning, State::Failed})
        if (name == QString::fromUtf8(stateName(s).data(), qsizetype(stateName(s).size())))
            return s;
    return std::nullopt;
}

// A whole number that seconds or an entity can be: no fraction, and well
// inside 64 bits before it is converted.
bool wholeNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // 9.0e15 lies below 2^53, so every whole double accepted here is exact and toInteger keeps it;
    // 1.5 or 1e20 are refused.
    return std::isfinite(d) && std::fabs(d) < 9.0e15 && d == std::floor(d);
}

QString qs(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

}  // namespace

std::string minuteText(std::int64_t seconds)
{
    // Adding 86400 before the second modulo keeps times before 1970 in 0..86399: -60 gives -60,
    // then 86340, so 23:59; 9000 gives 02:30.
    const std::int64_t t = ((seconds % 86400) + 86400) % 86400;
    char buf[16];
    std::snprintf(buf, sizeof buf, " %02d:%02d UTC", int(t / 3600), int(t / 60 % 60));
    return dateText(seconds) + buf;
}

// Written by hand, a company a line: a tenth of QJsonDocument's time for
// 10,000 companies.
std::string runStateText(const RunState& state)
{
    std::string out = "{\"" + std::string(kMark) + "\": " + std::to_string(kFormat)
                      + ", \"written\": " + std::to_string(state.written) + ", \"companies\": [";
    bool first = true;
    for (const auto& [entity, c] : state.companies) {
        // A comma only before each company after the first, so the list never ends in a comma.
        out += first ? "\n" : ",\n";
        first = false;
        out += "  {\"entity\": " + std::to_string(entity) + ", \"state\": " + jsonString(stateName(c.state))
               + ", \"since\": " + std::to_string(c.since) + ", \"checked\": " + std::to_string(c.checked);
        if (c.certificateExpires)
            out += ", \"cert_expires\": " + std::to_string(*c.certificateExpires);
        out += ", \"outcome\": " + jsonString(c.outcome) + "}";
    }
    // An empty map ends in "[]}" on the same line; otherwise the closing bracket gets a line of
    // its own.
    return out + (first ? "]}\n" : "\n]}\n");
}

StateFile parseRunState(const std::string& path, std::string_view bytes)
{
    StateFile out;
    const std::string named = "the state file \"" + db::visibleText(path) + "\"";
    const std::string kept = ": it was left as it is; repair or remove it, or give another --state file";
    // Whitespace alone counts as empty: no state and no error, as for a missing file.
    if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return out;  // an empty file: made ready for the first run
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(bytes.data(), qsizetype(bytes.size())), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        out.error = named + " is not smtp-settings-check's state (no JSON object)" + kept;
        return out;
    }
    const QJsonObject top = doc.object();
    if (!top.contains(kMark)) {
        out.error = named + " is not smtp-settings-check's state" + kept;
        return out;
    }
    // toInt(-1) turns a missing or non-whole mark into -1, which never equals kFormat.
    if (top[kMark].toInt(-1) != kFormat) {
        out.error = named + " is in a format this version does not know" + kept;
        return out;
    }
    // Returns out with its state still empty, so one bad company discards the whole file rather
    // than keeping the rest.
    auto damaged = [&](const std::string& why) {
        out.error = named + " is damaged (" + why + ")" + kept;
        return out;
    };
    if (!wholeNumber(top["written"]) || !top["companies"].isArray())
        return damaged("no time written or no companies");
    RunState state;
    state.written = top["written"].toInteger();
    const QJsonArray companies = top["companies"].toArray();
    for (qsizetype i = 0; i < companies.size(); ++i) {
        const QJsonObject o = companies[i].toObject();
        const std::string which = "company number " + std::to_string(i + 1);
        // The entity must fit in 32 bits, the map's key, so the cast below keeps its value
        // exactly.
        if (!wholeNumber(o["entity"]) || o["entity"].toInteger() < INT32_MIN || o["entity"].toInteger() > INT32_MAX)
            return damaged(which + " has no entity");
        const auto s = stateNamed(o["state"].toString());
        if (!s || !wholeNumber(o["since"]) || !wholeNumber(o["checked"]))
            return damaged(which + " has no state, since or checked");
        CompanyState c;
        c.state = *s;
        c.since = o["since"].toInteger();
        c.checked = o["checked"].toInteger();
        // The outcome is not checked: a missing or non-string one reads as empty text.
        c.outcome = o["outcome"].toString().toStdString();
        // cert_expires may be absent; present but not a whole number is damage.
        if (o.contains("cert_expires")) {
            if (!wholeNumber(o["cert_expires"]))
                return damaged(which + " has a certificate date that is no number");
            c.certificateExpires = o["cert_expires"].toInteger();
        }
        // A second entry for the same entity is damage, not a silent overwrite of the first.
        if (!state.companies.emplace(std::int32_t(o["entity"].toInteger()), std::move(c)).second)
            return damaged(which + " is there twice");
    }
    out.state = std::move(state);
    return out;
}

StateFile readRunState(const std::string& path)
{
    QFile file(activity::qtFileName(path));
    // No file means a first run: neither state nor error.
    if (!file.exists())
        return {};
    // A pipe or a device would be read without end.
    if (!QFileInfo(file).isFile())
        return {std::nullopt, "the state file \"" + db::visibleText(path)
                                  + "\" is no plain file: it was left as it is; give a file's name to --state"};
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, "Cannot read the state file \"" + db::visibleText(path)
                                  + "\": " + file.errorString().toStdString()};
    // The size is checked before readAll, so an oversized file is never loaded into memory.
    if (file.size() > kMostBytes)
        return {std::nullopt, "the state file \"" + db::visibleText(path)
                                  + "\" is far larger than a state of this program: it was left as it is"};
    const QByteArray bytes = file.readAll();
    return parseRunState(path, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

void writeRunState(const std::string& path, const RunState& state)
{
    // Exceptions from saveFile pass to the caller; writeRunFiles turns them into its message.
    activity::saveFile(path, runStateText(state));
}

std::string_view changeName(Change c)
{
    switch (c) {
    case Change::None: return "unchanged";
    case Change::NewlyFailed: return "newly failed";
    case Change::Recovered: return "recovered";
    case Change::NewlyWarned: return "newly warned";
    case Change::CertificateNearing: return "certificate expiring";
    case Change::NoLongerWarned: return "no longer warned";
    case Change::StillFailing: return "still failing";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

bool stateChanged(Change c)
{
    // StillFailing and None keep the state the company had; every other change is one of state.
    return c != Change::None && c != Change::StillFailing;
}

Changes compareRuns(const std::optional<RunState>& before, const std::vector<ResultRow>& rows, std::int64_t now)
{
    Changes out;
    if (before)
        out.previousRun = before->written;
    for (const ResultRow& r : rows) {
        const State state = overallState(r);
        CompanyChange c;
        // A new state starts now; the earlier since is kept below only when the state is the same.
        c.since = now;
        const CompanyState* was = nullptr;
        // A row without an entity can never be matched with the earlier state.
        if (before && r.entity)
            if (auto it = before->companies.find(*r.entity); it != before->companies.end())
                was = &it->second;
        if (was) {
            c.before = was->state;
            // Failed since 1000 and failed again at 5000: since stays 1000.
            if (was->state == state)
                c.since = was->since;
        }
        if (!before || !r.entity) {
            // No earlier run to compare with: nothing changed yet.
        } else if (state == State::Failed) {
            // A failed company the earlier state does not know counts as newly failed.
            c.change = was && was->state == State::Failed ? Change::StillFailing : Change::NewlyFailed;
        } else if (was && was->state == State::Failed) {
            c.change = Change::Recovered;
        } else {
            // Both sides use the same day count: the stored expiry against the time it was
            // checked, so crossing 21 days between runs is told once (30 days then, 20 now gives
            // CertificateNearing), and it wins over NewlyWarned.
            const auto daysNow = r.certificateDaysLeft();
            const bool nearNow = daysNow && *daysNow <= kCertificateWarningDays;
            const bool nearBefore = was && was->certificateExpires
                                    && daysLeft(*was->certificateExpires, was->checked) <= kCertificateWarningDays;
            if (was && nearNow && !nearBefore)
                c.change = Change::CertificateNearing;
            else if (state == State::Warning && (!was || was->state == State::Ok))
                c.change = Change::NewlyWarned;
            else if (state == State::Ok && was && was->state == State::Warning)
                c.change = Change::NoLongerWarned;
        }
        // One entry per row, None included, so indices match the rows.
        out.rows.push_back(c);
    }
    return out;
}

RunState nextRunState(const std::optional<RunState>& before, const std::vector<ResultRow>& rows,
                      const Changes& changes, std::int64_t now, bool partial)
{
    RunState next;
    next.written = now;
    // With partial, the earlier companies are the starting point, so those not asked for keep
    // their entries; otherwise only the rows' companies remain.
    if (before && partial)
        next.companies = before->companies;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ResultRow& r = rows[i];
        // Unfinished rows are not stored: with partial their earlier entry stays, otherwise they
        // drop out.
        if (!r.entity || !r.done)
            continue;
        CompanyState c;
        c.state = overallState(r);
        c.since = changes.rows[i].since;
        // A checkedAt of 0 counts as not set and falls back to the run's end.
        c.checked = r.checkedAt ? r.checkedAt : now;
        c.certificateExpires = r.certificate.expires;
        c.outcome = db::visibleText(overallOutcome(r));
        next.companies[*r.entity] = std::move(c);
    }
    return next;
}

std::string sinceText(const RunState& before, const ResultRow& row)
{
    if (!row.done || !row.entity)
        return {};
    // now is 0 here, which would only show as a since for a changed state, and that case returns
    // the change's name instead.
    const CompanyChange c = compareRuns(before, {row}, 0).rows.front();
    if (stateChanged(c.change))
        return std::string(changeName(c.change));
    // before is set only for a company the state knows, so an unknown company gets empty text.
    if (c.before && *c.before == overallState(row))
        return "since " + minuteText(c.since);
    return {};
}

namespace {

std::string companyName(const ResultRow& r)
{
    // "?" stands for a row without an entity.
    std::string out = r.entity ? std::to_string(*r.entity) : std::string("?");
    if (!r.description.empty())
        out += " " + db::visibleText(r.description);
    return out;
}

}  // namespace

std::string changesText(const std::vector<ResultRow>& rows, const Changes& changes, bool changesOnly)
{
    if (!changes.previousRun)
        return "No earlier run in the state file: what changed is told from the next run on.\n\n";
    std::string out;
    std::string changed;
    // Grouped by kind in this order, rows in their given order within each kind; StillFailing is
    // listed apart below, None never.
    static const Change kOrder[] = {Change::NewlyFailed, Change::Recovered, Change::CertificateNearing,
                                    Change::NewlyWarned, Change::NoLongerWarned};
    for (Change kind : kOrder)
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (changes.rows[i].change == kind) {
                std::string name(changeName(kind));
                // "newly failed" becomes "Newly failed"; none of these names is empty.
                name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
                changed += "  " + name + ": " + companyName(rows[i]) + ": " + db::visibleText(overallOutcome(rows[i])) + "\n";
            }
    const std::string last = minuteText(*changes.previousRun);
    out += changed.empty() ? "No company changed since the last run (" + last + ").\n"
                           : "Changed since the last run (" + last + "):\n" + changed;
    // Still-failing companies are listed only without --changes-only.
    if (!changesOnly) {
        std::string still;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (changes.rows[i].change == Change::StillFailing)
                still += "  " + companyName(rows[i]) + ": failing since " + minuteText(changes.rows[i].since) + ": "
                         + db::visibleText(overallOutcome(rows[i])) + "\n";
        if (!still.empty())
            out += "Still failing:\n" + still;
    }
    return out + "\n";
}

std::string changesJson(const std::vector<ResultRow>& rows, const Changes& changes, bool changesOnly)
{
    QJsonArray companies;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CompanyChange& c = changes.rows[i];
        // Rows without an entity and unchanged ones are left out; with --changes-only StillFailing
        // is too.
        if (!rows[i].entity || c.change == Change::None || (changesOnly && !stateChanged(c.change)))
            continue;
        QJsonObject o;
        o["entity"] = *rows[i].entity;
        o["change"] = qs(changeName(c.change));
        o["state"] = qs(stateName(overallState(rows[i])));
        // Null for a company first seen in this run.
        o["previous_state"] = c.before ? QJsonValue(qs(stateName(*c.before))) : QJsonValue();
        o["since"] = QString::fromStdString(isoTime(c.since));
        companies.append(o);
    }
    QJsonObject top;
    // Null when the state file had no earlier run.
    top["previous_run"] = changes.previousRun ? QJsonValue(QString::fromStdString(isoTime(*changes.previousRun)))
                                              : QJsonValue();
    top["companies"] = companies;
    return QJsonDocument(top).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace mail
