/*
 * Builds the update statements that write an entity's settings. Editor texts are quoted into
 * ApplyValues literals and placed into a column template in the order its parenthesised list names
 * them, with the entity number filled in. shownValues masks the secrets, so a statement's shown
 * form is built the same way. The defaults statement writes only the ticked boxes' columns.
 */
#include "apply_statements.h"

#include "settings/working_table.h"

#include <charconv>

namespace editing {

using settings::quoted;

namespace {

// Fills each "%s" of the template in turn, then the one "%d".
std::string compose(std::string_view tmpl, const std::vector<std::string>& values, std::int32_t entity)
{
    // values.at throws std::out_of_range when the template has more %s than values; a '%' before
    // any other character is copied as it is.
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == 's') {
            out += values.at(next++);
            ++i;
        } else if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == 'd') {
            out += std::to_string(entity);
            ++i;
        } else {
            out += tmpl[i];
        }
    }
    return out;
}

// The literals in the order the template names its columns, "set (a, b) = (%s, %s)".
std::vector<std::string> inColumnOrder(std::string_view tmpl, const ApplyValues& v)
{
    // Each name goes through matchToggle and is dereferenced, so every column a template names
    // must be a known toggle column.
    std::vector<std::string> values;
    for (const std::string_view name : templateColumns(tmpl))
        values.push_back(v.literal[std::size_t(settings::matchToggle(name)->setting)]);
    return values;
}

bool blankOnly(std::string_view s)
{
    for (unsigned char c : s)
        if (c > ' ')
            return false;
    return true;
}

}  // namespace

// Only the text between the first '(' and the first ')' counts: 'set (a, b) = (%s, %s)' gives a
// and b, trimmed of blanks and controls.
std::vector<std::string_view> templateColumns(std::string_view tmpl)
{
    std::vector<std::string_view> names;
    const auto open = tmpl.find('(') + 1;
    std::string_view columns = tmpl.substr(open, tmpl.find(')') - open);
    while (!columns.empty()) {
        const auto comma = columns.find(',');
        std::string_view name = columns.substr(0, comma);
        while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ')
            name.remove_prefix(1);
        while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ')
            name.remove_suffix(1);
        names.push_back(name);
        columns = comma == std::string_view::npos ? std::string_view() : columns.substr(comma + 1);
    }
    return names;
}

// A check box starts as "f", a typed field as empty, and any other editor at "-1", which index()
// reads as no choice.
EditorValues::EditorValues()
{
    for (const auto& f : settings::ToggleColumnMap)
        value[std::size_t(f.setting)] = f.editor == settings::Editor::Check ? "f" : f.typed() ? "" : "-1";
}

// A text that is not entirely one decimal number gives -1, as "-1" itself does.
int EditorValues::index(Setting s) const
{
    const std::string& v = value[std::size_t(s)];
    int i = -1;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), i);
    return ec == std::errc() && end == v.data() + v.size() ? i : -1;
}

ApplyValues editorLiterals(const EditorValues& v)
{
    ApplyValues a;
    for (std::size_t s = 0; s < a.literal.size(); ++s)
        a.literal[s] = quoted(v.value[s]);
    a.yn = v.yn;
    return a;
}

// A secret whose literal is NULL or '' is kept, so the shown form still tells an unset secret from
// a set one.
ApplyValues shownValues(ApplyValues v)
{
    for (const auto& f : settings::ToggleColumnMap) {
        std::string& literal = v.literal[std::size_t(f.setting)];
        if (f.secret && literal != "NULL" && literal != "''")
            literal = quoted(settings::kMask);
    }
    return v;
}

// A list editor whose index is below 0, such as the default "-1", is left out of the stored
// values.
settings::Values asStored(const EditorValues& v)
{
    settings::Values out;
    for (const auto& f : settings::ToggleColumnMap)
        if (f.typed() || f.editor == settings::Editor::Check || v.index(f.setting) >= 0)
            out[std::size_t(f.setting)] = v[f.setting];
    return out;
}

std::string applyAllStatement(const ApplyValues& v, std::int32_t entity)
{
    return compose(kApplyAllTemplate, inColumnOrder(kApplyAllTemplate, v), entity);
}

std::string applyServerStatement(const ApplyValues& v, std::int32_t entity)
{
    return compose(kApplyServerTemplate, inColumnOrder(kApplyServerTemplate, v), entity);
}

std::optional<std::string> applyDefaultsStatement(const ApplyValues& v, std::int32_t entity,
                                                  int serverVersion)
{
    // The boxes' append order, which is not the order of their names.
    std::array<const settings::ToggleColumn*, settings::kYnBoxCount> boxes{};
    for (const auto& f : settings::ToggleColumnMap)
        if (f.defaultsOrder >= 0)
            boxes[std::size_t(f.defaultsOrder)] = &f;
    std::string columns, values;
    int ticked = 0;
    for (const auto* f : boxes) {
        // ynBox counts from 1, and yn from 0.
        if (!v.yn[std::size_t(f->ynBox - 1)])
            continue;
        ++ticked;
        columns += f->column;
        columns += ',';
        values += v.literal[std::size_t(f->setting)];
        values += ',';
    }
    if (ticked == 0)
        return std::nullopt;
    // One trailing comma goes: 'a,b,' becomes 'a,b'.
    if (!blankOnly(columns))
        columns = StripTrailing(columns, ",");
    if (!blankOnly(values))
        values = StripTrailing(values, ",");
    // With one ticked column, where needsRowSource holds, '( x )' would be a plain parenthesised
    // value rather than a row, so the value is wrapped in ROW( ).
    if (ticked == 1 && settings::needsRowSource(serverVersion))
        return compose("update smtp_stuff set ( %s ) = ROW( %s )   \r\n where _entity = %d", {columns, values},
                       entity);
    return compose("update smtp_stuff set ( %s ) = ( %s )   \r\n where _entity = %d", {columns, values}, entity);
}

// Trims bytes up to space at both ends, then removes one separator from the end, without trimming
// again: 'a, ,' gives 'a, '.
std::string StripTrailing(std::string_view text, std::string_view separator)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    if (!separator.empty() && text.size() >= separator.size()
        && text.substr(text.size() - separator.size()) == separator)
        text.remove_suffix(separator.size());
    return std::string(text);
}

std::string writeBackCall(std::int32_t entity, std::string_view toggleName, std::string_view value)
{
    return "select lysglb.update_toggles(" + std::to_string(entity) + ", " + quoted(toggleName) + ", "
         + quoted(value) + ");";
}

// An absent value writes NULL, and a present one, even empty, is quoted, so an empty text and NULL
// stay apart.
std::string gridEditStatement(std::string_view column, const std::optional<std::string>& value,
                              std::int32_t entity)
{
    return "update smtp_stuff set " + std::string(column) + " = " + (value ? quoted(*value) : "NULL")
         + " where _entity = " + std::to_string(entity);
}

}  // namespace editing
