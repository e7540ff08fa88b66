#pragma once
#include "editing/apply_statements.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace db {
class Dataset;
}

namespace editing {

// A row's settings as the working table holds them: booleans "t"/"f", NULL as nothing.
using StoredSettings = settings::Values;

// The settings of `row` of a dataset over smtp_stuff.
StoredSettings storedSettings(const db::Dataset& dataset, int row);
// The settings of the row of `entity`, looked for from the cursor on.
StoredSettings storedSettingsOf(const db::Dataset& dataset, std::int32_t entity);

// A text typed into an editor as the company `dest` takes it: in Windows-1252
// where the company already holds such text (a database that stores bytes as
// they came), else UTF-8; the body's line breaks as CR LF where its stored
// body has them, else LF. A character Windows-1252 lacks throws DbError.
std::string textForStore(Setting setting, const std::string& typed, const StoredSettings& dest);
// A grid cell's new text for `row`, by the same rule.
std::string cellForStore(const db::Dataset& dataset, int row, int field, const std::string& typed);

// What the editors show for a stored row; `error` is the conversion error of
// an SSL type that is text but no number (the editors are filled all the same).
struct EditorFill {
    EditorValues values;
    std::string error;
};
EditorFill editorFill(const StoredSettings& stored);

// The company the window is on: the grid's focused row, the label and the
// target of "Apply Settings to Current Record". It remembers what the editors
// were filled from and what they showed then, so an apply writes back
// untouched settings byte for byte: an editor cannot hold CR LF, a NULL, an
// SSL type of 7 or a text past its length, and must not change them unasked.
class FocusedCompany {
public:
    bool has() const { return entity_.has_value(); }
    std::optional<std::int32_t> entity() const { return entity_; }
    const StoredSettings& stored() const { return stored_; }

    // The editors were filled from this company's stored settings and now show `shown`.
    void filled(std::int32_t entity, StoredSettings stored, EditorValues shown);
    // One stored setting changed elsewhere (a grid edit).
    void storedChanged(Setting setting, std::optional<std::string> value);
    // The editors' contents after such a change: its editor shows the stored
    // value, unless the user changed what it was filled with.
    EditorValues follow(Setting setting, const EditorValues& now);
    void clear();

    // The literal each setting's place in an apply statement takes: the stored
    // value where the editor still shows what it was filled with, else the editor's.
    ApplyValues applyValues(const EditorValues& now) const;
    // The same for an apply to another company, whose settings are `dest`. A
    // setting this company lacks but the editor shows (an empty text, an
    // unticked box) is written as shown, so the other company takes what the
    // user saw; a list with no selection stays NULL there too.
    ApplyValues applyValues(const EditorValues& now, const StoredSettings& dest) const;
    // "Selected Entity : 12", or nothing without a company.
    std::string label() const;

private:
    ApplyValues literals(const EditorValues& now, const StoredSettings& dest, bool other) const;

    std::optional<std::int32_t> entity_;
    StoredSettings stored_;
    EditorValues shown_;
};

// Whether the editor of `setting` holds the same in `a` and `b`.
bool sameEditor(Setting setting, const EditorValues& a, const EditorValues& b);

}  // namespace editing
