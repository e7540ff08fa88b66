// POSIX only (sockets, processes, /proc): built on UNIX alone.
// Load and write-back of N companies: the tool's own way, on the real window
// (offscreen), against one bulk statement doing the same work, on loopback and
// through proxies that add a delay each way. Prints a table.
//
//   smtp_bench [--quick] [--runs 3] [--sizes 250,1000,4000,16000] [--writeback 250,1000,4000,16000]
//              [--delays-us 500,15000] [--linked 1000] [--failing 1000] [--slow-s 60]
//              [--rss-probes 3] [--grid 5000] [--huge 2000000] [--ops 1000] [--only-ops] [--find 10000]
//   smtp_bench --rss-probe [--port P]
//
// --sizes and --writeback: companies for the load and the write-back on
// loopback; --delays-us: one-way delays of the proxies; --linked: companies for
// the load and the write-back through each proxy; --failing: companies for the
// write-back where the middle ticked company fails (0 leaves a case out). A
// case whose first run takes longer than --slow-s runs only once. --quick: small
// sizes and one run, a smoke run of every case; options after it still apply.
// --rss-probe: one load and one write-back of 1,000 companies in this fresh
// process, then its peak resident memory; on the bench's cluster at port P, or
// on one of its own. A full run starts it --rss-probes times. --ops: companies,
// all ticked, for the table of operations (load, Check All, the two "Apply to
// ALL Checked", the write-back with its preview read) with their round trips
// on loopback and through each proxy; --only-ops runs that table alone.
#include "app/tform1.h"
#include "db/connection.h"
#include "db/dataset.h"
#include "bench/bench_support.h"
#include "delay_proxy.h"
#include "settings/load_statements.h"
#include "settings/working_table.h"

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPushButton>
#include <QLineEdit>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::string repoRoot = SMTPBENCH_ROOT;
int serverPort = 0;
double slowSeconds = 60;
constexpr int kProbeCompanies = 1000;

using bench::Cluster;
using bench::sh;

// The window remembers where it connected and keeps a history of
// write-backs: neither in the user's own folders.
void keepSettingsIn(const QTemporaryDir& dir)
{
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
}

void configure(db::Connection& c, int port)
{
    c.hostName = "127.0.0.1";
    c.port = port;
    c.database = "bench";
    c.user = "postgres";
    c.password = "pinecrest";
}

void adminExec(const std::string& sql)
{
    db::Connection c("admin");
    configure(c, serverPort);
    c.connect();
    c.exec(sql);
}

std::string adminQueryOne(const std::string& sql)
{
    db::Connection c("admin");
    configure(c, serverPort);
    db::Dataset d("admin");
    c.bind(d);
    d.sql = sql;
    d.open();
    return d.text(0, 0);
}


Cluster* liveCluster = nullptr;

// For what happens inside the window's handlers, where nothing can be thrown
// back to the bench: stops the cluster and ends the process.
[[noreturn]] void abortBench(const std::string& why)
{
    std::cerr << "bench: " << why << "\n";
    if (liveCluster)
        liveCluster->stop();
    std::exit(1);
}

// A modal window the bench does not know would wait for a click forever.
void watchModals(QTimer& timer)
{
    QObject::connect(&timer, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            abortBench(std::string("a modal window blocks the bench: ") + w->metaObject()->className() + " \""
                       + w->windowTitle().toStdString() + "\"");
    });
    timer.start(500);
}

void seed(int n)
{
    adminExec("truncate lysglb.toggles; delete from lysglb.mpy;"
              "insert into lysglb.mpy (fdid, description) select g, 'Company ' || g from generate_series(1, "
              + std::to_string(n) + ") g;"
              "insert into lysglb.toggles (entity, toggleid, togglevalue) select g, t.id, t.v || "
              "case when t.id in ('SMTP_HOST', 'SMTP_FROM', 'SMTP_USERNAME') then g::text else '' end "
              "from generate_series(1, " + std::to_string(n) + ") g cross join (values "
              "('SMTP_HOST', 'smtp.company'), ('SMTP_FROM', 'office@company'), ('SMTP_SUBJECT', 'Your invoice'),"
              "('SMTP_PORT', '587'), ('SMTP_USERNAME', 'user'), ('SMTP_PASSWORD', 'pw''s'),"
              "('SMTP_SMTPAUTH', '-1'), ('SMTP_BODY', 'Dear customer, please find attached.'),"
              "('SMTP_USESSL', '0'), ('SMTP_SSLTYPE', '1'), ('SMTP_TLSType', '2'), ('SMTP_BCC', 'audit@group'),"
              "('SMTP_REPLYTO', 'reply@company'), ('SMTP_REPLYTOUSER', ''), ('INVOICE_PREFIX', 'INV')) t(id, v);"
              "analyze lysglb.toggles");
}

const char* kBulkFill =
    "update smtp_stuff s set SMTP_Host = t.host, SMTP_From = t.frm, SMTP_Subject = t.subject, SMTP_Port = t.port,"
    " SMTP_Username = t.username, SMTP_Password = t.password, SMTP_smtpAuth = t.auth, SMTP_body = t.body,"
    " SMTP_UseSSL = t.ssl, SMTP_SSLType = t.ssltype, SMTP_TLSType = t.tls, SMTP_BCC = t.bcc,"
    " SMTP_ReplyTo = t.replyto, SMTP_ReplyToUSer = t.replytouser from (select entity,"
    " max(togglevalue) filter (where upper(toggleid) = 'SMTP_HOST') host,"
    " max(togglevalue) filter (where upper(toggleid) = 'SMTP_FROM') frm,"
    " max(togglevalue) filter (where upper(toggleid) = 'SMTP_SUBJECT') subject,"
    " max(togglevalue) filter (where upper(toggleid) = 'SMTP_PORT') port,"
    " max(togglevalue) filter (where upper(toggleid) = 'SMTP_USERNAME') username,"
    " max(togglevalue) filter (where upper(toggleid) = 'SMTP_PASSWORD') password,"
    " coalesce(max(nullif(togglevalue, '')::int) filter (where upper(toggleid) = 'SMTP_SMTPAUTH'), 0) = -1 auth,"
    " max(togglevalue) filter (where upper(toggleid) = 'SMTP_BODY') body,"
    " coalesce(max(nullif(togglevalue, '')::int) filter (where upper(toggleid) = 'SMTP_USESSL'), 0) = -1 ssl,"
    " max(togglevalue) filter (where upper(toggleid) = 'SMTP_SSLTYPE') ssltype,"
    " nullif(max(togglevalue) filter (where upper(toggleid) = 'SMTP_TLSTYPE'), '')::int tls,"
    " max(togglevalue) filter (where upper(toggleid) = 'SMTP_BCC') bcc,"
    " max(togglevalue) filter (where upper(toggleid) = 'SMTP_REPLYTO') replyto,"
    " coalesce(max(nullif(togglevalue, '')::int) filter (where upper(toggleid) = 'SMTP_REPLYTOUSER'), 0) = -1"
    " replytouser from lysglb.toggles where toggleid ilike '%smtp%' group by entity) t where s._entity = t.entity";

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0, Clock::time_point t1 = Clock::now())
{
    return std::chrono::duration<double>(t1 - t0).count();
}

double seconds(const std::function<void()>& f)
{
    const auto t0 = Clock::now();
    f();
    return since(t0);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Freed heap goes back to the system first, so that a row's peak is not
// the leftovers of the rows before it.
void resetPeak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

long peakKiB()
{
    return bench::statusKb("VmHWM:");
}

std::string linkLabel(int delayUs)
{
    if (delayUs == 0)
        return "loopback";
    char buf[32];
    const double ms = 2 * delayUs / 1000.0;
    std::snprintf(buf, sizeof buf, ms == double(long(ms)) ? "%.0f ms RTT" : "%.1f ms RTT", ms);
    return buf;
}

enum Group { LoadLoopback, LoadLinked, WriteBackLoopback, WriteBackLinked, WriteBackFailing };

struct Row {
    Group group;
    int linkIndex;
    std::string what;
    int n;
    std::string link;
    std::vector<double> tool, cpu, bulk;
    long peak = 0;
    int runsAsked = 0;
};

// Repeats a case's timed part; a first run slower than --slow-s is the only one.
void repeat(int runs, const std::vector<double>& tool, const std::function<void()>& once)
{
    for (int r = 0; r < runs; ++r) {
        once();
        if (r == 0 && !tool.empty() && tool.front() > slowSeconds)
            break;
    }
}

// A window with a preview before the write-back writes straight on, as if
// "Write" were pressed at once; the preview's own work stays in the timing.
template <class Form>
void writeWithoutPreview(Form& form)
{
    if constexpr (requires { form.runPreview; })
        form.runPreview = [](auto&) { return true; };
}

// One window per case, connected first so that connecting is not timed. An
// error box ends the bench unless the case waits for one.
struct Window {
    explicit Window(int port, bool errorExpected = false)
    {
        form.showMessage = [this, errorExpected](const QString&, const QString& text, bool isError) {
            if (!(isError && errorExpected))
                abortBench("unexpected box: " + text.toStdString());
            if (errorBoxes++ == 0) {
                errorAt = Clock::now();
                errorCpu = cpuSeconds();
                errorText = text.toStdString();
                errorText = errorText.substr(0, errorText.find('\n'));
            }
        };
        writeWithoutPreview(form);
        // The Config box as a user fills it; the one it remembers has no password.
        form.edit1->setText("127.0.0.1");
        form.edit2->setText("bench");
        form.edit6->setText("postgres");
        form.edit7->setText("pinecrest");
        form.edit8->setText(QString::number(port));
        form.show();
        form.Button3->click();
    }
    void load(int n)
    {
        form.cxButton1->click();
        if (form.session.grid().recordCount() != n)
            throw std::runtime_error("load gave " + std::to_string(form.session.grid().recordCount()) + " rows, not "
                                     + std::to_string(n));
    }
    TForm1 form;
    int errorBoxes = 0;
    Clock::time_point errorAt;
    double errorCpu = 0;
    std::string errorText;
};

// The write-back's 14 calls per company, from the grid's values, as one
// statement; `only` limits it to some companies.
std::string bulkWriteBack(const db::Dataset& g, const std::set<int>* only = nullptr)
{
    std::string values;
    const int entity = g.fieldIndex("_entity");
    for (int r = 0, n = g.recordCount(); r < n; ++r) {
        if (only && !only->count(std::stoi(g.text(r, entity))))
            continue;
        for (int f = 0; f < g.fieldCount(); ++f) {
            std::string name = g.fieldName(f);
            if (name.find("smtp") == std::string::npos)
                continue;
            values += (values.empty() ? "(" : ",(") + g.text(r, entity) + "," + settings::quoted(name) + ","
                    + settings::quoted(g.text(r, f)) + ")";
        }
    }
    return "select lysglb.update_toggles(e, n, v) from (values " + values + ") t(e, n, v)";
}

void runBulk(Row& row, int port, const std::function<void(db::Connection&)>& once)
{
    db::Connection c("bulk");
    configure(c, port);
    c.connect();
    for (std::size_t r = 0; r < row.tool.size(); ++r)
        row.bulk.push_back(seconds([&] { once(c); }));
}

// Per company: SMTP toggles written since the last markUnwritten(), and all.
std::map<int, std::pair<int, int>> writtenToggles()
{
    db::Connection c("check");
    configure(c, serverPort);
    db::Dataset d("check");
    c.bind(d);
    d.sql = "select entity, count(*) filter (where changed_at > '2000-01-02'), count(*) from lysglb.toggles"
            " where toggleid ilike '%smtp%' group by entity";
    d.open();
    std::map<int, std::pair<int, int>> out;
    for (int r = 0; r < d.recordCount(); ++r)
        out[std::stoi(d.text(r, 0))] = {std::stoi(d.text(r, 1)), std::stoi(d.text(r, 2))};
    return out;
}

// Dates every toggle back, past the failing trigger, so that a write shows.
void markUnwritten(bool restartFailing = false)
{
    adminExec(std::string("set session_replication_role = replica;"
                          "update lysglb.toggles set changed_at = '2000-01-01';")
              + (restartFailing ? "select setval('bench_fail_calls', 1, false)" : ""));
}

Row benchLoad(int n, int port, int linkIndex, const std::string& link, int runs)
{
    Row row{linkIndex ? LoadLinked : LoadLoopback, linkIndex, "load", n, link};
    row.runsAsked = runs;
    resetPeak();
    repeat(runs, row.tool, [&] {
        Window w(port);
        const double c0 = cpuSeconds();
        row.tool.push_back(seconds([&] { w.load(n); }));
        row.cpu.push_back(cpuSeconds() - c0);
    });
    row.peak = peakKiB();
    runBulk(row, port, [](db::Connection& c) {
        c.exec(settings::rebuildScript(c.serverVersion()));
        c.exec(kBulkFill);
        c.exec(std::string(settings::kGridQuery));
    });
    return row;
}

Row benchWriteBack(int n, int port, int linkIndex, const std::string& link, int runs)
{
    Row row{linkIndex ? WriteBackLinked : WriteBackLoopback, linkIndex, "write-back", n, link};
    row.runsAsked = runs;
    Window w(port);
    w.load(n);
    w.form.CheckAll1->trigger();
    markUnwritten();
    resetPeak();
    repeat(runs, row.tool, [&] {
        const double c0 = cpuSeconds();
        row.tool.push_back(seconds([&] { w.form.cxButton4->click(); }));
        row.cpu.push_back(cpuSeconds() - c0);
    });
    row.peak = peakKiB();
    int whole = 0;
    for (const auto& [entity, toggles] : writtenToggles())
        whole += toggles.first == toggles.second;
    if (whole != n)
        throw std::runtime_error("the write-back wrote " + std::to_string(whole) + " of " + std::to_string(n)
                                 + " companies whole");
    const std::string sql = bulkWriteBack(w.form.session.grid());
    runBulk(row, port, [&](db::Connection& c) { c.exec(sql); });
    return row;
}

struct FailState {
    int failingEntity = 0, failingPosition = 0, ticked = 0;
    int writtenBefore = 0, before = 0;  // companies with all their toggles written
    int failingWritten = 0, failingToggles = 0;
    int touchedAfter = 0, after = 0;  // companies with any toggle written
    bool errorBox = false;
    std::string errorText;
    bool expected() const
    {
        return errorBox && writtenBefore == before && failingWritten == 0 && touchedAfter == 0;
    }
};

// The write-back of every ticked company where the middle one fails from its
// 4th call on, timed until the error box; the bulk statement writes the
// companies before it.
Row benchWriteBackFailing(int n, int port, int runs, FailState& state)
{
    Row row{WriteBackFailing, 0, "write-back, 1 failing", n, "loopback"};
    row.runsAsked = runs;
    std::vector<int> ticked;
    {
        Window w(port);
        w.load(n);
        w.form.CheckAll1->trigger();
        // In the order the write-back walks the grid.
        const db::Dataset& g = w.form.session.grid();
        const int tick = g.fieldIndex("_update"), entity = g.fieldIndex("_entity");
        for (int r = 0, n = g.recordCount(); r < n; ++r)
            if (g.value(r, tick) == "t")
                ticked.push_back(std::stoi(g.text(r, entity)));
    }
    const std::size_t mid = ticked.size() / 2;
    state.ticked = int(ticked.size());
    state.failingPosition = int(mid) + 1;
    state.failingEntity = ticked.at(mid);
    const std::set<int> before(ticked.begin(), ticked.begin() + long(mid));
    const std::set<int> after(ticked.begin() + long(mid) + 1, ticked.end());
    adminExec("create sequence bench_fail_calls;"
              "create function bench_fail_toggle() returns trigger language plpgsql as $$ begin"
              " if nextval('bench_fail_calls') >= 4 then"
              "  raise exception 'company % refuses its toggles', new.entity;"
              " end if; return new; end $$;"
              "create trigger bench_fail before insert or update on lysglb.toggles for each row when (new.entity = "
              + std::to_string(state.failingEntity) + ") execute procedure bench_fail_toggle()");

    resetPeak();
    std::string sql;
    repeat(runs, row.tool, [&] {
        Window w(port, true);
        w.load(n);
        w.form.CheckAll1->trigger();
        if (sql.empty())
            sql = bulkWriteBack(w.form.session.grid(), &before);
        markUnwritten(true);
        const double c0 = cpuSeconds();
        const auto t0 = Clock::now();
        w.form.cxButton4->click();
        const auto t1 = Clock::now();
        const double c1 = cpuSeconds();
        state.errorBox = w.errorBoxes > 0;
        state.errorText = w.errorText;
        row.tool.push_back(since(t0, state.errorBox ? w.errorAt : t1));
        row.cpu.push_back((state.errorBox ? w.errorCpu : c1) - c0);

        const auto written = writtenToggles();
        const auto count = [&](const std::set<int>& companies, bool whole) {
            int k = 0;
            for (int e : companies) {
                const auto it = written.find(e);
                if (it != written.end() && (whole ? it->second.first == it->second.second : it->second.first > 0))
                    ++k;
            }
            return k;
        };
        state.before = int(before.size());
        state.after = int(after.size());
        state.writtenBefore = count(before, true);
        state.touchedAfter = count(after, false);
        const auto failing = written.find(state.failingEntity);
        state.failingWritten = failing == written.end() ? 0 : failing->second.first;
        state.failingToggles = failing == written.end() ? 0 : failing->second.second;
        if (!state.expected())
            std::cerr << "bench: the failing write-back left an unexpected state\n";
    });
    row.peak = peakKiB();
    runBulk(row, port, [&](db::Connection& c) { c.exec(sql); });
    adminExec("drop trigger bench_fail on lysglb.toggles; drop function bench_fail_toggle();"
              "drop sequence bench_fail_calls");
    return row;
}

// The grid with many companies: a refresh, best fit of every column, and
// painting the last page after a scroll to the bottom.
void benchGrid(int n, int runs)
{
    seed(n);
    Window w(serverPort);
    w.form.resize(1297, 644);
    w.load(n);
    std::vector<double> refresh, fit, paint;
    for (int r = 0; r < runs; ++r) {
        refresh.push_back(seconds([&] { w.form.session.refreshGrid(); }));
        fit.push_back(seconds([&] { w.form.v_query->fitColumnsToContents(); }));
        paint.push_back(seconds([&] {
            w.form.v_query->scrollToBottom();
            (void)w.form.v_query->grab();
            w.form.v_query->scrollToTop();
            (void)w.form.v_query->grab();
        }));
    }
    std::printf("\ngrid with %d companies: refresh %.1f ms, best fit %.1f ms, scroll to the end and back with "
                "two full paints %.1f ms (medians of %d)\n",
                n, median(refresh) * 1e3, median(fit) * 1e3, median(paint) * 1e3, runs);
}

long rssKiB()
{
    return bench::statusKb("VmRSS:");
}

// Finding companies among n: 20 keystrokes into the find box, each until the
// grid is painted; a sort by host; "Tick Shown Companies" of the half that
// the find shows; the process's peak memory against that of the load.
void benchFind(int n)
{
    seed(n);
    adminExec("update lysglb.toggles set togglevalue = 'mail.old-host.example' where upper(toggleid) = 'SMTP_HOST' "
              "and entity % 2 = 0");
    resetPeak();
    const long before = rssKiB();
    Window w(serverPort);
    w.form.resize(1297, 644);
    w.load(n);
    // A second of the event loop after the load, as before anyone types:
    // the Log tab lays out the load's entries meanwhile, piece by piece.
    const auto idle = Clock::now();
    while (since(idle) < 1.0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    (void)w.form.grab();
    const long loadPeak = peakKiB();
    auto* page = w.form.cxTabSheet1;
    // As the window paints after an event: the view's delayed layout, then a
    // paint of the page on the screen (grab() would also lay out the hidden
    // Log tab).
    auto paint = [&] {
        QCoreApplication::processEvents();
        page->repaint();
    };
    const std::string typed = "mail.old-host.exampl";  // 20 keystrokes
    std::vector<double> keys;
    for (const char c : typed) {
        const QString text(QChar::fromLatin1(c));
        keys.push_back(seconds([&] {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
            QApplication::sendEvent(w.form.edtFind, &press);
            QApplication::sendEvent(w.form.edtFind, &release);
            paint();
        }));
    }
    const int shown = w.form.v_query->model()->rowCount();
    if (w.form.edtFind->text().toStdString() != typed || shown != n / 2)
        throw std::runtime_error("the find box shows " + std::to_string(shown) + " companies for \""
                                 + w.form.edtFind->text().toStdString() + "\"");

    w.form.edtFind->clear();
    paint();
    const double sortSeconds = seconds([&] {
        w.form.v_query->horizontalHeader()->setSortIndicator(3, Qt::AscendingOrder);  // as a click on "smtp_host"
        paint();
    });
    const double sortBackSeconds = seconds([&] {
        w.form.v_query->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        paint();
    });

    w.form.edtFind->setText(QString::fromStdString(typed));
    paint();
    const std::size_t logged = w.form.session.activityLog().entries().size();
    const double tickSeconds = seconds([&] {
        w.form.TickShown1->trigger();
        paint();
    });
    const std::size_t statements = w.form.session.activityLog().entries().size() - logged;
    const std::string status = w.form.lblTicked->text().toStdString();
    const long peak = peakKiB();

    std::vector<double> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    std::printf("\nfind among %d companies (the grid painted after each step):\n"
                "  a keystroke in the find box: median %.1f ms, slowest of %zu %.1f ms; the first (which also "
                "reads every row's text) %.1f ms; \"%s\" shows %d\n"
                "  a sort by host: %.1f ms; back to entity order: %.1f ms\n"
                "  \"Tick Shown Companies\" of %d shown: %.0f ms, %zu statement(s); the status line: \"%s\"\n"
                "  peak resident memory: %.1f MiB after the load, %.1f MiB after all of it (%+.1f %%); the "
                "window before the load %.1f MiB\n",
                n, median(keys) * 1e3, keys.size(), sorted.back() * 1e3, keys.front() * 1e3, typed.c_str(), shown,
                sortSeconds * 1e3, sortBackSeconds * 1e3, shown, tickSeconds * 1e3, statements, status.c_str(),
                loadPeak / 1024.0, peak / 1024.0, 100.0 * (double(peak) - double(loadPeak)) / double(loadPeak),
                before / 1024.0);
}

// Focusing a company whose text settings each hold one line of `chars`
// characters (a minified HTML body, say), from a company of ordinary size;
// the window is painted after each move.
void benchHugeFocus(int chars, int runs)
{
    seed(2);
    const std::string n = std::to_string(chars);
    adminExec("update lysglb.toggles set togglevalue = repeat('<td>x</td>', " + n + " / 10) where entity = 2 and "
              "upper(toggleid) in ('SMTP_HOST', 'SMTP_FROM', 'SMTP_SUBJECT', 'SMTP_USERNAME', 'SMTP_PASSWORD', "
              "'SMTP_BODY', 'SMTP_BCC', 'SMTP_REPLYTO')");
    Window w(serverPort);
    w.form.resize(1297, 644);
    const double loadSeconds = seconds([&] {
        w.load(2);
        (void)w.form.grab();
    });
    auto* grid = w.form.v_query;
    const double fitSeconds = seconds([&] { grid->fitColumnsToContents(); });
    std::vector<double> focus, back;
    for (int r = 0; r < runs; ++r) {
        focus.push_back(seconds([&] {
            grid->setCurrentIndex(grid->model()->index(1, 1));
            (void)w.form.grab();
        }));
        back.push_back(seconds([&] {
            grid->setCurrentIndex(grid->model()->index(0, 1));
            (void)w.form.grab();
        }));
    }
    grid->setCurrentIndex(grid->model()->index(1, 1));
    const auto& body = w.form.session.focus().stored()[settings::Body];
    if (!body || body->size() < std::size_t(chars))
        throw std::runtime_error("the focused company does not hold the whole body");
    std::printf("\nfocus a company with eight %d-character one-line texts, with a full paint: %.0f ms; back to "
                "an ordinary one: %.0f ms (medians of %d); the load of the two companies with best fit and a "
                "full paint: %.0f ms, of which best fit %.0f ms\n",
                chars, median(focus) * 1e3, median(back) * 1e3, runs, loadSeconds * 1e3, fitSeconds * 1e3);
}

// The operations an administrator runs over many companies, timed on a
// window: their times and round trips (counted by the proxy the window talks
// through).
struct Operation {
    const char* name;
    std::function<void(Window&)> run;
};

void typeIntoEditors(TForm1& f)
{
    f.LabeledEdit1->setText("relay.group.example");
    f.LabeledEdit4->setText("2525");
    f.LabeledEdit2->setText("office@group.example");
    f.cxCheckBox1->setChecked(true);  // "Y/N" of the From address
}

const std::vector<Operation>& operations()
{
    static const std::vector<Operation> ops = {
        {"load", nullptr},  // on a window of its own each time
        {"Check All", [](Window& w) { w.form.CheckAll1->trigger(); }},
        {"Apply to ALL Checked (server settings)", [](Window& w) { w.form.cxButton5->click(); }},
        {"Apply to ALL Checked (default values)", [](Window& w) { w.form.cxButton6->click(); }},
        {"write-back with its preview read", [](Window& w) { w.form.cxButton4->click(); }},
    };
    return ops;
}

struct OpMeasure {
    std::vector<double> times;
    std::set<long> trips;
};

// Every operation `runs` times on N companies through `port`; `proxy` is the
// index of the proxy behind that port, or -1 for none (no count).
std::vector<OpMeasure> measureOperations(int n, int port, int runs, const DelayProxyProcess& proxies, int proxy,
                                         const std::vector<bool>& skip = {})
{
    const auto skipped = [&](std::size_t i) { return i < skip.size() && skip[i]; };
    const auto trips = [&] { return proxy < 0 ? 0L : proxies.roundTrips(std::size_t(proxy)); };
    adminExec("update lysglb.toggles set togglevalue = 'smtp.company' || entity where upper(toggleid) = 'SMTP_HOST'");
    std::vector<OpMeasure> out(operations().size());
    for (int r = 0; r < runs && !skipped(0); ++r) {
        Window w(port);
        const long t0 = trips();
        out[0].times.push_back(seconds([&] { w.load(n); }));
        out[0].trips.insert(trips() - t0);
    }
    Window w(port);
    w.load(n);
    typeIntoEditors(w.form);
    for (std::size_t i = 1; i < operations().size(); ++i)
        for (int r = 0; r < runs && !skipped(i); ++r) {
            const long t0 = trips();
            out[i].times.push_back(seconds([&] { operations()[i].run(w); }));
            out[i].trips.insert(trips() - t0);
            if (out[i].times.front() > slowSeconds)
                break;  // once is enough to tell (--slow-s)
        }
    // The server settings applied and written back reach every company's store.
    if (!skipped(2) && !skipped(4) && adminQueryOne("select count(*) from lysglb.toggles where upper(toggleid) = 'SMTP_HOST' and "
                      "togglevalue = 'relay.group.example'") != std::to_string(n))
        throw std::runtime_error("the operations did not reach every company's store");
    return out;
}

std::string tripsText(const std::set<long>& trips)
{
    if (trips.empty() || *trips.begin() < 0)
        return "?";
    if (trips.size() == 1)
        return std::to_string(*trips.begin());
    return std::to_string(*trips.begin()) + " to " + std::to_string(*trips.rbegin());
}

// Loopback is timed directly and counted through the proxy without delay;
// each delayed link is timed and counted through its proxy.
void benchOperations(int n, int runs, const std::vector<int>& delaysUs, const DelayProxyProcess& proxies)
{
    seed(n);
    adminExec("vacuum analyze lysglb.toggles");
    const int counting = int(delaysUs.size());  // the proxy without delay
    // Counted, and warming the server up for the timed runs.
    const auto counted = measureOperations(n, proxies.ports()[std::size_t(counting)], 1, proxies, counting);
    // One run of every link in turn, so that a busy moment of the machine
    // falls on all of them alike.
    std::vector<std::vector<OpMeasure>> links(delaysUs.size() + 1, std::vector<OpMeasure>(operations().size()));
    for (int r = 0; r < runs; ++r)
        for (std::size_t l = 0; l < links.size(); ++l) {
            // An operation whose first run took longer than --slow-s runs once.
            std::vector<bool> skip;
            for (const auto& op : links[l])
                skip.push_back(!op.times.empty() && op.times.front() > slowSeconds);
            const auto m = l == 0 ? measureOperations(n, serverPort, 1, proxies, -1, skip)
                                  : measureOperations(n, proxies.ports()[l - 1], 1, proxies, int(l - 1), skip);
            for (std::size_t i = 0; i < m.size(); ++i) {
                links[l][i].times.insert(links[l][i].times.end(), m[i].times.begin(), m[i].times.end());
                links[l][i].trips.insert(m[i].trips.begin(), m[i].trips.end());
            }
        }
    for (std::size_t i = 0; i < counted.size(); ++i)
        links[0][i].trips = counted[i].trips;

    std::printf("\nOperations on %d ticked companies, median of %d run(s); round trips: requests the tool waited "
                "for, counted by the proxy (loopback: through one without delay).\n\n",
                n, runs);
    std::printf("| operation | companies | link | time | round trips | ratio to loopback |\n");
    std::printf("|---|---:|---|---:|---:|---:|\n");
    std::string verdicts;
    for (std::size_t i = 0; i < operations().size(); ++i) {
        const double base = median(links[0][i].times);
        for (std::size_t l = 0; l < links.size(); ++l) {
            const double t = median(links[l][i].times);
            const std::string link = linkLabel(l == 0 ? 0 : delaysUs[l - 1]);
            std::printf("| %s | %d | %s | %.3f s | %s | %.2fx |\n", operations()[i].name, n, link.c_str(), t,
                        tripsText(links[l][i].trips).c_str(), t / base);
            if (l == 0)
                continue;
            // Within the loopback time plus 4 round trips; the load within 1.5x too.
            const double rtt = 2 * delaysUs[l - 1] / 1e6;
            const bool within = t <= base + 4 * rtt && (i != 0 || t <= 1.5 * base);
            char buf[256];
            std::snprintf(buf, sizeof buf, "  %s, %s: %+.0f ms over loopback (%.1f round trips' time)%s: %s\n",
                          operations()[i].name, link.c_str(), (t - base) * 1e3, (t - base) / rtt,
                          i == 0 ? ", ratio within 1.5x" : "", within ? "within the goal" : "NOT within the goal");
            verdicts += buf;
        }
    }
    std::printf("\nAgainst the goals (loopback time plus 4 round trips%s):\n%s", ", the load also 1.5x",
                verdicts.c_str());
}

// One load and one write-back of 1,000 companies; the process's peak after them.
long rssProbe()
{
    seed(kProbeCompanies);
    Window w(serverPort);
    w.load(kProbeCompanies);
    w.form.CheckAll1->trigger();
    w.form.cxButton4->click();
    return peakKiB();
}

std::vector<int> parseList(const std::string& s)
{
    std::vector<int> out;
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, ','))
        if (!part.empty())
            out.push_back(std::stoi(part));
    return out;
}

struct Options {
    std::vector<int> loads{250, 1000, 4000, 16000};
    std::vector<int> writeBacks{250, 1000, 4000, 16000};
    std::vector<int> delaysUs{500, 15000};
    int linked = 1000, failing = 1000, runs = 3, grid = 5000, rssProbes = 3, huge = 2000000, ops = 1000, find = 10000;
    bool rssProbe = false, onlyOps = false;
    int probePort = 0;
};

const char* kUsage =
    "usage: smtp_bench [--quick] [--runs 3] [--sizes 250,1000,4000,16000] [--writeback 250,1000,4000,16000]\n"
    "                  [--delays-us 500,15000] [--linked 1000] [--failing 1000] [--slow-s 60]\n"
    "                  [--rss-probes 3] [--grid 5000] [--huge 2000000] [--ops 1000] [--only-ops] [--find 10000]\n"
    "       smtp_bench --rss-probe [--port P]\n";

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--quick") {
            o.loads = {100, 400};
            o.writeBacks = {100, 400};
            o.linked = 100;
            o.failing = 100;
            o.runs = 1;
            o.grid = 1000;
            o.rssProbes = 1;
            o.huge = 200000;
            o.ops = 100;
            o.find = 1000;
        }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            continue;
        if (a == "--rss-probe") {
            o.rssProbe = true;
            continue;
        }
        if (a == "--only-ops") {
            o.onlyOps = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const std::string v = argv[++i];
        if (a == "--sizes")
            o.loads = parseList(v);
        else if (a == "--writeback")
            o.writeBacks = parseList(v);
        else if (a == "--delays-us" || a == "--delay-us")
            o.delaysUs = parseList(v);
        else if (a == "--linked")
            o.linked = std::stoi(v);
        else if (a == "--failing")
            o.failing = std::stoi(v);
        else if (a == "--runs")
            o.runs = std::max(1, std::stoi(v));
        else if (a == "--slow-s")
            slowSeconds = std::stod(v);
        else if (a == "--rss-probes")
            o.rssProbes = std::stoi(v);
        else if (a == "--grid")
            o.grid = std::stoi(v);
        else if (a == "--huge")
            o.huge = std::stoi(v);
        else if (a == "--ops")
            o.ops = std::stoi(v);
        else if (a == "--find")
            o.find = std::stoi(v);
        else if (a == "--port")
            o.probePort = std::stoi(v);
        else
            return false;
    }
    return true;
}

void printTable(std::vector<Row>& rows, int runs)
{
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return std::tie(a.group, a.linkIndex, a.n) < std::tie(b.group, b.linkIndex, b.n);
    });
    std::printf("\nTool and bulk statement: median of %d run(s); tool CPU: this process's CPU time in the timed "
                "part (the proxies run in a process of their own); peak RSS: the process's VmHWM over the row's "
                "runs, reset at the row's start.\n\n",
                runs);
    std::printf("| case | companies | link | tool | of which tool CPU | bulk statement | ratio | peak RSS |\n");
    std::printf("|---|---:|---|---:|---:|---:|---:|---:|\n");
    bool capped = false;
    for (const auto& r : rows) {
        const bool once = int(r.tool.size()) < r.runsAsked;
        capped = capped || once;
        std::printf("| %s | %d | %s | %.3f s%s | %.3f s | %.3f s | %.1fx | %ld MiB |\n", r.what.c_str(), r.n,
                    r.link.c_str(), median(r.tool), once ? " (1 run)" : "", median(r.cpu), median(r.bulk),
                    median(r.tool) / median(r.bulk), r.peak / 1024);
    }
    if (capped)
        std::printf("\n(1 run): its first run took over %.0f s, so it ran only once (--slow-s).\n", slowSeconds);
    if (runs > 1) {
        std::printf("\nSpread of the tool's runs (min to max):\n");
        for (const auto& r : rows)
            if (r.tool.size() > 1)
                std::printf("  %s, %d, %s: %.3f to %.3f s\n", r.what.c_str(), r.n, r.link.c_str(),
                            *std::min_element(r.tool.begin(), r.tool.end()),
                            *std::max_element(r.tool.begin(), r.tool.end()));
    }
    for (Group g : {LoadLoopback, WriteBackLoopback}) {
        std::string line;
        const Row* prev = nullptr;
        for (const auto& r : rows) {
            if (r.group != g)
                continue;
            if (prev) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "%s%d to %d: %.1fx", line.empty() ? "" : ", ", prev->n, r.n,
                              median(r.tool) / median(prev->tool));
                line += buf;
            }
            prev = &r;
        }
        if (!line.empty())
            std::printf("\n%s growth on loopback: %s", g == LoadLoopback ? "Load" : "Write-back", line.c_str());
    }
    std::printf("\n");
}

int fullRun(const Options& o, Cluster& cluster, const DelayProxyProcess& proxies)
{
    const auto start = Clock::now();
    if (o.onlyOps) {
        benchOperations(o.ops, o.runs, o.delaysUs, proxies);
        std::printf("\nbench took %.0f s\n", since(start));
        return 0;
    }
    std::vector<Row> rows;
    std::set<int> sizes(o.loads.begin(), o.loads.end());
    sizes.insert(o.writeBacks.begin(), o.writeBacks.end());
    if (o.linked > 0 && !o.delaysUs.empty())
        sizes.insert(o.linked);
    if (o.failing > 0)
        sizes.insert(o.failing);
    const auto has = [](const std::vector<int>& v, int n) { return std::find(v.begin(), v.end(), n) != v.end(); };
    const auto done = [&](const Row& r) {
        std::cerr << "bench: " << r.what << " " << r.n << " " << r.link << ":";
        for (double t : r.tool)
            std::cerr << " " << t;
        std::cerr << " s (bulk " << median(r.bulk) << " s)\n";
        rows.push_back(r);
    };
    FailState failState;
    for (int n : sizes) {
        seed(n);
        if (has(o.loads, n))
            done(benchLoad(n, cluster.port, 0, "loopback", o.runs));
        if (n == o.linked)
            for (std::size_t i = 0; i < o.delaysUs.size(); ++i)
                done(benchLoad(n, proxies.ports()[i], int(i) + 1, linkLabel(o.delaysUs[i]), o.runs));
        if (has(o.writeBacks, n))
            done(benchWriteBack(n, cluster.port, 0, "loopback", o.runs));
        if (n == o.linked)
            for (std::size_t i = 0; i < o.delaysUs.size(); ++i)
                done(benchWriteBack(n, proxies.ports()[i], int(i) + 1, linkLabel(o.delaysUs[i]), o.runs));
        if (n == o.failing)
            done(benchWriteBackFailing(n, cluster.port, o.runs, failState));
    }
    printTable(rows, o.runs);

    if (o.failing > 0) {
        const FailState& s = failState;
        std::printf("\nWrite-back, 1 failing: of %d ticked companies, number %d (entity %d) fails from its 4th "
                    "call on. %s; the store after it: %d of the %d companies before it written whole, the failing "
                    "one %d of %d toggles written, %d of the %d after it touched: %s.\n",
                    s.ticked, s.failingPosition, s.failingEntity,
                    s.errorBox ? ("Error box: \"" + s.errorText.substr(0, 160) + "\"").c_str() : "NO error box",
                    s.writtenBefore, s.before, s.failingWritten, s.failingToggles, s.touchedAfter, s.after,
                    s.expected() ? "as expected" : "NOT as expected");
    }

    if (o.rssProbes > 0) {
        char self[PATH_MAX] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
            throw std::runtime_error("cannot find this program's path");
        std::vector<double> kib;
        for (int i = 0; i < o.rssProbes; ++i) {
            const std::string out =
                sh(std::string(self) + " --rss-probe --port " + std::to_string(cluster.port));
            const auto at = out.rfind("VmHWM ");
            if (at == std::string::npos)
                throw std::runtime_error("rss probe said: " + out);
            kib.push_back(std::stod(out.substr(at + 6)));
        }
        std::printf("\nPeak RSS of a fresh process after one load and one write-back of %d companies "
                    "(--rss-probe, median of %d): %.0f MiB (%.0f kB)\n",
                    kProbeCompanies, o.rssProbes, median(kib) / 1024, median(kib));
    }
    if (o.grid > 0)
        benchGrid(o.grid, o.runs);
    if (o.huge > 0)
        benchHugeFocus(o.huge, o.runs);
    if (o.ops > 0)
        benchOperations(o.ops, o.runs, o.delaysUs, proxies);
    if (o.find > 0)
        benchFind(o.find);
    std::printf("\nbench took %.0f s\n", since(start));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    try {
        if (!parse(argc, argv, o)) {
            std::cerr << kUsage;
            return 2;
        }
    } catch (const std::exception&) {
        std::cerr << kUsage;
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");

    if (o.rssProbe && o.probePort > 0) {
        serverPort = o.probePort;
        QApplication app(argc, argv);
        QTemporaryDir settingsDir;
        keepSettingsIn(settingsDir);
        QTimer modalWatch;
        watchModals(modalWatch);
        try {
            std::printf("rss-probe: VmHWM %ld kB\n", rssProbe());
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "bench: " << e.what() << "\n";
            return 1;
        }
    }

    int rc = 0;
    try {
        Cluster cluster(repoRoot);
        serverPort = cluster.port;
        cluster.exec(sh("cat " + repoRoot + "/sample/schema.sql"));
        // The proxies fork before this process has any thread of its own.
        std::vector<std::chrono::microseconds> delays;
        for (int d : o.delaysUs)
            delays.emplace_back(d);
        delays.emplace_back(0);  // last: the one that only counts round trips
        std::unique_ptr<DelayProxyProcess> proxies;
        if (!o.rssProbe)
            proxies = std::make_unique<DelayProxyProcess>(cluster.port, delays);
        liveCluster = &cluster;
        QApplication app(argc, argv);
        QTemporaryDir settingsDir;
        keepSettingsIn(settingsDir);
        QTimer modalWatch;
        watchModals(modalWatch);
        try {
            if (o.rssProbe)
                std::printf("rss-probe: VmHWM %ld kB\n", rssProbe());
            else
                rc = fullRun(o, cluster, *proxies);
        } catch (const std::exception& e) {
            std::cerr << "bench: " << e.what() << "\n";
            rc = 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "bench: " << e.what() << "\n";
        rc = 1;
    }
    return rc;
}
