/*
 * Reads a company's settings out of a dataset over the working table, turns them into what the
 * detail editors show, and turns the editors' contents back into apply literals. FocusedCompany
 * keeps the entity, the stored settings the editors were filled from, and what they showed then.
 * literals compares the editors against that snapshot, so an unchanged setting goes back as its
 * stored literal rather than as re-typed text. Typed text is first converted by textForStore,
 * which throws DbError when Windows-1252 lacks a character. Until filled is called, or after
 * clear, every setting is written from the editors.
 */
#include "focused_company.h"

#include "db/dataset.h"
#include "db/errors.h"
#include "db/text_encoding.h"
#include "db/text_number.h"
#include "settings/working_table.h"

#include <algorithm>

namespace editing {

namespace {

// A list's index for a stored number: 0 to 3 select an item, anything else none.
int listIndex(std::optional<std::int32_t> n)
{
    // A stored 2 gives index 2; 7, a negative number or a text that parsed to nothing gives -1, so
    // the list shows no selection.
    return n && *n >= 0 && *n <= 3 ? *n : -1;
}

std::string literal(const std::optional<std::string>& stored)
{
    return stored ? settings::quoted(*stored) : std::string("NULL");
}

}  // namespace

StoredSettings storedSettings(const db::Dataset& dataset, int row)
{
    StoredSettings out;
    for (const auto& f : settings::ToggleColumnMap)
        if (const auto v = dataset.value(row, dataset.fieldIndex(f.column)))
            out[f.setting] = std::string(*v);
    return out;
}

StoredSettings storedSettingsOf(const db::Dataset& dataset, std::int32_t entity)
{
    const int field = dataset.fieldIndex(settings::kEntityColumn);
    const int rows = dataset.recordCount();
    for (int k = 0; k < rows; ++k) {
        // Starts at the cursor row and wraps around: with 10 rows and the cursor on 7 the rows are
        // tried as 7, 8, 9, 0 … 6, and a cursor of -1 starts at 0. With no rows the loop never
        // runs, so there is no modulo by zero.
        const int r = (std::max(dataset.recNo(), 0) + k) % rows;
        if (const auto v = dataset.value(r, field); v && db::parseInt32(*v) == entity)
            return storedSettings(dataset, r);
    }
    return {};
}

namespace {

bool holdsWindows1252(const StoredSettings& st)
{
    for (const auto& v : st)
        if (v && !db::isUtf8(*v))
            return true;
    return false;
}

std::string inWindows1252(const std::string& text, std::string_view column)
{
    if (auto legacy = db::toWindows1252(text))
        return std::move(*legacy);
    // Not even one character of a secret is shown.
    const std::string what =
        settings::isSecret(column) ? "A character" : "\"" + db::firstNotInWindows1252(text) + "\"";
    throw db::DbError(what + " cannot be written to " + std::string(column)
                      + ": this company's settings are in Windows-1252, which has no such character. "
                        "Nothing was written");
}

}  // namespace

std::string textForStore(Setting s, const std::string& typed, const StoredSettings& dest)
{
    std::string out = typed;
    // Only the body follows the destination's line breaks: when its stored body holds CR LF, every
    // typed LF gets a CR before it, so "a\nb" is written as "a\r\nb".
    if (s == settings::Body && dest[settings::Body] && dest[settings::Body]->find("\r\n") != std::string::npos) {
        out.clear();
        for (const char c : typed) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
    }
    // The encoding check looks at every stored setting of dest, not only this one, and runs after
    // the line-break rewrite.
    if (!holdsWindows1252(dest))
        return out;
    return inWindows1252(out, settings::field(s).column);
}

std::string cellForStore(const db::Dataset& dataset, int row, int field, const std::string& typed)
{
    const auto description = dataset.value(row, dataset.fieldIndex(settings::kDescriptionColumn));
    const StoredSettings st = storedSettings(dataset, row);
    // A grid cell also looks at the row's description column, which storedSettings does not read:
    // a description in Windows-1252 bytes makes the row count as Windows-1252 too.
    if (!holdsWindows1252(st) && (!description || db::isUtf8(*description)))
        return typed;
    return inWindows1252(typed, dataset.fieldName(field));
}

EditorFill editorFill(const StoredSettings& st)
{
    EditorFill f;
    for (const auto& field : settings::ToggleColumnMap) {
        const auto& stored = st[field.setting];
        switch (field.editor) {
        case settings::Editor::Line:
        case settings::Editor::Memo:
            // Bytes that are no UTF-8 are shown as Windows-1252; untouched, they go back as they were.
            f.values[field.setting] = stored ? db::displayText(*stored) : std::string();
            break;
        case settings::Editor::Check:
            f.values.setChecked(field.setting, stored == "t");
            break;
        case settings::Editor::SslList:
            // A missing SSL type is ordinary data: no item is selected.
            if (stored && !stored->empty()) {
                const auto n = db::parseInt32(*stored);
                f.values.setIndex(field.setting, listIndex(n));
                // A text that parses to no number still fills the editors, with no item selected,
                // and leaves a message for the caller to show.
                if (!n)
                    f.error = "'" + *stored + "' is not a valid integer value";
            }
            break;
        case settings::Editor::TlsList:
            // Unlike the SSL list, a present but empty or non-numeric TLS type gets index -1 and
            // reports no error.
            if (stored)
                f.values.setIndex(field.setting, listIndex(db::parseInt32(*stored)));
            break;
        }
    }
    return f;
}

bool sameEditor(Setting s, const EditorValues& a, const EditorValues& b)
{
    return a[s] == b[s];
}

void FocusedCompany::filled(std::int32_t entity, StoredSettings stored, EditorValues shown)
{
    entity_ = entity;
    stored_ = std::move(stored);
    shown_ = std::move(shown);
}

void FocusedCompany::storedChanged(Setting s, std::optional<std::string> value)
{
    stored_[s] = std::move(value);
}

EditorValues FocusedCompany::follow(Setting s, const EditorValues& now)
{
    EditorValues out = now;
    // Only an editor still showing what it was filled with takes the new stored value. An editor
    // the user changed keeps its text, and shown_ keeps its old value, so later compares still
    // find it changed.
    if (sameEditor(s, now, shown_)) {
        // The other editors keep what the user typed.
        shown_[s] = editorFill(stored_).values[s];
        out[s] = shown_[s];
    }
    return out;
}

void FocusedCompany::clear()
{
    entity_.reset();
    stored_ = {};
    shown_ = {};
}

ApplyValues FocusedCompany::applyValues(const EditorValues& now) const
{
    return literals(now, stored_, false);
}

ApplyValues FocusedCompany::applyValues(const EditorValues& now, const StoredSettings& dest) const
{
    return literals(now, dest, entity_.has_value());
}

ApplyValues FocusedCompany::literals(const EditorValues& now, const StoredSettings& dest, bool other) const
{
    EditorValues typed = now;
    std::array<bool, settings::kSettingCount> untouched{};
    for (const auto& f : settings::ToggleColumnMap) {
        const Setting s = f.setting;
        untouched[s] = entity_ && sameEditor(s, now, shown_);
        // Only what is written as typed is converted; a stored value goes back as it was.
        if (f.typed() && !(untouched[s] && (stored_[s] || !other)))
            typed[s] = textForStore(s, typed[s], dest);
    }
    ApplyValues a = editorLiterals(typed);
    for (const auto& f : settings::ToggleColumnMap) {
        const Setting s = f.setting;
        if (!untouched[s])
            continue;
        if (stored_[s] || !other)
            a.literal[s] = literal(stored_[s]);
        else if (!f.typed() && f.editor != settings::Editor::Check && now.index(s) < 0)
            a.literal[s] = "NULL";  // a list with no selection
    }
    return a;
}

std::string FocusedCompany::label() const
{
    return entity_ ? "Selected Entity : " + std::to_string(*entity_) : std::string();
}

}  // namespace editing
