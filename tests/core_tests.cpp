// Pure pieces: number reading, log and box texts, statement composition.
#include "activity/log_format.h"
#include "db/errors.h"
#include "db/text_encoding.h"
#include "db/text_number.h"
#include "editing/apply_statements.h"
#include "editing/shown_companies.h"
#include "editing/focused_company.h"
#include "settings/load_statements.h"
#include "settings/working_table.h"
#include "untouched_values.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>

using namespace std::string_literals;

// Each case either parses to its port or must throw db::DbError. The cases show the accepted form:
// plain decimal digits with leading zeros allowed, surrounded only by spaces or tabs. A newline, a
// sign, a hex prefix, an exponent, inner blanks or a value outside 1..65535 is refused, and so is
// "0". Blank text alone yields 0.
TEST(PortText, IsBlankOrAPortNumber)
{
    // A port of 0 stands for "not given": the connection then uses 5432.
    const struct {
        const char* text;
        // A value, 0 included, is the expected result; an empty optional means parsePort must
        // throw.
        std::optional<std::int32_t> port;  // nothing: refused
    } cases[] = {
        {"5435", 5435},      {"", 0},          {"  \t ", 0},       {" 42", 42},       {"5435 ", 5435},
        {"\t5435\t", 5435}, {"1", 1},         {"65535", 65535},   {"005435", 5435},  {"$1F", {}},
        {"0x1F", {}},        {"0XfFfF", {}},    {"$ffff", {}},    {"1e3", {}},  {"abc", {}},       {"99999999999", {}},
        {"-1", {}},          {"0", {}},        {"5435x", {}},      {"65536", {}},     {"$10000", {}},
        {"+5435", {}},       {"0x", {}},       {"$", {}},          {"1 2", {}},       {"0x0", {}},
        {"54 35", {}},       {"\n5435", {}},   {"$-1", {}},        {"5435.0", {}},    {"0x1G", {}},
    };
    for (const auto& c : cases) {
        if (c.port) {
            EXPECT_EQ(db::parsePort(c.text), *c.port) << "text: \"" << c.text << '"';
            // Accepted cases skip the throw check below.
            continue;
        }
        try {
            db::parsePort(c.text);
            // This is reached only when parsePort returned for a text that must be refused.
            ADD_FAILURE() << "accepted: \"" << c.text << '"';
        } catch (const db::DbError& e) {
            // The whole message is compared, and the raw text appears in it unchanged, leading and
            // trailing blanks included.
            EXPECT_EQ(e.what(), "Port \""s + c.text + "\" is not a port number: give a whole number from 1 to 65535.");
        }
    }
}

TEST(LogEntry, StampsLocalTimeToTheMillisecond)
{
    // The fields run year, month, day, hour, minute, second, millisecond. Each is zero-padded: two
    // digits, and three for the milliseconds, so 42 becomes ".042". The message follows " -- " as
    // given.
    EXPECT_EQ(activity::logEntry({2024, 3, 5, 9, 7, 5, 42}, "Connected To : tq4_marrowdene"),
              "2024-03-05 09:07:05.042 -- Connected To : tq4_marrowdene");
    EXPECT_EQ(activity::logEntry({2024, 12, 31, 0, 5, 0, 0}, "x"), "2024-12-31 00:05:00.000 -- x");
    // CR LF inside the message is kept, not escaped or split.
    EXPECT_EQ(activity::logEntry({2024, 1, 1, 21, 0, 59, 999}, "a\r\nb"), "2024-01-01 21:00:59.999 -- a\r\nb");
}

// The full stop depends on the byte value of the last character compared with '.'. '/' sorts just
// above it, so "path/" gains one. A trailing '.', '!' or space does not. Empty text stays empty.
TEST(ErrorBox, AppendsAFullStopOnlyAfterCharactersAboveIt)
{
    EXPECT_EQ(activity::errorBoxText("SQL Error: boom"), "SQL Error: boom.");
    EXPECT_EQ(activity::errorBoxText("Done."), "Done.");
    EXPECT_EQ(activity::errorBoxText(""), "");
    EXPECT_EQ(activity::errorBoxText("Really!"), "Really!");  // '!' sorts below '.'
    EXPECT_EQ(activity::errorBoxText("trailing "), "trailing ");
    EXPECT_EQ(activity::errorBoxText("path/"), "path/.");
}

TEST(ApplicationTitle, IsTheProgramNameCutAtTheFirstDot)
{
    // The name is taken after the last '/' or '\\' and cut at its first '.'. The cases show the
    // first character kept as it is and the rest lowered, so "lower" stays all lower case.
    EXPECT_EQ(activity::applicationTitle("/opt/tool/SmtpSettings"), "Smtpsettings");
    EXPECT_EQ(activity::applicationTitle("C:\\Tools\\SMTPSetter.v2.exe"), "Smtpsetter");
    EXPECT_EQ(activity::applicationTitle("lower"), "lower");
}

TEST(ToggleColumnMap, MatchesKeysIgnoringAsciiCaseOnly)
{
    // The map is expected to hold 14 entries, one per setting.
    ASSERT_EQ(settings::ToggleColumnMap.size(), 14u);
    const struct {
        const char* id;
        const char* key;
    } cases[] = {
        {"SMTP_HOST", "SMTP_HOST"},   {"smtp_host", "SMTP_HOST"},       {"Smtp_Port", "SMTP_PORT"},
        {"smtp_tlstype", "SMTP_TLSType"}, {"SMTP_TLSTYPE", "SMTP_TLSType"}, {"smtp_replytouser", "SMTP_REPLYTOUSER"},
        {"SMTP_TIMEOUT", nullptr},    {"SMTP_HOST ", nullptr},          {"SMTP-HOST", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // The match is ASCII case-insensitive over the whole id. There is no trimming, '-' does
        // not match '_', and an empty id finds nothing. The returned key keeps the map's own
        // spelling, such as "SMTP_TLSType".
        const auto* entry = settings::matchToggle(c.id);
        if (!c.key)
            EXPECT_EQ(entry, nullptr) << c.id;
        else
            ASSERT_NE(entry, nullptr) << c.id;
        // The entry is dereferenced only when a match exists.
        if (c.key && entry)
            EXPECT_EQ(entry->key, c.key);
    }
}

TEST(RebuildScript, IsTheFixedTemplateWithThePattern)
{
    // The argument is a server version number, and 90600 takes the older template.
    const std::string old = settings::rebuildScript(90600);
    // Size, first line, one fragment, last byte and line count together pin the fixed template
    // without spelling all 716 bytes.
    EXPECT_EQ(old.size(), 716u);
    EXPECT_EQ(old.substr(0, 35), "drop table if exists smtp_stuff ;\r\n");
    EXPECT_NE(old.find("select distinct entity  from lysglb.toggles where toggleid ilike '%smtp%' order by entity;\r\n"
                       "update smtp_stuff set (_mpynaam) = (description)\r\nfrom\r\n"
                       "(select fdid,  description from lysglb.mpy) ss\r\nwhere _entity = fdid"),
              std::string::npos);
    // The script ends in 'd' with no line break after it.
    EXPECT_EQ(old.back(), 'd');
    // The loop counts CR LF pairs and adds one for the last line, so 25 breaks give 26 lines.
    int lines = 1;
    for (std::size_t i = 0; i + 1 < old.size(); ++i)
        lines += old[i] == '\r' && old[i + 1] == '\n';
    EXPECT_EQ(lines, 26);

    // From version 10 on only the one-column assignment differs.
    std::string modern = settings::rebuildScript(150004);
    // The newer template wraps the one-column assignment in ROW(...).
    const auto at = modern.find("= ROW(description)");
    ASSERT_NE(at, std::string::npos);
    // 18 is the length of "= ROW(description)". After swapping in the older text, the two scripts
    // must match exactly, which proves nothing else differs.
    modern.replace(at, 18, "= (description)");
    EXPECT_EQ(modern, old);
}

TEST(LoadStatements, AreComposedFromTheToggleRow)
{
    EXPECT_EQ(settings::toggleRead(),
              "select * from lysglb.toggles where toggleid ilike '%smtp%' order by entity, toggleid");
    const struct {
        const char* id;
        const char* value;
        const char* sent;
    } cases[] = {
        {"SMTP_PORT", "25", "update smtp_stuff set SMTP_PORT = '25' where _entity = 12"},
        {"smtp_usessl", "-1",
         "update smtp_stuff set SMTP_USESSL = coalesce(NULLIF('-1',$$$$)::INTEGER,0) = -1 where _entity = 12"},
        {"SMTP_SUBJECT", "Today's invoice",
         "update smtp_stuff set SMTP_SUBJECT = 'Today''s invoice' where _entity = 12"},
        {"smtp_tlstype", "", "update smtp_stuff set SMTP_TLSType = NULLIF('',$$$$)::INTEGER where _entity = 12"},
        {"SMTP_BODY", "a;b:c?d\\e$$f", "update smtp_stuff set SMTP_BODY = 'a;b:c?d\\e$$f' where _entity = 12"},
        {"SMTP_TIMEOUT", "30", ""},
    };
    // The statement depends on the kind of toggle. Text values are single-quoted with each '
    // doubled, and backslash, ';' and '$$' pass verbatim. Boolean toggles compare the coalesced
    // integer with -1. List toggles go through NULLIF so that '' becomes NULL. The column takes
    // the map's key spelling, and an id outside the map gives an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(settings::perToggleUpdate(c.id, c.value, "12"), c.sent) << c.id;
    EXPECT_EQ(settings::kGridQuery, "select * from smtp_stuff order by _entity;");
}

namespace {

// Every setting gets a value. Password and Subject hold single quotes to test doubling, SslType
// has index -1 (nothing chosen), and Body holds a newline.
editing::EditorValues sampleEditors()
{
    using namespace settings;
    editing::EditorValues v;
    v[Host] = "smtp.example.org";
    v[Port] = "587";
    v[Username] = "ops";
    v[Password] = "p'w";
    v.setChecked(SmtpAuth, true);
    v.setChecked(UseSsl, false);
    v.setIndex(SslType, -1);
    v.setIndex(TlsType, 2);
    v[From] = "billing@example.org";
    v[ReplyTo] = "reply@example.org";
    v[Bcc] = "audit@example.org";
    v[Subject] = "O'Brien's report";
    v.setChecked(ReplyToUser, true);
    v[Body] = "Line 1\nLine 2";
    return v;
}

}  // namespace

TEST(ApplyStatements, AreTheTemplatesByteForByte)
{
    // editorLiterals turns checked boxes into 't' or 'f' and list indexes into quoted numbers, -1
    // included. Texts are quoted with ' doubled.
    const auto v = editing::editorLiterals(sampleEditors());
    // The all-settings template has its own column order and spelling ("SMTP_ReplyToUSer") and its
    // own odd spacing before '2'. The newline in the body stays inside the quotes.
    EXPECT_EQ(editing::applyAllStatement(v, 12),
              "update smtp_stuff set (SMTP_Host, SMTP_From, SMTP_Subject, SMTP_Port, SMTP_Username, \r\n"
              " SMTP_Password, SMTP_smtpAuth, SMTP_body, SMTP_UseSSL, SMTP_SSLType, SMTP_BCC, SMTP_ReplyTo, "
              "SMTP_ReplyToUSer, SMTP_TLSType) = \r\n"
              "('smtp.example.org', 'billing@example.org', 'O''Brien''s report', '587', 'ops', 'p''w', 't', "
              "'Line 1\nLine 2', 'f', '-1', 'audit@example.org', 'reply@example.org', 't' ,'2' )\r\n"
              " where _entity = 12");
    // The server statement sends only the eight server columns.
    EXPECT_EQ(editing::applyServerStatement(v, 3),
              "update smtp_stuff set (SMTP_Host, SMTP_Port, SMTP_Username, \r\n"
              " SMTP_Password, SMTP_smtpAuth, SMTP_UseSSL, SMTP_SSLType , SMTP_TLSType ) = \r\n"
              "('smtp.example.org', '587', 'ops', 'p''w', 't', 'f', '-1', '2')\r\n where _entity = 3");
}

TEST(ApplyStatements, EachTemplateNamesTheColumnsTheTableFlagsAndTakesEachValueUnderItsColumn)
{
    // All settings: every row once, in the template's own order; the server
    // settings: the rows flagged `server`, in the table's order.
    std::vector<std::string_view> all, server;
    // The expected column lists are built from the map, so a change to the map or to a template
    // shows here.
    for (const auto& f : settings::ToggleColumnMap) {
        all.push_back(f.column);
        if (f.server)
            server.push_back(f.column);
    }
    // The server template must name exactly the flagged columns in the map's order.
    EXPECT_EQ(editing::templateColumns(editing::kApplyServerTemplate), server);
    auto named = editing::templateColumns(editing::kApplyAllTemplate);
    // The all-settings template uses its own order, so both lists are sorted before comparing.
    std::sort(named.begin(), named.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(named, all);

    editing::ApplyValues v;
    // Each literal is set to its own quoted column name, so a value placed under the wrong column
    // shows as a mismatch.
    for (const auto& f : settings::ToggleColumnMap)
        v.literal[std::size_t(f.setting)] = settings::quoted(f.column);
    for (const std::string& statement : {editing::applyAllStatement(v, 1), editing::applyServerStatement(v, 1)}) {
        const auto columns = editing::templateColumns(statement);
        // The text after the first ')' starts with the value list, which is read with the same
        // splitter as the column list.
        const auto values = editing::templateColumns(std::string_view(statement).substr(statement.find(')') + 1));
        ASSERT_EQ(columns.size(), values.size()) << statement;
        for (std::size_t i = 0; i < columns.size(); ++i)
            EXPECT_EQ(values[i], settings::quoted(columns[i])) << statement;
    }
}

TEST(ApplyStatements, DefaultValuesFollowTheAppendOrderOfTheBoxes)
{
    // yn holds one flag per default box, kYnBoxCount of them.
    auto v = editing::editorLiterals(sampleEditors());
    const struct {
        std::array<bool, settings::kYnBoxCount> yn;
        int version;
        std::optional<std::string> sent;
    } cases[] = {
        {{true, false, false, true, false, false}, 150000,
         "update smtp_stuff set ( SMTP_From,SMTP_Subject ) = ( 'billing@example.org','O''Brien''s report' )   "
         "\r\n where _entity = 7"s},
        {{false, false, false, false, true, false}, 150000,
         "update smtp_stuff set ( SMTP_ReplyToUSer ) = ROW( 't' )   \r\n where _entity = 7"s},
        {{false, false, false, false, true, false}, 90600,
         "update smtp_stuff set ( SMTP_ReplyToUSer ) = ( 't' )   \r\n where _entity = 7"s},
        {{true, true, true, true, true, true}, 150000,
         "update smtp_stuff set ( SMTP_From,SMTP_ReplyTo,SMTP_BCC,SMTP_ReplyToUSer,SMTP_Subject,SMTP_body ) = "
         "( 'billing@example.org','reply@example.org','audit@example.org','t','O''Brien''s report',"
         "'Line 1\nLine 2' )   \r\n where _entity = 7"s},
        {{}, 150000, std::nullopt},
    };
    for (const auto& c : cases) {
        // Only the boxes change between cases; the literals stay those of sampleEditors.
        v.yn = c.yn;
        EXPECT_EQ(editing::applyDefaultsStatement(v, 7, c.version), c.sent);
    }
}

TEST(StripTrailing, TrimsThenDropsOneSeparator)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a,b,", "a,b"}, {"  'x','y',  ", "'x','y'"}, {"a,,", "a,"}, {",", ""}, {"a,b", "a,b"}, {"", ""},
        {"\t\r\na,\n", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editing::StripTrailing(c.in, ","), c.out) << '"' << c.in << '"';
    EXPECT_EQ(editing::StripTrailing("a--", "--"), "a");
}

TEST(WriteBackCall, QuotesNameAndValue)
{
    // Name and value are both quoted with ' doubled, and the entity is written bare.
    EXPECT_EQ(editing::writeBackCall(12, "smtp_port", "25"), "select lysglb.update_toggles(12, 'smtp_port', '25');");
    EXPECT_EQ(editing::writeBackCall(3, "smtp_subject", "O'Brien's report"),
              "select lysglb.update_toggles(3, 'smtp_subject', 'O''Brien''s report');");
    // Both constants are compared exactly, including whether each ends in ';'.
    EXPECT_EQ(editing::kCheckAll, "update smtp_stuff set _update = $$t$$;");
    EXPECT_EQ(editing::kUnCheckAll, "update smtp_stuff set _update = $$f$$");
}

// Stored settings that the editors cannot show as they are must survive an
// apply that changes something else, byte for byte.
TEST(FocusedCompany, UntouchedEditorsWriteBackTheStoredValue)
{
    using namespace editing;
    using namespace settings;
    // Each case names a setting, a stored value that is absent or not shown as is, and a
    // description.
    for (const auto& c : testing_support::untouchedValues()) {
        // The expected literal is built here by hand: NULL when nothing is stored, otherwise
        // single-quoted with ' doubled.
        std::string literal = "NULL";
        if (c.stored) {
            literal = "'";
            for (const char ch : *c.stored)
                literal += ch == '\'' ? std::string("''") : std::string(1, ch);
            literal += "'";
        }
        StoredSettings stored;
        // Port starts at 25 so that the later 465 is a real change.
        stored[Port] = "25";
        stored[c.setting] = c.stored;
        const EditorFill fill = editorFill(stored);
        // What a widget shows may differ from the text it was given: no CR, no more than it holds.
        EditorValues shown = fill.values;
        // Only typed editors are cut down like this; lists and check boxes keep their fill values.
        for (const auto& f : ToggleColumnMap) {
            if (!f.typed())
                continue;
            std::string& text = shown[f.setting];
            std::erase(text, '\r');
            if (f.editor == Editor::Line && text.size() > 32767)
                text.resize(32767);
        }
        FocusedCompany focus;
        // filled records company 12's stored values next to what the editors showed, which is how
        // applyValues can later tell an untouched editor from a changed one.
        focus.filled(12, stored, shown);
        EditorValues now = shown;
        now[Port] = "465";
        const ApplyValues a = focus.applyValues(now);
        // EXPECT_TRUE is used rather than EXPECT_EQ so that gtest prints only the description.
        EXPECT_TRUE(a.literal[c.setting] == literal) << c.what;  // not printed: some are megabytes long
        EXPECT_EQ(a.literal[Port], "'465'") << c.what;
        EXPECT_EQ(a.literal[From], "NULL") << c.what << ": a NULL text stays NULL";
        // No untouched list may fall back to sending '-1' in place of its stored text.
        EXPECT_EQ(applyServerStatement(a, 12).find("'-1'"), std::string::npos) << c.what;
    }
}

TEST(FocusedCompany, FillsListsOnlyForTheirNumbersAndReportsTextThatIsNoNumber)
{
    using namespace editing;
    using namespace settings;
    // An index is set only when the stored text reads as a number the list holds. " 2" is
    // accepted; 7 and 9 are out of range and give -1 silently, as do NULL and "". Only "abc", text
    // that is no number, fills the error, and the other list still gets its index.
    const struct {
        std::optional<std::string> ssl, tls;
        int sslIndex, tlsIndex;
        std::string error;
    } cases[] = {
        {"2", "3", 2, 3, ""},          {" 2", "0", 2, 0, ""},  {"7", "9", -1, -1, ""},
        {std::nullopt, std::nullopt, -1, -1, ""}, {"", std::nullopt, -1, -1, ""},
        {"abc", "1", -1, 1, "'abc' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        StoredSettings stored;
        stored[SslType] = c.ssl;
        stored[TlsType] = c.tls;
        const EditorFill fill = editorFill(stored);
        EXPECT_EQ(fill.values.index(SslType), c.sslIndex) << c.ssl.value_or("NULL");
        EXPECT_EQ(fill.values.index(TlsType), c.tlsIndex) << c.tls.value_or("NULL");
        EXPECT_EQ(fill.error, c.error) << c.ssl.value_or("NULL");
    }
}

TEST(FocusedCompany, ChangedEditorsSendTheirContentAndAGridEditMovesOnlyAnUntouchedList)
{
    using namespace editing;
    using namespace settings;
    StoredSettings stored;
    stored[TlsType] = "1";
    stored[Host] = "old";
    FocusedCompany focus;
    // Before filled, no company is held and the label is empty.
    EXPECT_FALSE(focus.has());
    EXPECT_EQ(focus.label(), "");
    focus.filled(7, stored, editorFill(stored).values);
    EXPECT_EQ(focus.label(), "Selected Entity : 7");

    // The editors start from the stored fill; then the host is typed and the SSL type chosen.
    EditorValues now = editorFill(stored).values;
    now[Host] = "typed";
    now.setIndex(SslType, 3);
    // The grid changes the TLS type: the untouched list follows, the typed host stays.
    focus.storedChanged(TlsType, "2");
    now = focus.follow(TlsType, now);
    EXPECT_EQ(now.index(TlsType), 2);
    EXPECT_EQ(now[Host], "typed");
    const ApplyValues a = focus.applyValues(now);
    EXPECT_EQ(a.literal[Host], "'typed'");
    EXPECT_EQ(a.literal[SslType], "'3'");
    EXPECT_EQ(a.literal[TlsType], "'2'");
    // UseSsl was never touched and nothing is stored for it, so it stays NULL rather than 'f'.
    EXPECT_EQ(a.literal[UseSsl], "NULL");

    // A list the user did change is not moved by the grid.
    now.setIndex(TlsType, 0);
    // The list now differs from what was shown, so the grid's new value no longer moves it.
    focus.storedChanged(TlsType, "3");
    now = focus.follow(TlsType, now);
    EXPECT_EQ(now.index(TlsType), 0);
    EXPECT_EQ(focus.applyValues(now).literal[TlsType], "'0'");

    // clear drops the company, so there is no stored side left to compare with.
    focus.clear();
    EXPECT_EQ(focus.applyValues(now).literal[UseSsl], "'f'") << "without a company every editor counts as typed";
}

TEST(LegacyText, Windows1252RoundTripsEveryByteAndUtf8StaysAsItIs)
{
    // Bytes 1 to 255 are used; byte 0 is left out.
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += char(b);
    // Text that is valid UTF-8 passes through displayText unchanged; other text has each byte
    // mapped as Windows-1252.
    const std::string shown = db::displayText(all);
    EXPECT_TRUE(db::isUtf8(shown));
    EXPECT_EQ(db::toWindows1252(shown), all) << "every byte, the five undefined ones included, comes back";
    EXPECT_EQ(db::displayText("Caf\xe9 \x80"), "Caf\u00e9 \u20ac");

    const struct {
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"plain", true},         {"Gr\xc3\xbc\xc3\x9f""e", true}, {"\xe2\x82\xac", true}, {"\xf0\x9f\x93\xa7", true},
        {"Caf\xe9", false},     {"\xc3", false},             {"\xc0\xaf", false},  // overlong
        {"\xed\xa0\x80", false},  // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::isUtf8(c.bytes), c.utf8) << c.bytes;
        if (c.utf8)
            EXPECT_EQ(db::displayText(c.bytes), c.bytes);
    }
    // A character Windows-1252 cannot hold gives nullopt rather than a partial result.
    EXPECT_EQ(db::toWindows1252("\u8acb"), std::nullopt);
    // Characters Windows-1252 holds are skipped; the first one it lacks is returned as UTF-8.
    EXPECT_EQ(db::firstNotInWindows1252("ab\u20ac\u8acb"), "\u8acb");
    // Bytes that are no UTF-8 have no Windows-1252 form, and nothing past the text is read:
    // the first byte of a euro sign alone is not the euro sign.
    for (const std::string_view bytes : {std::string_view("\xe2\x82\xac", 1), std::string_view("\xe2\x82\xac", 2),
                                         std::string_view("z\x82\xac c"), std::string_view("\xc0\xaf")}) {
        EXPECT_EQ(db::toWindows1252(bytes), std::nullopt) << bytes;
        EXPECT_EQ(db::firstNotInWindows1252(bytes), "\ufffd") << bytes;
    }
}

TEST(VisibleText, ControlsAndReorderingBecomeEscapesInvalidUtf8BecomesReplacement)
{
    const struct {
        std::string in, shown;
    } cases[] = {
        {"250 mail.example ready", "250 mail.example ready"},
        {"Gr\xc3\xbc\xc3\x9f""e \xe2\x82\xac \xf0\x9f\x93\xa7 back\\slash", "Gr\xc3\xbc\xc3\x9f""e \xe2\x82\xac \xf0\x9f\x93\xa7 back\\slash"},
        {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},  // would retitle a terminal
        {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
        {"a\tb\r\nc\x7f", "a\\x09b\\x0d\\x0ac\\x7f"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\xc2\x9b" "31m", "\\u009b31m"},  // C1 CSI
        {"abc\xe2\x80\xae" "fdp.exe", "abc\\u202efdp.exe"},  // right-to-left override
        {"line\xe2\x80\xa8sep", "line\\u2028sep"},
        {"Caf\xe9", "Caf\xef\xbf\xbd"},
        {"\xc0\xaf\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::visibleText(c.in), c.shown) << c.in;
        // Whatever the input, the output must be valid UTF-8.
        EXPECT_TRUE(db::isUtf8(db::visibleText(c.in)));
    }
    // A message keeps its lines.
    EXPECT_EQ(db::visibleLines("ERROR: bad \x1b[2J\r\nDETAIL: \xe2\x80\xae x\t\n"),
              "ERROR: bad \\x1b[2J\nDETAIL: \\u202e x\t\n");
    EXPECT_EQ(db::visibleLines("one line"), "one line");
}

TEST(VisibleText, SpreadsheetSafeCellsNeverStartAFormula)
{
    // A leading '=', '+', '-', '@' or tab gets a leading apostrophe. Those characters later in the
    // text, and empty text, are left alone.
    const struct {
        std::string in, out;
    } cases[] = {
        {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"}, {"+1", "'+1"}, {"-2+3", "'-2+3"}, {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1"}, {"", ""}, {"OK", "OK"}, {"a=b", "a=b"}, {"0.12 s", "0.12 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db::spreadsheetSafe(c.in), c.out) << c.in;
}

TEST(ShownCompanies, CountsTicksAndTheStatementForTheCompaniesShown)
{
    const struct {
        std::size_t n;
        const char* text;
    } numbers[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {10000, "10,000"}, {1234567, "1,234,567"}};
    for (const auto& c : numbers)
        EXPECT_EQ(editing::withThousands(c.n), c.text);
    EXPECT_EQ(editing::shownCountText(312, 1000), "312 of 1,000 companies shown");
    EXPECT_EQ(editing::tickedText(14, 3), "14 ticked, 3 of them hidden by Find");
    // The hidden part is left out when nothing ticked is hidden.
    EXPECT_EQ(editing::tickedText(14, 0), "14 ticked");
    EXPECT_EQ(editing::tickedText(0, 0), "0 ticked");
    // In entity order, each once, whatever the order shown.
    EXPECT_EQ(editing::tickCompaniesStatement({11, 3, -2, 3}, true),
              "update smtp_stuff set _update = $$t$$ where _entity in (-2,3,11)");
    EXPECT_EQ(editing::tickCompaniesStatement({7}, false), "update smtp_stuff set _update = $$f$$ where _entity in (7)");
    // An empty list gives an empty string rather than an "in ()" statement.
    EXPECT_EQ(editing::tickCompaniesStatement({}, true), "");
    // Tick Failed Companies: exactly these ticked, every other one unticked.
    EXPECT_EQ(editing::tickOnlyStatement({3, 7, 12}), "update smtp_stuff set _update = (_entity in (3, 7, 12));");
    EXPECT_EQ(editing::tickOnlyStatement({}), "update smtp_stuff set _update = false;");
}
