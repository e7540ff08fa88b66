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
    for (int s = 0; s < kSettingCount; ++s)
        if (const auto v = dataset.value(row, dataset.fieldIndex(settings::ToggleColumnMap[s].column)))
            out[s] = std::string(*v);
    return out;
}

StoredSettings storedSettingsOf(const db::Dataset& dataset, std::int32_t entity)
{
    const int field = dataset.fieldIndex("_entity");
    const int rows = dataset.recordCount();
    for (int k = 0; k < rows; ++k) {
        const int r = (std::max(dataset.recNo(), 0) + k) % rows;
        if (const auto v = dataset.value(r, field); v && db::parseInt32(*v) == entity)
            return storedSettings(dataset, r);
    }
    return {};
}

namespace {

bool isText(Setting s)
{
    return s != SmtpAuth && s != UseSsl && s != ReplyToUser && s != SslType && s != TlsType;
}

bool holdsWindows1252(const StoredSettings& st)
{
    for (const auto& v : st)
        if (v && !db::isUtf8(*v))
            return true;
    return false;
}

std::string& editorText(EditorValues& v, Setting s)
{
    switch (s) {
    case Host: return v.host;
    case From: return v.from;
    case Subject: return v.subject;
    case Port: return v.port;
    case Username: return v.username;
    case Password: return v.password;
    case Body: return v.body;
    case Bcc: return v.bcc;
    default: return v.replyTo;
    }
}

std::string inWindows1252(const std::string& text, std::string_view column)
{
    if (auto legacy = db::toWindows1252(text))
        return std::move(*legacy);
    throw db::DbError("\"" + db::firstNotInWindows1252(text) + "\" cannot be written to " + std::string(column)
                      + ": this company's settings are in Windows-1252, which has no such character. "
                        "Nothing was written");
}

}  // namespace

std::string textForStore(Setting s, const std::string& typed, const StoredSettings& dest)
{
    std::string out = typed;
    if (s == Body && dest[Body] && dest[Body]->find("\r\n") != std::string::npos) {
        out.clear();
        for (const char c : typed) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
    }
    if (!holdsWindows1252(dest))
        return out;
    return inWindows1252(out, settings::ToggleColumnMap[s].column);
}

std::string cellForStore(const db::Dataset& dataset, int row, int field, const std::string& typed)
{
    const auto description = dataset.value(row, dataset.fieldIndex("_mpynaam"));
    const StoredSettings st = storedSettings(dataset, row);
    if (!holdsWindows1252(st) && (!description || db::isUtf8(*description)))
        return typed;
    return inWindows1252(typed, dataset.fieldName(field));
}

EditorFill editorFill(const StoredSettings& st)
{
    EditorFill f;
    EditorValues& v = f.values;
    // Bytes that are no UTF-8 are shown as Windows-1252; untouched, they go back as they were.
    auto text = [&](Setting s) { return st[s] ? db::displayText(*st[s]) : std::string(); };
    auto flag = [&](Setting s) { return st[s] == "t"; };
    v.host = text(Host);
    v.from = text(From);
    v.subject = text(Subject);
    v.port = text(Port);
    v.username = text(Username);
    v.password = text(Password);
    v.smtpAuth = flag(SmtpAuth);
    v.body = text(Body);
    v.useSsl = flag(UseSsl);
    v.bcc = text(Bcc);
    v.replyTo = text(ReplyTo);
    v.replyToUser = flag(ReplyToUser);
    // A missing SSL or TLS type is ordinary data: no item is selected.
    if (st[SslType] && !st[SslType]->empty()) {
        const auto n = db::parseInt32(*st[SslType]);
        v.sslIndex = listIndex(n);
        if (!n)
            f.error = "'" + *st[SslType] + "' is not a valid integer value";
    }
    if (st[TlsType])
        v.tlsIndex = listIndex(db::parseInt32(*st[TlsType]));
    return f;
}

bool sameEditor(Setting s, const EditorValues& a, const EditorValues& b)
{
    switch (s) {
    case Host: return a.host == b.host;
    case From: return a.from == b.from;
    case Subject: return a.subject == b.subject;
    case Port: return a.port == b.port;
    case Username: return a.username == b.username;
    case Password: return a.password == b.password;
    case SmtpAuth: return a.smtpAuth == b.smtpAuth;
    case Body: return a.body == b.body;
    case UseSsl: return a.useSsl == b.useSsl;
    case SslType: return a.sslIndex == b.sslIndex;
    case TlsType: return a.tlsIndex == b.tlsIndex;
    case Bcc: return a.bcc == b.bcc;
    case ReplyTo: return a.replyTo == b.replyTo;
    case ReplyToUser: return a.replyToUser == b.replyToUser;
    case kSettingCount: break;
    }
    return false;
}

void FocusedCompany::filled(std::int32_t entity, StoredSettings stored, EditorValues shown)
{
    entity_ = entity;
    stored_ = std::move(stored);
    shown_ = std::move(shown);
}

EditorValues FocusedCompany::storedChanged(Setting s, std::optional<std::string> value, const EditorValues& now)
{
    EditorValues out = now;
    const bool untouched = sameEditor(s, now, shown_);
    stored_[s] = std::move(value);
    if (untouched) {
        // The grid edits no other setting; the other editors keep what the user typed.
        if (s == TlsType)
            out.tlsIndex = shown_.tlsIndex = editorFill(stored_).values.tlsIndex;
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
    std::array<bool, kSettingCount> untouched{};
    for (int i = 0; i < kSettingCount; ++i) {
        const auto s = Setting(i);
        untouched[i] = entity_ && sameEditor(s, now, shown_);
        // Only what is written as typed is converted; a stored value goes back as it was.
        if (isText(s) && !(untouched[i] && (stored_[i] || !other)))
            editorText(typed, s) = textForStore(s, editorText(typed, s), dest);
    }
    ApplyValues a = editorLiterals(typed);
    for (int i = 0; i < kSettingCount; ++i) {
        if (!untouched[i])
            continue;
        if (stored_[i] || !other)
            a.literal[i] = literal(stored_[i]);
        else if ((i == SslType && now.sslIndex < 0) || (i == TlsType && now.tlsIndex < 0))
            a.literal[i] = "NULL";
    }
    return a;
}

std::string FocusedCompany::label() const
{
    return entity_ ? "Selected Entity : " + std::to_string(*entity_) : std::string();
}

}  // namespace editing
