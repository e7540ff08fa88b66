#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/working_table.h"

namespace editing {

using settings::Setting;

// What the detail editors hold at the moment of an apply, one text per
// setting: a line or the memo as typed, a box "t" or "f", a list its selected
// index ("-1" for none); and the "Y/N" boxes cxCheckBox1, cxCheckBox2, ...
struct EditorValues {
    EditorValues();
    std::array<std::string, settings::kSettingCount> value;
    std::array<bool, settings::kYnBoxCount> yn{};

    std::string& operator[](Setting s) { return value[std::size_t(s)]; }
    const std::string& operator[](Setting s) const { return value[std::size_t(s)]; }
    bool checked(Setting s) const { return value[std::size_t(s)] == "t"; }
    int index(Setting s) const;
    void setChecked(Setting s, bool on) { value[std::size_t(s)] = std::string(1, on ? 't' : 'f'); }
    void setIndex(Setting s, int i) { value[std::size_t(s)] = std::to_string(i); }
    bool operator==(const EditorValues&) const = default;
};

// The SQL literal for each of the 14 settings, in the working table's column
// order ('text', 't', '2' or NULL), and the "Y/N" boxes.
struct ApplyValues {
    std::array<std::string, settings::kSettingCount> literal;
    std::array<bool, settings::kYnBoxCount> yn{};
};

// Every setting as its editor gives it: texts as typed, 't'/'f', the list's index.
ApplyValues editorLiterals(const EditorValues& v);
// The editors' settings as the working table would hold them: a list without
// a selection as nothing.
settings::Values asStored(const EditorValues& v);

// The values as shown: a secret's literal masked ('' and NULL as they are).
ApplyValues shownValues(ApplyValues v);

// The templates of ApplyAllSettings and ApplyServerSettings, as the tool has
// always sent them; each value goes where the template names its column.
inline constexpr std::string_view kApplyAllTemplate =
    "update smtp_stuff set (SMTP_Host, SMTP_From, SMTP_Subject, SMTP_Port, SMTP_Username, \r\n"
    " SMTP_Password, SMTP_smtpAuth, SMTP_body, SMTP_UseSSL, SMTP_SSLType, SMTP_BCC, SMTP_ReplyTo, "
    "SMTP_ReplyToUSer, SMTP_TLSType) = \r\n"
    "(%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s ,%s )\r\n where _entity = %d";
inline constexpr std::string_view kApplyServerTemplate =
    "update smtp_stuff set (SMTP_Host, SMTP_Port, SMTP_Username, \r\n"
    " SMTP_Password, SMTP_smtpAuth, SMTP_UseSSL, SMTP_SSLType , SMTP_TLSType ) = \r\n"
    "(%s, %s, %s, %s, %s, %s, %s, %s)\r\n where _entity = %d";
// The columns a template names, in its order.
std::vector<std::string_view> templateColumns(std::string_view tmpl);

std::string applyAllStatement(const ApplyValues& v, std::int32_t entity);
std::string applyServerStatement(const ApplyValues& v, std::int32_t entity);
// Nothing when no "Y/N" box is ticked: there is nothing to apply.
std::optional<std::string> applyDefaultsStatement(const ApplyValues& v, std::int32_t entity,
                                                  int serverVersion);

inline constexpr std::string_view kNoDefaultChosen =
    "Tick at least one Y/N box to choose the default values to apply.";

// Trims blanks and control characters, then drops one trailing separator.
std::string StripTrailing(std::string_view text, std::string_view separator);

std::string writeBackCall(std::int32_t entity, std::string_view toggleName, std::string_view value);

inline constexpr std::string_view kCheckAll = "update smtp_stuff set _update = $$t$$;";
inline constexpr std::string_view kUnCheckAll = "update smtp_stuff set _update = $$f$$";

// A grid cell's edit, for exactly that entity's row; nullopt value is NULL.
std::string gridEditStatement(std::string_view column, const std::optional<std::string>& value,
                              std::int32_t entity);

}  // namespace editing
