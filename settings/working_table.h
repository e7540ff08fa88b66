#pragma once
// The one table of the SMTP settings: each toggle of the store, its column in
// the working table, its editor and how it is read. Everything that handles
// settings (the load, the grid, the editors, the applies, the write-back and
// its preview, the mail check) goes by this table; adding a setting is one row
// here plus its editor in the window.
#include <array>
#include <cstdint>
#include <optional>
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

struct ToggleColumn {
    Setting setting;
    std::string_view key;          // toggle id, and the column name the load writes
    std::string_view column;       // the column as the table declares it
    std::string_view declaration;  // its line of the working table's create statement
    Kind kind;
    std::string_view editorName;   // the detail editor's object name
    Editor editor;
    std::string_view caption;      // the editor's label; empty for none
    std::string_view gridColumn;   // the grid column's object name
    int gridWidth;                 // its start width; 0 is the grid's default
    bool gridEditable;             // a cell of the grid that takes edits
    bool secret;                   // shown masked unless asked for
    bool server;                   // part of what a mail-server check tries
    int ynBox;                     // the "Y/N" box (cxCheckBoxN) that picks it for Default Values; 0: none
    int defaultsOrder;             // its place in the Default Values apply; -1: not there

    bool boolean() const { return kind == Kind::Boolean; }
    // Typed as text into a line or memo, as opposed to a box or a list.
    bool typed() const { return editor == Editor::Line || editor == Editor::Memo; }
};

// The 14 SMTP toggles in the order the load tests them.
inline constexpr std::array<ToggleColumn, kSettingCount> ToggleColumnMap{{
    {Host, "SMTP_HOST", "SMTP_Host", "SMTP_Host varchar", Kind::Text, "LabeledEdit1", Editor::Line, "SMTP Server",
     "v_querysmtp_host", 70, false, false, true, 0, -1},
    {From, "SMTP_FROM", "SMTP_From", "SMTP_From varchar", Kind::Text, "LabeledEdit2", Editor::Line, "From Address",
     "v_querysmtp_from", 70, false, false, false, 1, 0},
    {Subject, "SMTP_SUBJECT", "SMTP_Subject", "SMTP_Subject  varchar", Kind::Text, "LabeledEdit3", Editor::Line,
     "Default Subject", "v_querysmtp_subject", 84, false, false, false, 4, 4},
    {Port, "SMTP_PORT", "SMTP_Port", "SMTP_Port VARCHAR", Kind::Text, "LabeledEdit4", Editor::Line, "Port",
     "v_querysmtp_port", 68, false, false, true, 0, -1},
    {Username, "SMTP_USERNAME", "SMTP_Username", "SMTP_Username varchar", Kind::Text, "LabeledEdit5", Editor::Line,
     "User name", "v_querysmtp_username", 96, false, false, true, 0, -1},
    {Password, "SMTP_PASSWORD", "SMTP_Password", "SMTP_Password varchar", Kind::Text, "LabeledEdit6", Editor::Line,
     "Password", "v_querysmtp_password", 95, false, true, true, 0, -1},
    {SmtpAuth, "SMTP_SMTPAUTH", "SMTP_smtpAuth", "SMTP_smtpAuth BOOLEAN", Kind::Boolean, "authCheck", Editor::Check,
     "Use Authentication", "v_querysmtp_smtpauth", 93, false, false, true, 0, -1},
    {Body, "SMTP_BODY", "SMTP_body", "SMTP_body varchar", Kind::Text, "memBody", Editor::Memo, "",
     "v_querysmtp_body", 73, false, false, false, 6, 5},
    {UseSsl, "SMTP_USESSL", "SMTP_UseSSL", "SMTP_UseSSL BOOLEAN", Kind::Boolean, "SSLCheck", Editor::Check, "Use SSL",
     "v_querysmtp_usessl", 79, false, false, true, 0, -1},
    {SslType, "SMTP_SSLTYPE", "SMTP_SSLType", "SMTP_SSLType varchar", Kind::Text, "SSLCombo", Editor::SslList, "",
     "v_querysmtp_ssltype", 82, false, false, true, 0, -1},
    {TlsType, "SMTP_TLSType", "SMTP_TLSType", "SMTP_TLSType INTEGER", Kind::Integer, "TLSCombo", Editor::TlsList,
     "TLS", "v_querysmtp_tls_tp", 0, true, false, true, 0, -1},
    {Bcc, "SMTP_BCC", "SMTP_BCC", "SMTP_BCC varchar", Kind::Text, "edtBCC", Editor::Line, "Default BCC Address",
     "v_querysmtp_bcc", 68, false, false, false, 3, 2},
    {ReplyTo, "SMTP_REPLYTO", "SMTP_ReplyTo", "SMTP_ReplyTo varchar", Kind::Text, "edtReplyTo", Editor::Line,
     "Default Reply-To Address", "v_querysmtp_replyto", 81, false, false, false, 2, 1},
    {ReplyToUser, "SMTP_REPLYTOUSER", "SMTP_ReplyToUSer", "SMTP_ReplyToUSer BOOLEAN", Kind::Boolean,
     "ReplytoUserCheck", Editor::Check, "Reply to User Email", "v_querysmtp_replytouser", 101, false, false, false, 5,
     3},
}};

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
const ToggleColumn* matchToggle(std::string_view toggleId);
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
