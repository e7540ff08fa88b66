#include "focused_company.h"

#include "db/dataset.h"
#include "db/text_number.h"
#include "settings/working_table.h"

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

EditorFill editorFill(const StoredSettings& st)
{
    EditorFill f;
    EditorValues& v = f.values;
    auto text = [&](Setting s) { return st[s].value_or(std::string()); };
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
    ApplyValues a = editorLiterals(now);
    if (!entity_)
        return a;
    for (int s = 0; s < kSettingCount; ++s)
        if (sameEditor(Setting(s), now, shown_))
            a.literal[s] = literal(stored_[s]);
    return a;
}

std::string FocusedCompany::label() const
{
    return entity_ ? "Selected Entity : " + std::to_string(*entity_) : std::string();
}

}  // namespace editing
