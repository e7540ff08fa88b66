// The data-access layer against the real test cluster. POSIX only (dlopen,
// sockets, the cluster script): built on UNIX alone.
#include "db/connection.h"
#include "db/dataset.h"
#include "db/errors.h"
#include "db/pq_library.h"
#include "db/runner.h"
#include "activity/activity_log.h"
#include "settings/load_statements.h"
#include "test_server.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Fixture shared by the data-access cases. Each case gets a fresh connection bound to one dataset,
// plus counters that the connect and disconnect hooks bump, so a case can check how often the link
// was made or dropped.
class DataAccess : public ::testing::Test {
protected:
    // Runs once, before the first case, so every case works in the same dal_test database and the
    // tables created here outlive a case; that is why the cases truncate their own tables before
    // use.
    static void SetUpTestSuite() { makeDatabase("dal_test", true); }
    void SetUp() override
    {
        // Only points the connection at dal_test; nothing connects here, because the cases rely on
        // connect-on-demand and count the connects themselves.
        configure(conn, "dal_test");
        // The hooks capture this fixture, and the connection is a member of it, so the counters
        // live as long as the hooks that bump them.
        conn.afterConnect = [this] { ++connects; };
        conn.afterDisconnect = [this] { ++disconnects; };
        // Binding is what lets ds.open() connect on demand and lets a disconnect close ds, as the
        // cases below expect.
        conn.bind(ds);
    }
    // Runs f and returns the DbError's message, or the sentinel "<no error>" when f finishes; any
    // other exception type is not caught here and fails the case in gtest.
    std::string errorOf(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const db::DbError& e) {
            return e.what();
        }
        return "<no error>";
    }
    // The failure `f` throws, or nothing when it runs through.
    static std::optional<db::DbError> failureOf(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const db::DbError& e) {
            // Returning the caught error by value copies it into the optional, so sqlState,
            // statement, failedStatement and linkLost can be read after the handler ends.
            return e;
        }
        return std::nullopt;
    }
    // Closes before setting the text, since the cases reopen one dataset many times; the open that
    // follows is what connects when the link is down.
    void openWith(const std::string& sql)
    {
        ds.close();
        ds.sql = sql;
        ds.open();
    }

    db::Connection conn{"ZConnection1"};
    db::Dataset ds{"ZQuery2"};
    // Hook calls since the case began; some cases reset them between rounds so that each round
    // counts only its own drop and reconnect.
    int connects = 0, disconnects = 0;
};

}  // namespace

// Connecting or disconnecting twice runs each hook once, and a disconnect closes every bound
// dataset, not only the fixture's.
TEST_F(DataAccess, ConnectAndDisconnectRunTheirHandlersOnceAndCloseDatasets)
{
    conn.connect();
    conn.connect();  // already connected: nothing
    EXPECT_TRUE(conn.connected());
    EXPECT_EQ(connects, 1);
    EXPECT_GE(conn.serverVersion(), 100000);
    openWith("select 1");
    db::Dataset other("ZQuery3");
    // A second dataset on the same connection, to show that disconnect closes it as well.
    conn.bind(other);
    other.sql = "select 2";
    other.open();
    conn.disconnect();
    conn.disconnect();
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(ds.active());
    EXPECT_FALSE(other.active());
}

TEST_F(DataAccess, OpenRunsTheWholeTextAndKeepsTheLastResult)
{
    // The statements are separated by \r\n, and the last one's literal holds a ';' and a '?',
    // which must come back as plain text rather than break the statement.
    openWith("create temp table t (a int);\r\ninsert into t values (1),(2);\r\nselect a, 'x;y?' as b from t order by a");
    EXPECT_EQ(ds.recordCount(), 2);
    // Field names match without regard to case: "B" finds the column b.
    EXPECT_EQ(ds.asText("B"), "x;y?");
    ds.next();
    EXPECT_EQ(ds.asInteger("a"), 2);
    ds.next();
    EXPECT_TRUE(ds.eof());
    EXPECT_EQ(ds.asInteger("a"), 2) << "past the end the cursor stays on the last row";

    // A statement that returns no rows still leaves the dataset active, with no fields and no
    // records, and at eof.
    openWith("update t set a = a + 1");
    EXPECT_TRUE(ds.active());
    EXPECT_EQ(ds.fieldCount(), 0);
    EXPECT_EQ(ds.recordCount(), 0);
    EXPECT_TRUE(ds.eof());

    // Notices (the table does not exist) are no errors.
    openWith("drop table if exists no_such_table");
    EXPECT_TRUE(ds.active());
}

// Each text must throw exactly its message and leave the dataset inactive. Empty and blank texts
// are refused as empty, and in "select 1; select 1/0" the failure of the second statement fails
// the whole open.
TEST_F(DataAccess, FailingTextsLeaveTheDatasetClosed)
{
    const struct {
        const char* sql;
        const char* message;
    } cases[] = {
        {"", "SQL Query is empty"},
        {" \r\n\t", "SQL Query is empty"},
        {"select * from no_such_table", "SQL Error: ERROR:  relation \"no_such_table\" does not exist\nLINE 1: "
                                        "select * from no_such_table\n                      ^"},
        {"select 1; select 1/0", "SQL Error: ERROR:  division by zero"},
    };
    for (const auto& c : cases) {
        // Closed before each round so that a dataset left active by an earlier round cannot hide a
        // failing open.
        ds.close();
        ds.sql = c.sql;
        EXPECT_EQ(errorOf([&] { ds.open(); }), c.message) << c.sql;
        EXPECT_FALSE(ds.active());
    }
}

// The insert runs before the division fails within the same text; a count of 0 afterwards shows
// that it was rolled back along with it.
TEST_F(DataAccess, AMultiStatementTextIsOneTransaction)
{
    adminExec("dal_test", "create table if not exists tx (a int); truncate tx");
    ds.sql = "insert into tx values (1); select 1/0";
    EXPECT_NE(errorOf([&] { ds.open(); }), "<no error>");
    EXPECT_EQ(adminQueryOne("dal_test", "select count(*) from tx"), "0");
}

// openScript sends all texts as one request: the first two texts hold three inserts between them,
// so the count is 3, and the failing script below leaves it at 3.
TEST_F(DataAccess, AScriptIsOneRequestAndOneTransactionTakingTheLastResult)
{
    adminExec("dal_test", "create table if not exists sc (a int); truncate sc");
    // texts of several statements, with and without a closing semicolon
    ds.openScript({"insert into sc values (1); insert into sc values (2)", "insert into sc values (3);",
                   "select count(*) as n, 'smtp_stuff'::text as t from sc"});
    EXPECT_EQ(ds.asText("n"), "3");
    EXPECT_EQ(ds.sql, "select count(*) as n, 'smtp_stuff'::text as t from sc") << "a refresh reruns only the last";
    EXPECT_EQ(ds.fieldTable(0), "") << "a computed column is no table's";
    ds.close();
    EXPECT_NE(errorOf([&] { ds.openScript({"insert into sc values (4)", "select 1/0"}); }), "<no error>");
    EXPECT_FALSE(ds.active());
    EXPECT_EQ(adminQueryOne("dal_test", "select count(*) from sc"), "3") << "all or nothing";
    // One blank member makes the whole script refused as empty, even though the text before it is
    // valid.
    EXPECT_EQ(errorOf([&] { ds.openScript({"select 1", " "}); }), "SQL Query is empty");
    openWith("select a from sc order by a");
    // A plain column reports the oid of its source table, here compared with the oid the server
    // gives for sc.
    EXPECT_EQ(ds.fieldTable(0), adminQueryOne("dal_test", "select 'sc'::regclass::oid"));
}

// Null fields read as empty text and false; booleans read as True and False; 42 reads as true but
// the text " 2" reads as false. asInteger accepts the leading space in " 2", gives 0 for a null
// int or boolean, but throws for a null varchar.
TEST_F(DataAccess, FieldReadsFollowTheToolkitRules)
{
    openWith("select null::boolean as nb, true as t, false as f, null::int as ni, 42 as i, null::varchar as nv,"
             " ' 2'::varchar as sp, 'abc'::varchar as bad, ''::varchar as empty, repeat('x', 300)::varchar as long,"
             " '7'::varchar as seven");
    const struct {
        const char* field;
        const char* text;
        bool boolean;
    } reads[] = {
        {"nb", "", false}, {"T", "True", true}, {"f", "False", false}, {"ni", "", false},
        {"i", "42", true}, {"nv", "", false},   {"SP", " 2", false},
    };
    for (const auto& r : reads) {
        EXPECT_EQ(ds.asText(r.field), r.text) << r.field;
        EXPECT_EQ(ds.asBoolean(r.field), r.boolean) << r.field;
    }
    EXPECT_EQ(ds.asInteger("ni"), 0);
    EXPECT_EQ(ds.asInteger("nb"), 0);
    EXPECT_EQ(ds.asInteger("i"), 42);
    EXPECT_EQ(ds.asInteger("sp"), 2);
    EXPECT_EQ(ds.asInteger("seven"), 7);
    // The error quotes the text that failed: abc here, and an empty pair of quotes for both the
    // empty and the null varchar below.
    EXPECT_EQ(errorOf([&] { ds.asInteger("bad"); }), "'abc' is not a valid integer value");
    EXPECT_EQ(errorOf([&] { ds.asInteger("empty"); }), "'' is not a valid integer value");
    EXPECT_EQ(errorOf([&] { ds.asInteger("nv"); }), "'' is not a valid integer value");
    EXPECT_EQ(ds.asText("long").size(), 300u) << "texts are held whole";
    // An unknown field's error is prefixed with the dataset's own name, ZQuery2.
    EXPECT_EQ(errorOf([&] { ds.asText("_entity"); }), "ZQuery2: Field '_entity' not found");

    // Once closed, moves and refresh report a closed dataset, while a field read reports the field
    // as missing.
    ds.close();
    EXPECT_EQ(errorOf([&] { ds.first(); }), "ZQuery2: Cannot perform this operation on a closed dataset");
    EXPECT_EQ(errorOf([&] { ds.refresh(); }), "ZQuery2: Cannot perform this operation on a closed dataset");
    EXPECT_EQ(errorOf([&] { ds.asText("i"); }), "ZQuery2: Field 'i' not found");
}

// Refresh reruns the query and returns to the same row number. After one next() the recNo is 1,
// the second row, which holds 2 × 10 = 20 after the update; row numbers therefore count from 0.
TEST_F(DataAccess, RefreshRereadsAndKeepsTheRowNumber)
{
    adminExec("dal_test", "create table if not exists rr (a int); truncate rr; insert into rr values (1),(2),(3)");
    openWith("select a from rr order by a");
    ds.next();
    adminExec("dal_test", "update rr set a = a * 10");
    ds.refresh();
    EXPECT_EQ(ds.recNo(), 1);
    EXPECT_EQ(ds.asText("a"), "20");
}

// The backend is ended from the admin side. The next open finds the dead link and drops it, which
// is one disconnect, and the open after that connects again, which is the second connect.
TEST_F(DataAccess, ABrokenLinkIsDroppedAndTheNextConnectOpensANewOne)
{
    conn.connect();
    openWith("select pg_backend_pid()");
    const std::string pid = ds.asText("pg_backend_pid");
    adminExec("dal_test", "select pg_terminate_backend(" + pid + ", 10000)");  // returns once it is gone
    ds.close();
    ds.sql = "select 1 as one";
    const std::string err = errorOf([&] { ds.open(); });
    // rfind(prefix, 0) == 0 checks only that the message starts with this text, since the server's
    // words may go on after it.
    EXPECT_EQ(err.rfind("The link to the server was lost (FATAL:  terminating connection due to administrator command", 0),
              0u)
        << err;
    EXPECT_FALSE(conn.connected());
    EXPECT_EQ(disconnects, 1);
    ds.open();  // connects on demand
    EXPECT_TRUE(conn.connected());
    EXPECT_EQ(connects, 2);
    EXPECT_EQ(ds.asText("one"), "1");
}

// The database is made with standard_conforming_strings off. The connection must still read 'a\'
// as the two characters a and backslash, and its own session must report the setting as on.
TEST_F(DataAccess, BackslashesStayOrdinaryEvenWhenTheServerSaysOtherwise)
{
    makeDatabase("dal_scs", false);
    adminExec("dal_scs", "alter database dal_scs set standard_conforming_strings = off");
    db::Connection c("c");
    configure(c, "dal_scs");
    db::Dataset d("d");
    c.bind(d);
    // Were backslashes escapes, the quote after it would not end the literal.
    d.sql = "select 'a\\' as v, 'b' as w";
    d.open();
    EXPECT_EQ(d.asText("v"), "a\\");
    d.close();
    d.sql = "show standard_conforming_strings";
    d.open();
    // text(0, 0) is row 0, column 0; the session reports on although the database default set
    // above is off.
    EXPECT_EQ(d.text(0, 0), "on");
}

namespace {

// A control of the relay library, once a connection has loaded it.
template <typename F>
F relayFunction(const char* name)
{
    // RTLD_NOLOAD returns a handle only when the relay is already in the process, so this yields
    // nullptr until a connection has loaded it. It also yields nullptr when dlsym finds no such
    // name.
    void* relay = dlopen(PQSTUB_RELAY, RTLD_NOW | RTLD_NOLOAD);
    return relay ? reinterpret_cast<F>(dlsym(relay, name)) : nullptr;
}

// Builds n inserts carrying the values 0 to n-1. Reserving n + 1 leaves room for the closing
// select that a caller may append.
std::vector<std::string> inserts(const std::string& table, std::size_t n)
{
    std::vector<std::string> out;
    out.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back("insert into " + table + " values (" + std::to_string(i) + ")");
    return out;
}

}  // namespace

// The 70000 inserts carry the values 0 to 69999, so the closing select gives a count of 70000 and
// a sum of 69999 × 70000 / 2 = 2449965000. The callback must see the indexes 0 to 70000 in order,
// one per statement.
TEST_F(DataAccess, APipelineOfSeventyThousandStatementsRunsAsOneTransaction)
{
    // Through the relay, which counts the results not yet cleared.
    conn.libraryNames = {PQSTUB_RELAY};
    conn.connect();
    // Looked up only after connect(), because before that the relay is not loaded and the lookup
    // would give nullptr.
    const auto liveResults = relayFunction<long (*)()>("pqstub_live_results");
    ASSERT_NE(liveResults, nullptr);
    conn.exec("create temp table big (a int)");
    auto statements = inserts("big", 70000);
    statements.push_back("select count(*) as n, sum(a) as total from big");
    std::vector<std::size_t> seen;
    seen.reserve(statements.size());
    // Taken as a baseline so that results held before the pipeline do not count towards mostLive.
    const long before = liveResults();
    long mostLive = 0;
    db::Result last = conn.execPipeline(statements, [&](std::size_t i) {
        seen.push_back(i);
        // Sampled inside the callback, while the pipeline is still reading, so that results piling
        // up during the run would be caught.
        mostLive = std::max(mostLive, liveResults() - before);
    });
    EXPECT_LE(mostLive, 2) << "each result is dropped once checked";
    EXPECT_EQ(liveResults() - before, 1) << "only the last one is kept";
    ASSERT_TRUE(last);
    // The result carries the API table of the library it came from, which is used here to read raw
    // values.
    const db::PqApi& pq = last.api();
    EXPECT_EQ(std::string(pq.getvalue(last.get(), 0, 0)), "70000");
    EXPECT_EQ(std::string(pq.getvalue(last.get(), 0, 1)), "2449965000");
    ASSERT_EQ(seen.size(), statements.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], i);

    // The dataset takes the last statement's result and text.
    ds.openBatch({"insert into big values (-1)", "select a from big where a < 3 order by a"});
    // openBatch keeps the last statement as the dataset's text. The earlier insert of -1 leaves
    // four rows below 3, namely -1, 0, 1 and 2, with -1 first.
    EXPECT_EQ(ds.sql, "select a from big where a < 3 order by a");
    EXPECT_EQ(ds.recordCount(), 4);
    EXPECT_EQ(ds.asInteger("a"), -1);

    // Nothing to send: nothing happens, not even a connect.
    conn.disconnect();
    EXPECT_FALSE(conn.execPipeline({}));
    ds.openBatch({});
    EXPECT_FALSE(ds.active());
    EXPECT_FALSE(conn.connected());
}

// Whichever statement fails, the whole pipeline is undone, the error names its index, and the
// callback has seen exactly the statements before it. For "middle", n / 2 = 5000 is refused after
// 5000 answers. The link must stay up and usable.
TEST_F(DataAccess, ARefusedStatementUndoesTheWholePipelineAndLeavesTheLinkUsable)
{
    adminExec("dal_test", "create table if not exists pt (a int); truncate pt");
    conn.connect();
    const std::size_t n = 10000;
    const struct {
        const char* what;
        std::vector<std::string> statements;
        int refused;
    } cases[] = {
        {"first", [&] { auto s = inserts("pt", n); s[0] = "select 1/0"; return s; }(), 0},
        {"middle", [&] { auto s = inserts("pt", n); s[n / 2] = "select 1/0"; return s; }(), int(n / 2)},
        {"last", [&] { auto s = inserts("pt", n); s[n - 1] = "select 1/0"; return s; }(), int(n - 1)},
        {"in a transaction of its own", {"begin", "insert into pt values (1)", "select 1/0", "commit"}, 2},
    };
    // Each round runs the pipeline on the same link, checks that pt is still empty, then proves
    // the link works with a plain exec and truncates pt for the next round.
    for (const auto& c : cases) {
        std::vector<std::size_t> seen;
        const auto e = failureOf([&] { conn.execPipeline(c.statements, [&](std::size_t i) { seen.push_back(i); }); });
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(std::string(e->what()), "SQL Error: ERROR:  division by zero") << c.what;
        EXPECT_EQ(e->failedStatement(), c.refused) << c.what;
        EXPECT_FALSE(e->linkLost()) << c.what;
        EXPECT_EQ(seen.size(), std::size_t(c.refused)) << c.what << ": only the statements before it were answered";
        EXPECT_EQ(adminQueryOne("dal_test", "select count(*) from pt"), "0") << c.what;
        // Out of pipeline mode (exec would be refused) and out of any transaction
        // (others would not see the row).
        ASSERT_TRUE(conn.connected()) << c.what;
        conn.exec("insert into pt values (-1)");
        EXPECT_EQ(adminQueryOne("dal_test", "select count(*) from pt"), "1") << c.what;
        conn.exec("truncate pt");
    }
    // None of the four refusals dropped the link.
    EXPECT_EQ(disconnects, 0);

    // A blank statement is refused before anything is sent.
    EXPECT_EQ(errorOf([&] { conn.execPipeline({"insert into pt values (1)", " \r\n"}); }), "SQL Query is empty");
    EXPECT_EQ(errorOf([&] { ds.openBatch({"insert into pt values (1)", ""}); }), "SQL Query is empty");
    EXPECT_EQ(adminQueryOne("dal_test", "select count(*) from pt"), "0");
}

// A refusal says what failed: the server's SQLSTATE and the statement it refused.
TEST_F(DataAccess, ARefusalCarriesTheServersSqlStateAndTheRefusedStatement)
{
    // The table is recreated so that its oid, read next, is fresh; the guard is later tried with
    // "1" as a table that is not this one.
    adminExec("dal_test", "drop table if exists smtp_stuff; create table smtp_stuff (_entity int)");
    const std::string table = adminQueryOne("dal_test", "select 'smtp_stuff'::regclass::oid");
    conn.connect();
    const struct {
        const char* what;
        std::function<void()> request;
        std::string sqlState, statement;
        // -1 when the request is not a pipeline. Pipeline cases give the index of the refused
        // statement, such as 1 for the failing cast.
        int failed = -1;
    } cases[] = {
        {"a text", [&] { conn.exec("select * from no_such_table"); }, "42P01", "select * from no_such_table"},
        {"a text of several statements: the text as a whole", [&] { conn.exec("select 1; select 1/0"); }, "22012",
         "select 1; select 1/0"},
        {"a pipeline: its refused statement",
         [&] { conn.execPipeline({"select 1", "select 'x'::int", "select 2"}); }, "22P02", "select 'x'::int", 1},
        {"the working table's guard, on another table", [&] { conn.exec(settings::tableGuard("1")); }, "SMT01",
         settings::tableGuard("1")},
        {"the guard in a pipeline", [&] { conn.execPipeline({settings::tableGuard("1"), "select 1"}); }, "SMT01",
         settings::tableGuard("1"), 0},
        {"a dataset's blank text: nothing was sent", [&] { openWith(" "); }, "", ""},
    };
    // Every case must fail with a refusal, not a lost link, and carry the expected SQLSTATE,
    // statement text and index.
    for (const auto& c : cases) {
        const auto e = failureOf(c.request);
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(e->sqlState(), c.sqlState) << c.what << ": " << e->what();
        EXPECT_EQ(e->statement(), c.statement) << c.what;
        EXPECT_EQ(e->failedStatement(), c.failed) << c.what;
        EXPECT_FALSE(e->linkLost()) << c.what;
    }
    // Given this table's own oid, the guard raises nothing.
    EXPECT_NO_THROW(conn.exec(settings::tableGuard(table))) << "the table it names passes";
}

// The Log shows what failed: a refused statement, masked like every other
// line, after the statements of its transaction that were rolled back with it.
TEST_F(DataAccess, TheRunnerLogsARefusedStatementAfterThoseRolledBackWithIt)
{
    // The check constraint refuses one particular pw value, so an insert of it yields a refusal
    // whose detail quotes the row back to the client.
    adminExec("dal_test", "drop table if exists rt; create table rt (a int, pw text check (pw <> 'Zorg#2024'))");
    // The log's clock is fixed, so every expected line starts with the same stamp.
    activity::ActivityLog log([] { return activity::LocalTime{2026, 12, 13, 9, 7, 5, 42}; });
    db::Runner runner(conn, log);
    // The expected line prefix: the fixed time, then the database name.
    const std::string stamp = "2026-12-13 09:07:05.042 -- dal_test : ";
    const std::string refusedRow = "ERROR:  new row for relation \"rt\" violates check constraint \"rt_pw_check\"\n"
                                   "DETAIL:  Failing row contains (2, ********).";
    const struct {
        const char* what;
        std::function<void()> run;
        std::vector<std::string> logged;
        std::string statement;  // as the error carries it
    } cases[] = {
        {"a text that went through", [&] { runner.query(ds, "select 1"); }, {stamp + "select 1"}, ""},
        {"a refused text, shown masked, the row quoted back masked too",
         [&] { runner.query(ds, "insert into rt values (2, 'Zorg#2024')", "insert into rt values (2, '********')"); },
         {stamp + "REFUSED (SQLSTATE 23514): insert into rt values (2, '********') -- " + refusedRow},
         "insert into rt values (2, '********')"},
        {"a batch: those before the refused one ran and were rolled back, those after it never ran",
         [&] {
             // The last argument maps statement indexes to the text shown in the log and the
             // error. Index 0 has no entry and is logged as written; index 3 comes after the
             // refusal, so it never ran and is not logged.
             runner.batch(ds,
                          {"insert into rt values (1, 'a')", "insert into rt values (1, 'b''c')",
                           "insert into rt values (2, 'Zorg#2024')", "insert into rt values (3, 'd')"},
                          {}, {{1, "insert into rt values (1, '********')"}, {2, "insert into rt values (2, '********')"}});
         },
         {stamp + "ROLLED BACK: insert into rt values (1, 'a')",
          stamp + "ROLLED BACK: insert into rt values (1, '********')",
          stamp + "REFUSED (SQLSTATE 23514): insert into rt values (2, '********') -- " + refusedRow},
         "insert into rt values (2, '********')"},
        {"a script: one request, refused as a whole",
         [&] { runner.script(ds, {"insert into rt values (1, 'a')", "select 1/0"}); },
         {stamp + "REFUSED (SQLSTATE 22012): insert into rt values (1, 'a');\nselect 1/0; -- ERROR:  division by zero"},
         "insert into rt values (1, 'a');\nselect 1/0;"},
        {"the server's words made visible",
         [&] { runner.query(ds, "do $$begin raise exception 'bad %', chr(27) || '[2J' || chr(13) || 'x'; end$$"); },
         {stamp + "REFUSED (SQLSTATE P0001): do $$begin raise exception 'bad %', chr(27) || '[2J' || chr(13) || 'x'; "
                  "end$$ -- ERROR:  bad \\x1b[2J\\x0dx\nCONTEXT:  PL/pgSQL function inline_code_block line 1 at RAISE"},
         "do $$begin raise exception 'bad %', chr(27) || '[2J' || chr(13) || 'x'; end$$"},
    };
    for (const auto& c : cases) {
        // Only the entries this case added are compared, counted from the size of the log before
        // it ran.
        const std::size_t from = log.entries().size();
        const auto e = failureOf(c.run);
        EXPECT_EQ(std::vector<std::string>(log.entries().begin() + std::ptrdiff_t(from), log.entries().end()), c.logged)
            << c.what;
        EXPECT_EQ(e ? e->statement() : "", c.statement) << c.what;
        if (e) {
            // The masked value must not appear in any error message, even where the server quoted
            // the refused row.
            EXPECT_EQ(std::string(e->what()).find("Zorg"), std::string::npos) << c.what << ": " << e->what();
            EXPECT_EQ(std::string(e->what()).rfind("SQL Error: ERROR:  ", 0), 0u) << "the box's text as before";
        }
    }
    // Every case left rt empty: the refused inserts took no effect, and the others were rolled
    // back with them.
    EXPECT_EQ(adminQueryOne("dal_test", "select count(*) from rt"), "0");

    // A lost link is no refusal: only the disconnect is told.
    conn.afterDisconnect = [&] { log.add("Disconnected From : dal_test"); };
    const std::size_t from = log.entries().size();
    EXPECT_TRUE(failureOf([&] { runner.query(ds, "select pg_terminate_backend(pg_backend_pid())"); }));
    EXPECT_EQ(std::vector<std::string>(log.entries().begin() + std::ptrdiff_t(from), log.entries().end()),
              std::vector<std::string>{"2026-12-13 09:07:05.042 -- Disconnected From : dal_test"});
}

// Each case loses the link in a different way. The datasets must keep their rows and row number,
// nothing sent may take effect, and the next refresh must reconnect and land on the same row.
TEST_F(DataAccess, ALostLinkKeepsTheDatasetsAndTheNextRequestReconnects)
{
    adminExec("dal_test", "create table if not exists lost (a int); truncate lost;"
                          "create table if not exists kill_switch (on_ boolean); truncate kill_switch");
    const std::string killSelf = "select pg_terminate_backend(pg_backend_pid())";
    // The server says why it ends the link, unless its words are lost because
    // we were still sending: the kernel then drops them for a reset.
    const struct {
        const char* what;
        std::function<void()> request;
        // False only where the link is reset while sending, so the message carries no reason from
        // the server.
        bool serverSaysWhy = true;
    } cases[] = {
        {"ended while idle", [&] {
             // The backend pid is read on this link, so the admin side can end exactly this
             // session while it is idle.
             const db::Result pid = conn.exec("select pg_backend_pid()");
             adminExec("dal_test", "select pg_terminate_backend(" + std::string(pid.api().getvalue(pid.get(), 0, 0))
                                       + ", 10000)");
             conn.exec("insert into lost values (1)");
         }},
        {"exec", [&] { conn.exec("insert into lost values (1); " + killSelf); }},
        {"pipeline", [&] { conn.execPipeline({"insert into lost values (1)", killSelf, "insert into lost values (2)"}); }},
        {"long pipeline, ended while still sending",
         [&] {
             auto s = inserts("lost", 20000);
             s[0] = killSelf;
             conn.execPipeline(s);
         },
         false},
        {"refresh", [&] {
             // With a row in kill_switch, the dataset's own query ends its backend in the
             // subquery, so refresh becomes the request that loses the link.
             adminExec("dal_test", "insert into kill_switch values (true)");
             ds.refresh();
         }},
        {"batch of a dataset", [&] {
             db::Dataset batch("ZQuery9");
             conn.bind(batch);
             batch.openBatch({"insert into lost values (1)", killSelf});
         }},
    };
    db::Dataset other("ZQuery3");
    conn.bind(other);
    for (const auto& c : cases) {
        // Makes sure the link is up, then resets the counters so that only this round's drop and
        // reconnect are counted.
        conn.connect();
        connects = disconnects = 0;
        // While kill_switch is empty the subquery yields no row, so this open succeeds; the same
        // text serves the refresh case.
        openWith("select a, (select pg_terminate_backend(pg_backend_pid()) from kill_switch) as k"
                 " from generate_series(1, 5) a");
        // Row 2 of 1 to 5 holds a = 3, the value checked after the reconnect.
        ds.moveTo(2);
        other.close();
        other.sql = "select 'kept' as v";
        other.open();

        const auto e = failureOf(c.request);
        ASSERT_TRUE(e) << c.what;
        const std::string msg = e->what();
        EXPECT_TRUE(e->linkLost()) << c.what;
        EXPECT_EQ(e->failedStatement(), -1) << c.what;
        EXPECT_EQ(e->sqlState(), "") << c.what << ": a lost link is no refusal, whatever the server said last";
        const std::string head = c.serverSaysWhy
                                     ? "The link to the server was lost (FATAL:  terminating connection due to administrator command"
                                     : "The link to the server was lost (";
        EXPECT_EQ(msg.rfind(head, 0), 0u) << c.what << ": " << msg;
        // Every lost-link message must end with this text.
        const std::string tail = "). Nothing of the failed statement took effect.";
        EXPECT_TRUE(msg.size() > tail.size() && msg.compare(msg.size() - tail.size(), tail.size(), tail) == 0)
            << c.what << ": " << msg;
        EXPECT_FALSE(conn.connected()) << c.what;
        EXPECT_EQ(disconnects, 1) << c.what;
        EXPECT_EQ(adminQueryOne("dal_test", "select count(*) from lost"), "0") << c.what;
        // The grid keeps what it showed.
        EXPECT_TRUE(ds.active()) << c.what;
        EXPECT_EQ(ds.recordCount(), 5) << c.what;
        EXPECT_EQ(ds.recNo(), 2) << c.what;
        EXPECT_TRUE(other.active()) << c.what;
        EXPECT_EQ(other.asText("v"), "kept") << c.what;

        // The next request makes a new link.
        adminExec("dal_test", "truncate kill_switch");
        ds.refresh();
        EXPECT_TRUE(conn.connected()) << c.what;
        // One connect, made by the refresh itself, since the counters were reset after this
        // round's connect.
        EXPECT_EQ(connects, 1) << c.what;
        EXPECT_EQ(ds.recNo(), 2) << c.what;
        EXPECT_EQ(ds.asInteger("a"), 3) << c.what;
    }

    // A press of Disconnect still closes every dataset.
    conn.disconnect();
    EXPECT_FALSE(ds.active());
    EXPECT_FALSE(other.active());
}

TEST_F(DataAccess, AFailedSendDropsTheLinkAndNothingTakesEffect)
{
    adminExec("dal_test", "create table if not exists fs (a int); truncate fs");
    // Loads the relay in place of the library, so its failure control can be reached.
    conn.libraryNames = {PQSTUB_RELAY};
    conn.connect();
    const auto failCall = relayFunction<void (*)(long)>("pqstub_fail_call");
    ASSERT_NE(failCall, nullptr);

    const std::size_t n = 10000;
    const struct {
        const char* what;
        long failingCall;  // sends counted from 0; the sync is call n
    } cases[] = {{"first statement", 0}, {"a statement in the middle", n / 2}, {"the sync", n}};
    for (const auto& c : cases) {
        disconnects = 0;
        openWith("select generate_series(1, 3) as a");
        // Arms the relay to fail the chosen send. Sends are counted from 0, so call n = 10000 is
        // the sync after the last insert.
        failCall(c.failingCall);
        const auto e = failureOf([&] { conn.execPipeline(inserts("fs", n)); });
        // Disarmed before any ASSERT can end the case, so the check pipeline below and later
        // rounds run with a working relay.
        failCall(-1);
        ASSERT_TRUE(e) << c.what;
        EXPECT_TRUE(e->linkLost()) << c.what << ": " << e->what();
        EXPECT_FALSE(conn.connected()) << c.what;
        EXPECT_EQ(disconnects, 1) << c.what;
        // The dataset opened before the failed send keeps its three rows.
        EXPECT_EQ(ds.recordCount(), 3) << c.what;
        EXPECT_EQ(adminQueryOne("dal_test", "select count(*) from fs"), "0") << c.what;
        // The relay itself is sound: with no failure chosen the same pipeline goes through.
        ds.close();
        // With no failure armed, three inserts go through on a new link.
        ds.openBatch(inserts("fs", 3));
        EXPECT_EQ(adminQueryOne("dal_test", "select count(*) from fs"), "3") << c.what;
        conn.exec("truncate fs");
    }
}

// After a stop and start, the dataset's first refresh fails with a lost link but keeps its rows;
// the second refresh reconnects and returns to the same row.
TEST_F(DataAccess, ARestartedServerCostsOneRequest)
{
    const TestServer& server = testServer();
    // Runs the cluster script with args; true when it exits with status 0.
    auto cluster = [&](const std::string& args) {
        const std::string cmd = "PGCLUSTER_FAST=1 bash '" SMTPTEST_PGCLUSTER "' " + args + " >/dev/null";
        return std::system(cmd.c_str()) == 0;
    };
    const std::string start = "start '" + server.dir + "' " + std::to_string(server.port) + " pinecrest";
    // Whatever happens here, the server is left running for the tests after.
    struct Restart {
        std::function<bool()> start;
        // The destructor runs start even when an ASSERT returns early, so the server is up for the
        // tests after.
        ~Restart() { start(); }
    } leaveRunning{[&] { return cluster(start); }};

    openWith("select generate_series(1, 4) as a");
    ds.moveTo(1);
    ASSERT_TRUE(cluster("stop '" + server.dir + "'"));
    // The old link now leads to a server that no longer knows it, so the next request fails.
    ASSERT_TRUE(cluster(start));

    const auto e = failureOf([&] { ds.refresh(); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->linkLost()) << e->what();
    EXPECT_EQ(std::string(e->what()).rfind("The link to the server was lost (", 0), 0u) << e->what();
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(ds.recordCount(), 4);
    ds.refresh();
    // openWith made the first connect; only the second refresh made a new link.
    EXPECT_EQ(connects, 2);
    EXPECT_EQ(ds.recNo(), 1);
}

TEST_F(DataAccess, ALockHeldElsewhereEndsThePipelineAfterTheLockTimeout)
{
    adminExec("dal_test", "create table if not exists lk (a int); truncate lk; insert into lk values (1)");
    // The bounds come with the connect, not as statements.
    openWith("select name, setting, source from pg_settings where name in ('client_encoding', 'lock_timeout')"
             " order by name");
    // Rows are ordered by name, so client_encoding is row 0 and lock_timeout is row 1; a source of
    // "client" means the value was set by the client.
    EXPECT_EQ(ds.text(0, 1) + " " + ds.text(0, 2), "UTF8 client");
    EXPECT_EQ(ds.text(1, 1) + " " + ds.text(1, 2), "15000 client") << "15 s at most for a lock";

    conn.disconnect();
    // lockTimeoutMs takes effect at connect, which is why the connection is dropped first and made
    // again after setting 300.
    conn.lockTimeoutMs = 300;
    conn.connect();
    db::Connection holder("holder");
    configure(holder, "dal_test");
    holder.connect();
    // holder keeps the exclusive lock in an open transaction until the rollback below.
    holder.exec("begin; lock table lk in access exclusive mode");
    const auto e = failureOf([&] {
        conn.execPipeline({"update lk set a = a + 1", "update lk set a = a + 1"});
    });
    holder.exec("rollback");
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(e->what()),
              "SQL Error: ERROR:  canceling statement due to lock timeout\nLINE 1: update lk set a = a + 1\n               ^");
    // The first update waited 300 ms for the lock and was canceled; the link stays up.
    EXPECT_EQ(e->failedStatement(), 0);
    EXPECT_TRUE(conn.connected());
    conn.execPipeline({"update lk set a = a + 1", "update lk set a = a + 1"});
    // The refused pipeline changed nothing, so these two updates raise a from 1 to 3.
    EXPECT_EQ(adminQueryOne("dal_test", "select a from lk"), "3");
}

namespace {

// This process's socket whose local end is `port`, or -1.
int socketOnLocalPort(int port)
{
    // Tries every descriptor up to 1023; getsockname fails on closed descriptors and on
    // non-sockets, which are skipped.
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            continue;
        if (local.ss_family == AF_INET && ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port) == port)
            return fd;
        if (local.ss_family == AF_INET6 && ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port) == port)
            return fd;
    }
    return -1;
}

int socketOption(int fd, int level, int name)
{
    // -1 marks a failed getsockopt; none of the expected option values checked below is -1.
    int value = -1;
    socklen_t size = sizeof value;
    return getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
}

}  // namespace

// A dead server or link is noticed without a statement of ours: the link's
// socket comes from the connect with keepalives and a TCP user timeout.
TEST_F(DataAccess, TheLinkNoticesADeadServerThroughKeepalivesAndItsTcpUserTimeout)
{
    // The server reports the client port of this session; the local socket bound to that port is
    // this link's socket.
    openWith("select inet_client_port() as port");
    const int fd = socketOnLocalPort(ds.asInteger("port"));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(socketOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(socketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 10) << "seconds idle before the first probe";
    EXPECT_EQ(socketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5) << "seconds between probes";
    EXPECT_EQ(socketOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3) << "probes";
    EXPECT_EQ(socketOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 15000) << "milliseconds";
}

// A server that takes the connection and never answers. Its 15 s run beside
// the other tests: CTest runs this case on its own.
TEST(ConnectTimeout, ASilentServerIsGivenUpAfterFifteenSeconds)
{
    // A loopback listener on port 0, so the kernel picks a free port, which getsockname then reads
    // back.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), size), 0);
    ASSERT_EQ(listen(listener, 4), 0);  // the kernel completes the handshake; nobody reads
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size), 0);
    const int port = ntohs(at.sin_port);

    db::Connection conn("ZConnection1");
    conn.hostName = "127.0.0.1";
    conn.port = port;
    const auto started = std::chrono::steady_clock::now();
    // The connect runs on its own thread, so the test can bound its wait and then release it by
    // closing the listener.
    auto attempt = std::async(std::launch::async, [&] {
        try {
            conn.connect();
        } catch (const db::DbError& e) {
            return std::string(e.what());
        }
        return std::string("<connected>");
    });
    // Without a bound the connect would wait for ever: closing the listener resets it.
    if (attempt.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        ADD_FAILURE() << "still connecting after 60 s";
    // Closing the listener also ends a connect that never timed out, so the get below cannot hang.
    close(listener);
    const std::string error = attempt.get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The error must be the timeout, not a refused connection.
    EXPECT_EQ(error, "SQL Error: connection to server at \"127.0.0.1\", port " + std::to_string(port)
                         + " failed: timeout expired");
    // libpq counts whole seconds; a loaded machine may wake it late.
    EXPECT_GE(seconds, 14.0);
    EXPECT_LT(seconds, 15.0 + 5.0);
    EXPECT_FALSE(conn.connected());
}

// A plain start opens libpq.so.5 (the runtime package's) before libpq.so (the
// development package's). Where the loader finds them is fixed when a process
// starts: a child of this program looks with both in its LD_LIBRARY_PATH.
TEST(DefaultLibraryNames, TakeLibpqSo5BeforeLibpqSo)
{
    if (std::getenv("SMTPTEST_NAMES_CHILD")) {
        EXPECT_EQ(db::loadPqLibrary(db::defaultPqLibraryNames()).libVersion(), 160004) << "not the stand-in";
        return;
    }
    // The system's libpq as libpq.so, a stand-in of another version as libpq.so.5.
    void* system = dlopen("libpq.so.5", RTLD_NOW);
    ASSERT_NE(system, nullptr);
    Dl_info found{};
    ASSERT_NE(dladdr(dlsym(system, "PQlibVersion"), &found), 0);
    // If both libraries report the same version, the child's check cannot show which one it
    // loaded.
    if (reinterpret_cast<int (*)()>(dlsym(system, "PQlibVersion"))() == 160004)
        GTEST_SKIP() << "the system's libpq has the stand-in's version: the two cannot be told apart";
    // mkdtemp replaces the X's in place and creates the directory.
    char dir[] = "/tmp/smtp-names.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string so5 = std::string(dir) + "/libpq.so.5", so = std::string(dir) + "/libpq.so";
    ASSERT_EQ(symlink(PQSTUB_ALL, so5.c_str()), 0);
    ASSERT_EQ(symlink(found.dli_fname, so.c_str()), 0);
    char self[4096] = {};
    // readlink does not add a terminator; reading at most size - 1 into the zeroed buffer keeps
    // one.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The child reruns this binary, filtered to this test, with the temporary directory as its
    // library path and the variable set that selects the child branch.
    const std::string child = std::string("SMTPTEST_NAMES_CHILD=1 LD_LIBRARY_PATH='") + dir + "' '" + self
                            + "' --gtest_filter=DefaultLibraryNames.* >/dev/null";
    EXPECT_EQ(std::system(child.c_str()), 0) << "the child did not load libpq.so.5";
    unlink(so5.c_str());
    unlink(so.c_str());
    rmdir(dir);
}

// Each database has a different encoding, or a setting that would choose another client encoding.
// The connection must still send and read UTF-8, and the server must count characters rather than
// bytes.
TEST(DataAccessEncoding, TextsTravelAsUtf8WhateverTheDatabaseOrItsSettingsSay)
{
    const struct {
        const char* database;
        const char* encoding;
        const char* setting;  // what would otherwise make the session's client_encoding
        bool holdsEuro;
    } cases[] = {
        {"dal_latin1", "LATIN1", "", false},
        {"dal_utf8_win", "UTF8", "alter database dal_utf8_win set client_encoding = 'WIN1252'", true},
        {"dal_win1252", "WIN1252", "alter role postgres in database dal_win1252 set client_encoding = 'LATIN1'", true},
    };
    // Each text paired with its length in characters, which is less than its length in UTF-8
    // bytes.
    const std::vector<std::pair<std::string, int>> texts{
        {"smtp.müller-café.de", 19}, {"Überweisung fällig", 18}, {"Grüße, Ærø & Ñandú", 18}};
    for (const auto& c : cases) {
        // Dropped with force so that a session left from an earlier run does not block the drop.
        adminExec("postgres", std::string("drop database if exists ") + c.database + " with (force)");
        adminExec("postgres", std::string("create database ") + c.database + " template template0 encoding '"
                                  + c.encoding + "'");
        // An empty setting, tested by its first character, means the case needs none.
        if (*c.setting)
            adminExec("postgres", c.setting);
        db::Connection conn("c");
        configure(conn, c.database);
        db::Dataset ds("d");
        conn.bind(ds);
        conn.connect();
        conn.exec("create table t (id int, v varchar)");
        std::vector<std::string> statements;
        for (std::size_t i = 0; i < texts.size(); ++i)
            statements.push_back("insert into t values (" + std::to_string(i) + ", '" + texts[i].first + "')");
        // The three texts go through one pipeline, then one more row through exec.
        conn.execPipeline(statements);
        conn.exec("insert into t values (9, 'Rechnung')");

        std::string err;
        try {
            // In the LATIN1 database the euro statement is refused and the whole pipeline with it,
            // so id 10 is missing as well: 4 rows (0, 1, 2, 9) instead of 6.
            conn.execPipeline({"insert into t values (10, 'Preis')", "insert into t values (11, '€')"});
        } catch (const db::DbError& e) {
            err = e.what();
        }
        if (c.holdsEuro)
            EXPECT_EQ(err, "") << c.database;
        else
            EXPECT_EQ(err, "SQL Error: ERROR:  character with byte sequence 0xe2 0x82 0xac in encoding \"UTF8\" has "
                           "no equivalent in encoding \"LATIN1\"")
                << c.database;

        ds.sql = "select id, v, length(v) as n, current_setting('client_encoding') as ce from t order by id";
        ds.open();
        ASSERT_EQ(ds.recordCount(), c.holdsEuro ? 6 : 4) << c.database;
        // i and ds.next() advance together, so row i holds texts[i].
        for (std::size_t i = 0; i < texts.size(); ++i, ds.next()) {
            EXPECT_EQ(ds.asText("v"), texts[i].first) << c.database;
            EXPECT_EQ(ds.asInteger("n"), texts[i].second) << c.database << ": the server counts characters";
            EXPECT_EQ(ds.asText("ce"), "UTF8") << c.database;
        }
        if (c.holdsEuro) {
            // recNo 5 is the sixth row, id 11, which holds the euro sign as one character.
            ds.moveTo(5);
            EXPECT_EQ(ds.asText("v"), "€") << c.database;
            EXPECT_EQ(ds.asInteger("n"), 1) << c.database;
        }
    }
}
