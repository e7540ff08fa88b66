#pragma once
// The one table of the SMTP settings: each toggle of the store, its column in
// the working table, its editor and how it is read. Everything that handles
// settings (the load, the grid, the editors, the applies, the write-back and
// its preview, the mail check) goes by this table; adding a setting is one row
// here plus its editor in the window.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace settings {

// The working table's own columns, before the settings': the company's number
// (every statement addresses a row by it), its name, and its tick.
inline constexpr std::string_view kEntityColumn = "_entity";
inline constexpr std::string_view kDescriptionColumn = "_mpynaam";
inline constexpr std::string_view kTickColumn = "_update";

// The settings, in the working table's column order.
enum Setting : int {
    Host, From, Subject, Port, Username, Password, SmtpAuth, Body, UseSsl, SslType, TlsType, Bcc, ReplyTo,
    ReplyToUser, kSettingCount
};

// How the working table stores a setting.
enum class Kind { Text, Boolean, Integer };
// The detail editor that shows it, and so the grid's cell editor.
enum class Editor { Line, Memo, Check, SslList, TlsList };

// The items of the two lists among the editors, for the stored values 0 to 3,
// as the lists spell them ("Implicit " and "Require " end with a blank).
inline constexpr std::array<std::string_view, 4> kSslTypeItems{"sslvSSLv2", "sslvSSLv23", "sslvSSLv3", "sslvTLSv1"};
inline constexpr std::array<std::string_view, 4> kTlsTypeItems{"None", "Implicit ", "Require ", "Explicit"};

struct ToggleColumn {
    Setting setting{};
    std::string_view key{};          // toggle id, and the column name the load writes
    std::string_view column{};       // the column as the table declares it
    std::string_view declaration{};  // its line of the working table's create statement
    Kind kind = Kind::Text;
    std::string_view editorName{};   // the detail editor's object name
    Editor editor = Editor::Line;
    std::string_view caption{};      // the editor's label; empty for none
    std::span<const std::string_view> items{};  // a list editor's items, for the values 0, 1, ...
    std::string_view gridColumn{};   // the grid column's object name
    int gridWidth = 0;             // its start width; 0 is the grid's default
    bool gridEditable = false;     // a cell of the grid that takes edits
    bool secret = false;           // shown masked unless asked for
    bool server = false;           // a server setting: ApplyServerSettings writes it, the mail check tries it
    int ynBox = 0;                 // the "Y/N" box (cxCheckBoxN) that picks it for Default Values; 0: none
    int defaultsOrder = -1;        // its place in the Default Values apply; -1: not there

    bool boolean() const { return kind == Kind::Boolean; }
    // Typed as text into a line or memo, as opposed to a box or a list.
    bool typed() const { return editor == Editor::Line || editor == Editor::Memo; }
};

// The table, or a copy of it with a row more (tests add a setting so).
using Table = std::span<const ToggleColumn>;

// The 14 SMTP toggles in the order the load tests them.
inline constexpr std::array<ToggleColumn, kSettingCount> ToggleColumnMap{{
    {.setting = Host, .key = "SMTP_HOST", .column = "SMTP_Host", .declaration = "SMTP_Host varchar",
     .editorName = "LabeledEdit1", .caption = "SMTP Server", .gridColumn = "v_querysmtp_host", .gridWidth = 70,
     .server = true},
    {.setting = From, .key = "SMTP_FROM", .column = "SMTP_From", .declaration = "SMTP_From varchar",
     .editorName = "LabeledEdit2", .caption = "From Address", .gridColumn = "v_querysmtp_from", .gridWidth = 70,
     .ynBox = 1, .defaultsOrder = 0},
    {.setting = Subject, .key = "SMTP_SUBJECT", .column = "SMTP_Subject", .declaration = "SMTP_Subject  varchar",
     .editorName = "LabeledEdit3", .caption = "Default Subject", .gridColumn = "v_querysmtp_subject",
     .gridWidth = 84, .ynBox = 4, .defaultsOrder = 4},
    {.setting = Port, .key = "SMTP_PORT", .column = "SMTP_Port", .declaration = "SMTP_Port VARCHAR",
     .editorName = "LabeledEdit4", .caption = "Port", .gridColumn = "v_querysmtp_port", .gridWidth = 68,
     .server = true},
    {.setting = Username, .key = "SMTP_USERNAME", .column = "SMTP_Username", .declaration = "SMTP_Username varchar",
     .editorName = "LabeledEdit5", .caption = "User name", .gridColumn = "v_querysmtp_username", .gridWidth = 96,
     .server = true},
    {.setting = Password, .key = "SMTP_PASSWORD", .column = "SMTP_Password", .declaration = "SMTP_Password varchar",
     .editorName = "LabeledEdit6", .caption = "Password", .gridColumn = "v_querysmtp_password", .gridWidth = 95,
     .secret = true, .server = true},
    {.setting = SmtpAuth, .key = "SMTP_SMTPAUTH", .column = "SMTP_smtpAuth", .declaration = "SMTP_smtpAuth BOOLEAN",
     .kind = Kind::Boolean, .editorName = "authCheck", .editor = Editor::Check, .caption = "Use Authentication",
     .gridColumn = "v_querysmtp_smtpauth", .gridWidth = 93, .server = true},
    {.setting = Body, .key = "SMTP_BODY", .column = "SMTP_body", .declaration = "SMTP_body varchar",
     .editorName = "memBody", .editor = Editor::Memo, .gridColumn = "v_querysmtp_body", .gridWidth = 73,
     .ynBox = 6, .defaultsOrder = 5},
    {.setting = UseSsl, .key = "SMTP_USESSL", .column = "SMTP_UseSSL", .declaration = "SMTP_UseSSL BOOLEAN",
     .kind = Kind::Boolean, .editorName = "SSLCheck", .editor = Editor::Check, .caption = "Use SSL",
     .gridColumn = "v_querysmtp_usessl", .gridWidth = 79, .server = true},
    {.setting = SslType, .key = "SMTP_SSLTYPE", .column = "SMTP_SSLType", .declaration = "SMTP_SSLType varchar",
     .editorName = "SSLCombo", .editor = Editor::SslList, .items = kSslTypeItems,
     .gridColumn = "v_querysmtp_ssltype", .gridWidth = 82, .server = true},
    {.setting = TlsType, .key = "SMTP_TLSType", .column = "SMTP_TLSType", .declaration = "SMTP_TLSType INTEGER",
     .kind = Kind::Integer, .editorName = "TLSCombo", .editor = Editor::TlsList, .caption = "TLS",
     .items = kTlsTypeItems, .gridColumn = "v_querysmtp_tls_tp", .gridEditable = true, .server = true},
    {.setting = Bcc, .key = "SMTP_BCC", .column = "SMTP_BCC", .declaration = "SMTP_BCC varchar",
     .editorName = "edtBCC", .caption = "Default BCC Address", .gridColumn = "v_querysmtp_bcc", .gridWidth = 68,
     .ynBox = 3, .defaultsOrder = 2},
    {.setting = ReplyTo, .key = "SMTP_REPLYTO", .column = "SMTP_ReplyTo", .declaration = "SMTP_ReplyTo varchar",
     .editorName = "edtReplyTo", .caption = "Default Reply-To Address", .gridColumn = "v_querysmtp_replyto",
     .gridWidth = 81, .ynBox = 2, .defaultsOrder = 1},
    {.setting = ReplyToUser, .key = "SMTP_REPLYTOUSER", .column = "SMTP_ReplyToUSer",
     .declaration = "SMTP_ReplyToUSer BOOLEAN", .kind = Kind::Boolean, .editorName = "ReplytoUserCheck",
     .editor = Editor::Check, .caption = "Reply to User Email", .gridColumn = "v_querysmtp_replytouser",
     .gridWidth = 101, .ynBox = 5, .defaultsOrder = 3},
}};

// How many "Y/N" boxes Default Values has: one per setting it can apply.
inline constexpr std::size_t kYnBoxCount = [] {
    std::size_t n = 0;
    for (const auto& f : ToggleColumnMap)
        n += f.ynBox > 0 ? 1 : 0;
    return n;
}();
static_assert([] {
    // Each row sits in its own place, and the boxes and the Default Values
    // order number 1..n and 0..n-1 without a gap.
    std::array<int, kSettingCount> boxes{}, orders{};
    for (std::size_t i = 0; i < ToggleColumnMap.size(); ++i) {
        const auto& f = ToggleColumnMap[i];
        if (std::size_t(f.setting) != i || (f.ynBox > 0) != (f.defaultsOrder >= 0))
            return false;
        if (f.ynBox > 0 && (std::size_t(f.ynBox) > kYnBoxCount || std::size_t(f.defaultsOrder) >= kYnBoxCount
                            || boxes[std::size_t(f.ynBox - 1)]++ || orders[std::size_t(f.defaultsOrder)]++))
            return false;
    }
    return true;
}());

inline constexpr const ToggleColumn& field(Setting s) { return ToggleColumnMap[std::size_t(s)]; }

// A company's settings as the working table holds them: texts as stored, a
// boolean "t" or "f", the TLS type as its number; NULL (no such toggle) as nothing.
using Values = std::array<std::optional<std::string>, kSettingCount>;

// One row of smtp_stuff, every column nullable, in table order.
struct SmtpStuffRow {
    std::optional<std::int32_t> entity;
    std::optional<std::string> mpynaam;
    std::optional<bool> update;
    Values settings;
};

// Whether two names are equal, ignoring the case of a to z only (as the
// database folds unquoted names).
bool sameName(std::string_view a, std::string_view b);
// The entry whose key equals the toggle id, ignoring the case of a to z only.
const ToggleColumn* matchToggle(std::string_view toggleId, Table table = ToggleColumnMap);
// Whether the toggle (or column) of that name holds a secret.
bool isSecret(std::string_view toggleId);

// 'text' with each single quote doubled.
std::string quoted(std::string_view text);

// What is shown in place of a secret: one fixed mask, whatever its length;
// an empty value stays empty.
inline constexpr std::string_view kMask = "********";
std::string masked(std::string_view value);

// The store's boolean (-1 true; anything else, empty or NULL false), decoded
// by the database.
std::string booleanDecode(std::string_view toggleValue);

// From version 10 on the server refuses "(col) = (value)" with one column;
// the source must then be written ROW(value).
bool needsRowSource(int serverVersion);

}  // namespace settings
