// The write-back preview against the real store: read, write, undo through psql.
#include "activity/save_file.h"
#include "db/connection.h"
#include "db/dataset.h"
#include "editing/apply_statements.h"
#include "editing/write_back_preview.h"
#include "settings/working_table.h"
#include "host_commands.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <tuple>

using namespace testing_support;


namespace {

// The same database name is used for creation, the connection, the psql run and the undo file's
// name.
constexpr const char* kDatabase = "preview_undo";

using StoreRow = std::tuple<std::int32_t, std::string, std::optional<std::string>>;

// Rows are ordered by entity and id so that two snapshots compare element by element. The fourth
// column checks that the dataset reports a NULL value as an empty optional, distinct from an empty
// string.
std::vector<StoreRow> snapshot(db::Connection& c)
{
    db::Dataset d("snapshot");
    c.bind(d);
    d.sql = "select entity, toggleid, togglevalue, togglevalue is null from lysglb.toggles order by 1, 2";
    d.open();
    std::vector<StoreRow> rows;
    for (int r = 0; r < d.recordCount(); ++r) {
        const auto v = d.value(r, 2);
        EXPECT_EQ(d.text(r, 3) == "True", !v);
        rows.emplace_back(std::stoi(d.text(r, 0)), d.text(r, 1), v ? std::optional<std::string>(*v) : std::nullopt);
    }
    return rows;
}

// This reads the stored toggles of the given entities, the side previewWriteBack compares the plan
// with.
std::vector<editing::StoredToggle> readStore(db::Connection& c, const std::vector<std::int32_t>& entities)
{
    db::Dataset d("ZQuery1");
    c.bind(d);
    d.sql = editing::currentTogglesQuery(entities);
    d.open();
    return editing::readStoredToggles(d);
}

// Values the write-back sends, hard for SQL and for psql alike.
const char* const kAwkward[] = {
    "O'Brien's \"quoted\" ''",
    "C:\\path\\to\\x\\",
    "semi;colon; -- dash /* c */",
    "line1\nline2\r\nline3\n",
    "Zürich – 東京 ✓",
    "$$dollar$$ $x$ :var :'var' \\q",
    "",
    "tab\there\n\\i /etc/passwd\n",
};

// Every entity gets all 14 names. The counter n runs on across companies, so boolean toggles
// alternate True and False, and the other texts cycle through kAwkward with a different start per
// company. The TLS type is always "3". For example, the first company's host (n=0) takes
// kAwkward[0], and the second's (n=14) takes kAwkward[6].
std::vector<editing::PlannedCompany> planFor(const std::vector<std::int32_t>& entities)
{
    static const char* const names[] = {"smtp_host", "smtp_from", "smtp_subject", "smtp_port", "smtp_username",
                                        "smtp_password", "smtp_smtpauth", "smtp_body", "smtp_usessl",
                                        "smtp_ssltype", "smtp_tlstype", "smtp_bcc", "smtp_replyto",
                                        "smtp_replytouser"};
    std::vector<editing::PlannedCompany> out;
    std::size_t n = 0;
    for (auto e : entities) {
        editing::PlannedCompany p{e, std::nullopt, {}};
        for (const char* name : names) {
            // Each name is in the map, so entry is never null here.
            const auto* entry = settings::matchToggle(name);
            std::string value;
            if (entry->boolean())
                value = (n % 2) ? "True" : "False";
            else if (std::string_view(name) == "smtp_tlstype")
                value = "3";
            else
                value = kAwkward[n % std::size(kAwkward)];
            p.settings.emplace_back(name, value);
            ++n;
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Only ASCII letters are raised, matching the ASCII-only case folding of matchToggle.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

TEST(PreviewUndo, PsqlPutsTheStoreBackByteForByte)
{
    makeDatabase(kDatabase, true);
    // Stored values that must come back exactly, a company with ids that differ
    // in case only, and a server that reads backslashes as escapes until told not to.
    const std::vector<StoreRow> extra{
        {40, "SMTP_HOST", "host\r\nwith 'quote' and \\ backslash"},
        {40, "SMTP_BODY", "Grüße\n\\i /etc/passwd\n:foo ;\n"},
        {40, "SMTP_SUBJECT", "tab\there $$ $x$ '"},
        {40, "SMTP_PASSWORD", std::nullopt},
        {40, "SMTP_BCC", ""},
        {40, "SMTP_SMTPAUTH", "1"},
        {40, "SMTP_USESSL", " -1"},
        {40, "smtp_replytouser", std::nullopt},
        {41, "SMTP_HOST", "upper"},
        {41, "smtp_host", "lower"},
        {41, "SMTP_PORT", "25"},
    };
    // Absent values are inserted as NULL, and others quoted with ' doubled.
    for (const auto& [e, id, v] : extra)
        adminExec(kDatabase, "insert into lysglb.toggles (entity, toggleid, togglevalue) values (" + std::to_string(e)
                                 + ", " + settings::quoted(id) + ", " + (v ? settings::quoted(*v) : "NULL") + ")");
    // This is set before the connection below opens, because a per-database setting applies only
    // to sessions started after it.
    adminExec(kDatabase, std::string("alter database ") + kDatabase + " set standard_conforming_strings = off");

    db::Connection conn("admin");
    configure(conn, kDatabase);
    conn.connect();
    // The snapshot is taken before any write and is the reference the undo must restore.
    const auto before = snapshot(conn);

    // 18 has host and port only, 41 two spellings of the host.
    const std::vector<std::int32_t> ticked{1, 3, 5, 18, 21, 24, 40, 41};
    const auto planned = planFor(ticked);
    const auto stored = readStore(conn, ticked);
    const auto preview = editing::previewWriteBack(planned, stored);
    // Every ticked company must show a change.
    EXPECT_EQ(preview.changedCompanies, int(ticked.size()));
    ASSERT_EQ(preview.companies.size(), ticked.size());
    std::size_t missing = 0;
    for (const auto& c : preview.companies) {
        missing += c.missing.size();
        // Entity 18 stores only host and port, so 12 of its 14 toggles have no row.
        if (c.entity == 18)
            EXPECT_EQ(c.missing.size(), 12u);
        if (c.entity == 41) {
            ASSERT_FALSE(c.stored.empty());
            EXPECT_EQ(c.stored[0].toggleId, "smtp_host");  // later in the C collation
            EXPECT_EQ(c.stored[0].value, "lower");
        }
    }
    // The undo script is built from the preview, before any write, so it holds the values as they
    // were.
    const std::string script = editing::undoScript(preview, kDatabase, "2024-03-05 09:07:05");

    // The write-back, each company's calls together, exactly as the preview shows them.
    std::string sent = "-- Every value as Write sends it, passwords included, in clear: keep this as you would the "
                       "passwords.\n";
    // Each company's calls run as one exec, and the same text is collected to compare with
    // callsText, whose first line is the header.
    for (const auto& company : planned) {
        std::string text;
        for (const auto& call : editing::writeBackCalls(company))
            text += call + "\n";
        conn.exec(text);
        sent += text;
    }
    EXPECT_EQ(sent, editing::callsText(planned));
    const auto written = snapshot(conn);
    ASSERT_NE(written, before);
    // planned[6] is entity 40, the seventh ticked id, and settings[0] is its host. The row keeps
    // the stored spelling "SMTP_HOST".
    EXPECT_NE(std::find(written.begin(), written.end(), StoreRow{40, "SMTP_HOST", planned[6].settings[0].second}),
              written.end());

    const std::string folder = (std::filesystem::temp_directory_path() / "preview_undo_test").string();
    // The folder is emptied first so that a file left by an earlier run cannot be picked up.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/" + editing::undoFileName(kDatabase, "2024-03-05 09:07:05");
    activity::saveFile(file, script);
    // The script as saved, from a client in another encoding: it must say which one it is in.
    const PsqlRun ran = runPsqlScript(kDatabase, "LATIN1", readFile(file));
    // The run must succeed; its output is printed only on failure.
    ASSERT_EQ(ran.status, 0) << ran.output;

    // What the function created cannot be deleted: those rows stay as written.
    const auto after = snapshot(conn);
    std::vector<StoreRow> kept, created;
    for (const auto& row : after) {
        // A row counts as existing only when entity and id match exactly, spelling included.
        const bool existed = std::any_of(before.begin(), before.end(), [&](const StoreRow& b) {
            return std::get<0>(b) == std::get<0>(row) && std::get<1>(b) == std::get<1>(row);
        });
        (existed ? kept : created).push_back(row);
    }
    // Exactly one new row per missing toggle is expected.
    EXPECT_EQ(created.size(), missing);
    for (const auto& row : created) {
        // Plain names, not a structured binding: clang 14's lambdas cannot capture one.
        const auto& entity = std::get<0>(row);
        const auto& id = std::get<1>(row);
        const auto& value = std::get<2>(row);
        const auto company = std::find_if(planned.begin(), planned.end(), [&](const auto& p) { return p.entity == entity; });
        ASSERT_NE(company, planned.end()) << id;
        const auto sent = std::find_if(company->settings.begin(), company->settings.end(),
                                       [&](const auto& s) { return upper(s.first) == upper(id); });
        ASSERT_NE(sent, company->settings.end()) << id;
        // Booleans are stored as "-1" for True and "0" for False; other values are kept as sent.
        const std::string expected = sent->second == "True" ? "-1" : sent->second == "False" ? "0" : sent->second;
        EXPECT_EQ(value, expected) << entity << " " << id;
    }

    // The function writes every spelling of an id, so both of 41's hosts come
    // back with the value the load reads.
    auto expected = before;
    // After the undo, 41's upper-case host is expected to hold the value the load reads, "lower".
    for (auto& row : expected)
        if (row == StoreRow{41, "SMTP_HOST", "upper"})
            std::get<2>(row) = "lower";
    // Both lists keep the snapshot order, so rows are compared pairwise.
    ASSERT_EQ(kept.size(), expected.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], expected[i]) << "row " << i << ": " << std::get<0>(expected[i]) << " "
                                        << std::get<1>(expected[i]);
    // The folder is removed only when no ASSERT above ended the test first.
    std::filesystem::remove_all(folder);
}
