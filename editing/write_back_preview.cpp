/*
 * Reads a planned write-back against the toggle store the way the load reads it, and produces the
 * texts around it. The steps run in order: currentTogglesQuery gives the select, readStoredToggles
 * turns its rows into StoredToggle, and previewWriteBack pairs each planned setting with its
 * stored toggle by case-insensitive id. Its result feeds summaryLine, undoScript and
 * changesServerSettings. writeBackStatements and callsText give the calls themselves: masked for
 * the log, in clear for the user's text.
 */
#include "write_back_preview.h"

#include "apply_statements.h"
#include "db/dataset.h"
#include "settings/load_statements.h"
#include "settings/working_table.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace editing {

namespace {

// Only ASCII a-z change, so the result does not depend on the locale, and bytes of multibyte
// characters pass through untouched.
std::string asciiUpper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

// The server's integer input: blanks around an optional sign and digits.
std::optional<long long> serverInteger(std::string_view s)
{
    // Blanks are the space and tab through carriage return: tab, LF, VT, FF and CR.
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // " -12 " passes as -12; "", "-", "1e3" and "1 2" fail, since only digits may remain after the
    // sign.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A magnitude of 2147483648 is let through so that -2147483648 fits the 32-bit range. The
    // positive value is refused after the sign is applied; from_chars fails on anything beyond
    // long long.
    if (ec != std::errc() || end != s.data() + s.size() || v > 2147483648LL)
        return std::nullopt;
    v = negative ? -v : v;
    if (v > 2147483647LL)
        return std::nullopt;
    return v;
}

// A stored value as the load puts it into the working table, then into the grid.
std::string asLoaded(const settings::ToggleColumn* entry, const std::optional<std::string>& stored)
{
    const std::string text = stored.value_or(std::string());
    if (entry && entry->boolean())
        return serverInteger(text) == -1 ? "True" : "False";
    if (entry && entry->kind == settings::Kind::Integer) {
        // Empty text stays empty; a number is normalised ("+007" becomes "7"); text that is not a
        // server integer is kept as stored.
        if (text.empty())
            return text;
        const auto n = serverInteger(text);
        return n ? std::to_string(*n) : text;
    }
    return text;
}

// Comments must stay on their line whatever a description or id holds.
std::string commentText(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return out;
}

std::string companyTitle(const CompanyPreview& c)
{
    std::string t = std::to_string(c.entity);
    if (c.description)
        t += " " + commentText(*c.description);
    return t;
}

}  // namespace

std::string loadedValue(std::string_view toggleName, const std::optional<std::string>& stored)
{
    return asLoaded(settings::matchToggle(toggleName), stored);
}

std::string currentTogglesQuery(const std::vector<std::int32_t>& entities)
{
    std::string list;
    for (std::int32_t e : entities) {
        if (!list.empty())
            list += ", ";
        list += std::to_string(e);
    }
    // With no entities the condition is "false", which returns no rows. The "order by entity,
    // toggleid" is the order that previewWriteBack relies on when ids differ only in case.
    return "select entity, toggleid, togglevalue from lysglb.toggles where "
         + (list.empty() ? std::string("false") : "entity in (" + list + ")") + " and toggleid ilike "
         + std::string(settings::kSmtpPattern) + " order by entity, toggleid";
}

std::vector<StoredToggle> readStoredToggles(const db::Dataset& d)
{
    const int entity = d.fieldIndex("entity"), id = d.fieldIndex("toggleid"), value = d.fieldIndex("togglevalue");
    std::vector<StoredToggle> out;
    out.reserve(std::size_t(d.recordCount()));
    for (int r = 0, n = d.recordCount(); r < n; ++r) {
        const auto v = d.value(r, value);
        // std::stol throws std::invalid_argument when the entity text does not start with a
        // number.
        out.push_back({static_cast<std::int32_t>(std::stol(d.text(r, entity))), d.text(r, id),
                       v ? std::optional<std::string>(*v) : std::nullopt});
    }
    return out;
}

WriteBackPreview previewWriteBack(const std::vector<PlannedCompany>& planned,
                                  const std::vector<StoredToggle>& stored)
{
    struct Row {
        std::string upperId;
        const StoredToggle* toggle;
    };
    // Stored rows are grouped by entity with their ids uppercased once; the pointers point into
    // `stored` and are used only inside this call.
    std::unordered_map<std::int32_t, std::vector<Row>> byEntity;
    for (const auto& t : stored)
        byEntity[t.entity].push_back({asciiUpper(t.toggleId), &t});

    WriteBackPreview out;
    out.ticked = static_cast<int>(planned.size());
    out.companies.reserve(planned.size());
    // A company with no stored rows borrows this empty list, so `rows` can always be a reference.
    static const std::vector<Row> none;
    for (const auto& p : planned) {
        CompanyPreview c;
        c.entity = p.entity;
        c.description = p.description;
        const auto found = byEntity.find(p.entity);
        const auto& rows = found == byEntity.end() ? none : found->second;
        for (const auto& [name, value] : p.settings) {
            const std::string upper = asciiUpper(name);
            const StoredToggle* winner = nullptr;
            // Every row with a matching id is checked and the last one is kept: of the same toggle
            // in two letter cases, the one later in `stored` wins.
            for (const auto& r : rows)
                if (r.upperId == upper)
                    winner = r.toggle;  // the later row wins, as in the load
            const auto* entry = settings::matchToggle(name);
            const bool password = settings::isSecret(name);
            // Without a stored toggle, the setting counts both as missing and as a change from no
            // value (oldShown nullopt).
            if (!winner) {
                c.missing.push_back(name);
                c.changes.push_back({name, std::nullopt, value, password});
                continue;
            }
            StoredSetting s{name, winner->toggleId, winner->value, {}};
            // Every other id that matches in case only is recorded once, so undoScript can say
            // that the function writes them too.
            for (const auto& r : rows)
                if (r.upperId == upper && r.toggle->toggleId != winner->toggleId
                    && std::find(s.otherIds.begin(), s.otherIds.end(), r.toggle->toggleId) == s.otherIds.end())
                    s.otherIds.push_back(r.toggle->toggleId);
            // The comparison uses the loaded form: for a boolean toggle, a stored "-1" reads
            // "True", which equals a sent "True", so nothing is listed as a change.
            std::string old = asLoaded(entry, winner->value);
            if (old != value)
                c.changes.push_back({name, std::move(old), value, password});
            c.stored.push_back(std::move(s));
        }
        if (!c.changes.empty()) {
            ++out.changedCompanies;
            out.changedSettings += static_cast<int>(c.changes.size());
        }
        out.companies.push_back(std::move(c));
    }
    // Changed companies come first, then unchanged ones, each group by entity; the stable sort
    // keeps planned order among rows with the same entity.
    std::stable_sort(out.companies.begin(), out.companies.end(), [](const auto& a, const auto& b) {
        if (a.changes.empty() != b.changes.empty())
            return !a.changes.empty();
        return a.entity < b.entity;
    });
    return out;
}

std::string summaryLine(const WriteBackPreview& p)
{
    // For example, ticked 5, changedCompanies 2 and changedSettings 3 give "5 companies ticked: 2
    // change 3 settings, the others are unchanged".
    const int others = p.ticked - p.changedCompanies;
    std::string s = std::to_string(p.ticked) + (p.ticked == 1 ? " company" : " companies") + " ticked: ";
    if (p.changedCompanies == 0)
        return s + (p.ticked == 1 ? "it is unchanged" : "all are unchanged");
    s += std::to_string(p.changedCompanies) + (p.changedCompanies == 1 ? " changes " : " change ")
       + std::to_string(p.changedSettings) + (p.changedSettings == 1 ? " setting" : " settings");
    if (others == 1)
        s += ", the other is unchanged";
    else if (others > 1)
        s += ", the others are unchanged";
    return s;
}

namespace {

// The first line of a text of statements meant to be run: its values are
// the real ones, which the log and the window mask.
std::string realValuesNote(std::string_view values, bool secrets)
{
    return "-- " + std::string(values)
         + (secrets ? ", passwords included, in clear: keep this as you would the passwords.\n" : ".\n");
}

}  // namespace

std::vector<db::Statement> writeBackStatements(const PlannedCompany& company)
{
    std::vector<db::Statement> calls;
    calls.reserve(company.settings.size());
    for (const auto& [name, value] : company.settings) {
        db::Statement call{writeBackCall(company.entity, name, value), {}};
        // A masked shown form is made only for a secret with a non-empty value; an empty shown
        // form means the log shows the call as sent.
        if (settings::isSecret(name) && !value.empty())
            call.shown = writeBackCall(company.entity, name, settings::masked(value));
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<std::string> writeBackCalls(const PlannedCompany& company)
{
    std::vector<std::string> calls;
    calls.reserve(company.settings.size());
    // No masking is applied here: these calls go into the text the user keeps, which
    // realValuesNote marks as holding real values.
    for (const auto& [name, value] : company.settings)
        calls.push_back(writeBackCall(company.entity, name, value));
    return calls;
}

std::string callsText(const std::vector<std::string>& calls, bool secrets)
{
    std::string out = realValuesNote("Every value as Write sends it", secrets);
    for (const auto& call : calls) {
        out += call;
        out += '\n';
    }
    return out;
}

std::string callsText(const std::vector<PlannedCompany>& planned)
{
    bool secrets = false;
    std::vector<std::string> calls;
    for (const auto& c : planned) {
        for (const auto& [name, value] : c.settings)
            secrets = secrets || (settings::isSecret(name) && !value.empty());
        for (auto& call : writeBackCalls(c))
            calls.push_back(std::move(call));
    }
    return callsText(calls, secrets);
}

std::string undoScript(const WriteBackPreview& preview, std::string_view database, std::string_view timestamp)
{
    bool secrets = false;
    for (const auto& c : preview.companies)
        for (const auto& st : c.stored)
            secrets = secrets || (settings::isSecret(st.name) && st.value && !st.value->empty());
    std::string s = realValuesNote("Every value as it is stored now", secrets);
    s += "-- Undo of the SMTP write-back to database " + commentText(database) + ", toggles as read at "
       + commentText(timestamp) + ".\n";
    s += "-- Run it with psql on that database: it puts back the SMTP toggles of these "
       + std::to_string(preview.companies.size()) + (preview.companies.size() == 1 ? " company" : " companies")
       + ".\n";
    s += "-- lysglb.update_toggles cannot delete a toggle: one the write-back created stays.\n";
    for (const auto& c : preview.companies)
        s += "--   " + companyTitle(c) + "\n";
    // These are set before "begin", so the server reads backslashes in ordinary string literals as
    // themselves and the script's text as UTF-8.
    s += "set standard_conforming_strings = on;\n";
    s += "set client_encoding = 'UTF8';\n";
    s += "begin;\n";
    for (const auto& c : preview.companies) {
        s += "\n-- " + companyTitle(c) + "\n";
        for (const auto& st : c.stored) {
            // A stored NULL is put back as SQL NULL rather than as empty text.
            s += "select lysglb.update_toggles(" + std::to_string(c.entity) + ", " + settings::quoted(st.toggleId)
               + ", " + (st.value ? settings::quoted(*st.value) : std::string("NULL")) + ");\n";
            for (const auto& other : st.otherIds)
                s += "-- " + commentText(other) + " is the same toggle in other letter case: it gets this value too.\n";
            const auto* entry = settings::matchToggle(st.name);
            // This note appears only when the raw stored value is exactly "True" or "False"; any
            // other form of a boolean gets no note.
            if (entry && entry->boolean() && (st.value == "True" || st.value == "False"))
                s += "-- " + commentText(st.toggleId) + " held " + *st.value + ", which the function stores as "
                   + (*st.value == "True" ? "-1" : "0") + ".\n";
        }
        // Toggles the write-back creates are listed only as comments, since the script has no way
        // to remove them.
        for (const auto& name : c.missing)
            s += "-- " + commentText(name) + " did not exist: the write-back creates it and it stays.\n";
    }
    s += "commit;\n";
    return s;
}

std::string undoFileName(std::string_view database, std::string_view timestamp)
{
    auto safe = [](std::string_view in) {
        std::string out(in);
        for (char& c : out) {
            const auto u = static_cast<unsigned char>(c);
            if (c == ' ')
                c = '_';
            else if (u < 0x20 || u == 0x7f || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
                c = '-';
        }
        return out;
    };
    return "smtp-undo-" + safe(database) + "-" + safe(timestamp) + ".sql";
}

bool changesServerSettings(const editing::CompanyPreview& company)
{
    for (const auto& change : company.changes)
        if (const auto* f = settings::matchToggle(change.name); f && f->server)
            return true;
    return false;
}

}  // namespace editing
