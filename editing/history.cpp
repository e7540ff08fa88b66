/*
 * Turns a committed write-back or restore into a history record, and builds the restore of a past
 * record as a preview plus the calls that send it. writeBackRecord pairs the plan with its
 * preview's changes and stored values. restorePreview reads the store again through
 * previewWriteBack to find the settings changed since. restoreSummary, restoreCalls and
 * restoreRecord then all walk that preview. A restore's own record keeps raw values in after,
 * which restorePreview passes through loadedValue when that record is itself restored.
 */
#include "history.h"

#include "settings/working_table.h"

#include <algorithm>
#include <map>

namespace editing {

namespace {

// Linear search by exact name; null when no toggle holds the setting, which callers read as the
// setting not having existed.
const StoredSetting* storedNamed(const CompanyPreview& c, std::string_view name)
{
    for (const auto& st : c.stored)
        if (st.name == name)
            return &st;
    return nullptr;
}

// The call's literal for a raw value: quoted text, or the bare word NULL for nothing, so a NULL
// setting goes back as NULL and not as an empty string.
std::string literal(const std::optional<std::string>& raw)
{
    return raw ? settings::quoted(*raw) : std::string("NULL");
}

}  // namespace

bool HistoryRecord::concerns(std::int32_t entity) const
{
    return std::any_of(companies.begin(), companies.end(), [&](const auto& c) { return c.entity == entity; });
}

std::size_t HistoryRecord::changedSettings() const
{
    std::size_t n = 0;
    for (const auto& c : companies)
        n += c.settings.size();
    return n;
}

HistoryRecord writeBackRecord(const WriteBackPreview& preview, const std::vector<PlannedCompany>& planned,
                              std::size_t committed)
{
    // Preview companies indexed by entity; a planned company with no entry here is still recorded,
    // with no settings.
    std::map<std::int32_t, const CompanyPreview*> previewed;
    for (const auto& c : preview.companies)
        previewed[c.entity] = &c;
    HistoryRecord record;
    // Both bounds hold: with committed 5 and 3 planned, 3 companies are recorded.
    for (std::size_t i = 0; i < committed && i < planned.size(); ++i) {
        HistoryCompany company{planned[i].entity, planned[i].description, {}};
        if (const auto it = previewed.find(company.entity); it != previewed.end())
            for (const auto& change : it->second->changes) {
                HistorySetting s;
                s.name = change.name;
                s.secret = settings::isSecret(change.name);
                const StoredSetting* before = storedNamed(*it->second, change.name);
                s.existed = before != nullptr;
                s.toggleId = before ? before->toggleId : change.name;
                // A secret records only its name, id and whether it existed; before and after stay
                // empty, so the file never holds its value.
                if (!s.secret) {
                    s.before = before ? before->value : std::nullopt;
                    s.after = change.newValue;
                }
                company.settings.push_back(std::move(s));
            }
        record.companies.push_back(std::move(company));
    }
    return record;
}

WriteBackPreview restorePreview(const HistoryRecord& record, const std::vector<StoredToggle>& now)
{
    // What the store holds now, read as a write-back's preview reads it
    // against the values that write-back sent.
    std::vector<PlannedCompany> after;
    // Rebuilds what that write-back sent, leaving out secrets and settings it created, since
    // neither can go back.
    for (const auto& c : record.companies) {
        PlannedCompany p{c.entity, c.description, {}};
        for (const auto& s : c.settings)
            if (!s.secret && s.existed)  // a restore sent stored values
                p.settings.emplace_back(s.name,
                                        record.kind == "restore" ? loadedValue(s.name, s.after) : s.after.value_or(""));
        after.push_back(std::move(p));
    }
    // A change found here means the store no longer holds what was sent, that is, the setting was
    // changed since.
    const WriteBackPreview current = previewWriteBack(after, now);
    std::map<std::int32_t, const CompanyPreview*> byEntity;
    for (const auto& c : current.companies)
        byEntity[c.entity] = &c;

    WriteBackPreview out;
    for (const auto& c : record.companies) {
        // at() throws std::out_of_range if the fresh preview has no entry for a recorded entity.
        const CompanyPreview& stored = *byEntity.at(c.entity);
        CompanyPreview company;
        company.entity = c.entity;
        company.description = c.description;
        company.stored = stored.stored;
        for (const auto& s : c.settings) {
            if (s.secret) {
                company.notes.push_back(s.name + ": the history never kept it, so it cannot be put back");
                continue;
            }
            if (!s.existed) {
                company.notes.push_back(s.name
                                        + " did not exist before: lysglb.update_toggles cannot remove it, so it stays");
                continue;
            }
            const StoredSetting* st = storedNamed(stored, s.name);
            // Compared raw, NULL included: a stored NULL matches a before of nothing.
            if (st && st->value == s.before)
                continue;  // already as it was
            SettingChange change;
            change.name = s.name;
            // Shown values go through loadedValue, while raw keeps the exact bytes the restore
            // call sends.
            change.oldShown = st ? std::optional<std::string>(loadedValue(s.name, st->value)) : std::nullopt;
            change.newValue = loadedValue(s.name, s.before);
            change.toggleId = st ? st->toggleId : s.toggleId;
            change.raw = s.before;
            // Changed again since that write-back: put back only when the user says so.
            const bool changedSince = std::any_of(stored.changes.begin(), stored.changes.end(),
                                                  [&](const auto& ch) { return ch.name == s.name; });
            // Such changes stay listed but unticked, so restoreCalls leaves them out until the
            // user ticks them.
            if (changedSince) {
                change.optional = true;
                change.included = false;
                change.note = "changed since: now " + change.oldShown.value_or("(none)");
            }
            company.changes.push_back(std::move(change));
        }
        out.companies.push_back(std::move(company));
    }
    out.ticked = int(out.companies.size());
    for (const auto& c : out.companies)
        if (!c.changes.empty()) {
            ++out.changedCompanies;
            out.changedSettings += int(c.changes.size());
        }
    // Companies with changes move ahead of those with only notes or nothing, each group keeping
    // its order.
    std::stable_sort(out.companies.begin(), out.companies.end(), [](const auto& a, const auto& b) {
        return !a.changes.empty() && b.changes.empty();
    });
    return out;
}

std::string restoreSummary(const WriteBackPreview& restore, const HistoryRecord& restored)
{
    std::size_t back = 0, since = 0, companies = 0, notes = 0;
    for (const auto& c : restore.companies) {
        companies += c.changes.empty() ? 0 : 1;
        notes += c.notes.empty() ? 0 : 1;
        // Optional changes are the changed-since ones, counted apart whether ticked or not.
        for (const auto& ch : c.changes)
            (ch.optional ? since : back) += 1;
    }
    // The first 19 characters are the date and the time to the second; the fraction and offset are
    // dropped.
    std::string when = restored.when.substr(0, 19);
    std::replace(when.begin(), when.end(), 'T', ' ');
    std::string s = "Restore of the write-back of " + when + ": " + std::to_string(back)
                  + (back == 1 ? " setting goes back" : " settings go back") + " in " + std::to_string(companies)
                  + (companies == 1 ? " company" : " companies");
    if (since > 0)
        s += "; " + std::to_string(since)
           + (since == 1 ? " was changed again since and stays unless ticked"
                         : " were changed again since and stay unless ticked");
    if (notes > 0)
        s += "; " + std::to_string(notes) + (notes == 1 ? " company has" : " companies have")
           + " settings that cannot go back (see below)";
    return s;
}

std::vector<std::string> restoreCalls(const CompanyPreview& company)
{
    std::vector<std::string> calls;
    for (const auto& ch : company.changes)
        if (ch.included)
            calls.push_back("select lysglb.update_toggles(" + std::to_string(company.entity) + ", "
                            + settings::quoted(ch.toggleId) + ", " + literal(ch.raw) + ");");
    return calls;
}

std::string restoreCallsText(const WriteBackPreview& restore)
{
    std::vector<std::string> calls;
    for (const auto& c : restore.companies)
        for (auto& call : restoreCalls(c))
            calls.push_back(std::move(call));
    return callsText(calls, false);  // secrets are never put back
}

HistoryRecord restoreRecord(const WriteBackPreview& restore, std::size_t committed, const HistoryRecord& restored)
{
    HistoryRecord record;
    record.kind = "restore";
    record.restores = restored.when;
    std::size_t sent = 0;
    for (const auto& c : restore.companies) {
        // A company with no included change sends nothing and so does not count toward committed.
        if (restoreCalls(c).empty())
            continue;
        // With committed 2, the first two companies that sent calls are recorded; the third finds
        // sent equal to 2 and stops the loop.
        if (sent++ == committed)
            break;
        HistoryCompany company{c.entity, c.description, {}};
        for (const auto& ch : c.changes) {
            if (!ch.included)
                continue;
            HistorySetting s;
            s.name = ch.name;
            s.toggleId = ch.toggleId;
            // The preview's stored values are what the store held just before this restore, so
            // they become before, and the raw value sent becomes after.
            const StoredSetting* before = storedNamed(c, ch.name);
            s.existed = before != nullptr;
            s.before = before ? before->value : std::nullopt;
            s.after = ch.raw;
            company.settings.push_back(std::move(s));
        }
        record.companies.push_back(std::move(company));
    }
    return record;
}

}  // namespace editing
