/*
 * Drives the command-line check from parsed options to exit status. runCheckCommand reads the
 * toggle store over a database connection and passes it to checkInput, which splits it into
 * companies to check and finished rows for those it cannot check. It runs a CompanyCheck inside a
 * local Qt event loop, merges both row sets with mergedRows, and hands them to runOutput for the
 * report and status. Every failure before the report takes one path, which writes either a plugin
 * UNKNOWN line or an error on stderr.
 */
#include "check_command.h"

#include "db/connection.h"
#include "db/dataset.h"
#include "db/text_encoding.h"
#include "activity/save_file.h"
#include "mail/companies.h"
#include "mail/company_check.h"
#include "mail/delivery.h"
#include "mail/nagios_output.h"
#include "mail/outcome.h"
#include "mail/run_output.h"
#include "settings/store_read.h"

#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace mail {

int exitStatus(const std::vector<ResultRow>& rows, bool strict)
{
    // failed marks any failing row, and permanent marks any failure not known to be temporary. One
    // OK row plus one temporary failure gives 3; adding a row that fails for good gives 1.
    bool failed = false, permanent = false;
    for (const ResultRow& r : rows) {
        const bool bad = !r.ok() || (strict && r.state == State::Warning);
        // A company whose mail the receiver refuses fails too.
        const bool undelivered = r.deliveryChecked
                                 && (r.deliveryState == State::Failed || (strict && r.deliveryState == State::Warning));
        failed = failed || bad || undelivered;
        // A bad row counts as temporary only if it finished with a failure flagged temporary, so a
        // Warning turned into a failure by strict is always permanent. Likewise, a refused
        // delivery is temporary only as a temporary Failed, never as a strict Warning.
        permanent = permanent || (bad && !(r.done && !r.ok() && r.temporary))
                    || (undelivered && !(r.deliveryState == State::Failed && r.deliveryTemporary));
    }
    return !failed ? kAllOk : permanent ? kSomeFailed : kOnlyTemporary;
}

CheckInput checkInput(const std::vector<settings::StoreCompany>& store,
                      const std::optional<std::vector<std::int32_t>>& only)
{
    CheckInput in;
    // With no list, every company is asked for.
    auto asked = [&](std::int32_t entity) {
        return !only || std::find(only->begin(), only->end(), entity) != only->end();
    };
    std::vector<std::int32_t> found;
    for (const settings::StoreCompany& s : store) {
        // Store entries without an entity are never checked or reported.
        if (!s.row.entity || !asked(*s.row.entity))
            continue;
        // Records each entity met, so that a requested entity missing from the store can be
        // reported below.
        found.push_back(*s.row.entity);
        Company c = companyOf(s.row);
        if (s.unreadable.empty()) {
            in.companies.push_back(std::move(c));
            continue;
        }
        // A company the store could not fully read still gets its own row, built as for a pending
        // check and marked done, with the refusals joined by "; ".
        ResultRow row = pendingRows({c}).front();
        row.done = true;
        std::string why;
        for (const std::string& u : s.unreadable)
            why += (why.empty() ? "" : "; ") + u;
        // The reasons go through withoutPassword, together with the company's username and
        // password, before they become the row's outcome.
        row.outcome = withoutPassword("not checked: the toggle store holds a value the load refuses: " + why,
                                      c.settings.username, c.settings.password);
        in.notChecked.push_back(std::move(row));
    }
    if (only)
        for (std::int32_t e : *only)
            if (std::find(found.begin(), found.end(), e) == found.end()) {
                // This row holds only an entity and an outcome, since nothing else of the company
                // is known.
                ResultRow row;
                row.entity = e;
                row.done = true;
                row.outcome = "not checked: the toggle store has no SMTP toggle of this company";
                in.notChecked.push_back(std::move(row));
            }
    return in;
}

std::vector<ResultRow> mergedRows(std::vector<ResultRow> checked, std::vector<ResultRow> notChecked)
{
    for (ResultRow& r : notChecked)
        checked.push_back(std::move(r));
    // The stable sort keeps checked rows ahead of unchecked rows with the same entity. Rows
    // without an entity sort first, as INT32_MIN.
    std::stable_sort(checked.begin(), checked.end(), [](const ResultRow& a, const ResultRow& b) {
        return a.entity.value_or(INT32_MIN) < b.entity.value_or(INT32_MIN);
    });
    return checked;
}

int runCheckCommand(const std::vector<std::string>& args, const CommandIo& io)
{
    const ParsedCommand parsed = parseCommandLine(args);
    if (!parsed.error.empty()) {
        // The options failed to parse, so --nagios is looked for in the raw arguments to still
        // answer in the plugin's format.
        if (std::find(args.begin(), args.end(), "--nagios") != args.end()) {
            io.out(pluginUnknown(parsed.error));
            return kPluginUnknown;
        }
        io.err(std::string(kCommandName) + ": " + parsed.error + "\nTry \"" + kCommandName
               + " --help\" for more information.\n");
        return kCouldNotRun;
    }
    // Help and version return before anything connects.
    if (parsed.options.help) {
        io.out(helpText());
        return kAllOk;
    }
    if (parsed.options.version) {
        io.out(versionText(io.version));
        return kAllOk;
    }
    return runCheckCommand(parsed.options, io);
}

int runCheckCommand(const CommandOptions& o, const CommandIo& io)
{
    // Every early exit goes through here. In Nagios mode the reason becomes an UNKNOWN status line
    // on stdout; otherwise it goes to stderr through db::visibleLines.
    auto fail = [&](const std::string& why) {
        if (o.nagios) {  // the plugin's status line says it
            io.out(pluginUnknown(why));
            return kPluginUnknown;
        }
        io.err(std::string(kCommandName) + ": " + db::visibleLines(why) + "\n");
        return kCouldNotRun;
    };
    // A damaged state file stops the run before anything is checked.
    const EarlierRun earlier = earlierRun(o);
    if (!earlier.error.empty())
        return fail(earlier.error);
    db::Connection connection("smtp-settings-check");
    connection.libpqDefaults = true;
    connection.applicationName = kCommandName;
    connection.hostName = o.host;
    connection.port = o.port;
    connection.database = o.dbname;
    connection.user = o.user;
    connection.password.clear();  // libpq's own: PGPASSWORD, the password file
    // -W asks on the terminal. If readPassword is missing or the prompt gets no answer, the run
    // stops.
    if (o.promptPassword) {
        const auto password = io.readPassword ? io.readPassword("Password: ") : std::nullopt;
        if (!password)
            return fail("-W needs a terminal to ask for the password on");
        connection.password = *password;
    }
    std::vector<settings::StoreCompany> store;
    try {
        db::Dataset work("toggles");
        io.progress("Reading the toggle store...");
        store = settings::readToggleStore(connection, work);
        // The connection is closed as soon as the store is read, so it is not held open during the
        // check.
        connection.disconnect();
    } catch (const std::exception& e) {
        // Clears the progress line before the error is written.
        io.progress("");
        return fail(e.what());
    }

    CheckInput input = checkInput(store, o.companies);
    std::vector<settings::StoreCompany>().swap(store);  // its memory too, before the check
    CheckOptions options;
    options.caFile = o.caFile;
    options.recipient = o.rcpt;
    // A zero or negative --per-server leaves the default of CheckOptions in place.
    if (o.perServer > 0)
        options.perServer = o.perServer;
    // Nothing shows a conversation here: none is kept.
    options.keepConversations = false;
    std::optional<SendRequest> send;
    if (!o.sendTest.empty())
        send = SendRequest{o.sendTest, o.alsoBcc};
    // The company count is taken before input.companies is moved into the check, because the
    // progress text needs it later.
    const std::size_t companies = input.companies.size();
    CompanyCheck check(std::move(input.companies), std::move(options), send);
    if (send) {
        // Real mail: asked once, No unless the answer is yes.
        const std::size_t n = check.messageCount();
        const std::string question = "Send " + std::to_string(n) + " test message" + (n == 1 ? "" : "s") + " to "
                                     + db::visibleText(o.sendTest) + "?";
        // --yes answers for the user. Otherwise a missing confirm, or one with no terminal, yields
        // nothing, which stops the run just as a No does but with a different message.
        const auto yes = o.yes ? std::optional<bool>(true) : io.confirm ? io.confirm(question) : std::nullopt;
        if (!yes)
            return fail("--send-test needs a terminal to confirm on");
        if (!*yes)
            return fail("nothing was sent");
    }
    QEventLoop loop;
    const std::size_t groups = check.groupCount();
    // The callback captures groups and companies by reference; both outlive the loop below.
    check.onProgress = [&](std::size_t done) {
        io.progress("Checked " + std::to_string(done) + " of " + std::to_string(groups) + " servers for "
                    + std::to_string(companies) + " companies...");
    };
    // The delivery check's DNS runs beside the sessions.
    if (!o.noDns) {
        DnsOptions dns;
        dns.server = o.dnsServer;
        // Delivery checking is set up before start(), so that it runs alongside the sessions.
        check.checkDelivery(std::move(dns));
    }
    check.onFinished = [&] { loop.quit(); };
    io.progress("Checking " + std::to_string(groups) + " servers for " + std::to_string(companies) + " companies...");
    const auto started = std::chrono::steady_clock::now();
    check.start();
    // If start() finished the check at once, onFinished already called quit() on a loop that was
    // not yet running, and exec() would never return. So the loop is entered only while work
    // remains.
    if (!check.finished())
        loop.exec();
    io.progress("");

    const std::vector<ResultRow> rows = mergedRows(check.rows(), std::move(input.notChecked));
    // Elapsed time runs from just before start(), not from the reading of the store.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The wall-clock time goes to runOutput along with the rows and the elapsed seconds.
    const RunOutput output = runOutput(o, earlier, rows, seconds, std::int64_t(std::time(nullptr)));
    if (!o.nagios)  // the plugin's report comes after its files, or is UNKNOWN instead
        io.out(output.text);
    const int status = output.status;
    // This count feeds only the stderr summary, and warnings never count here, whatever --strict
    // says.
    const auto failed = std::count_if(rows.begin(), rows.end(), [](const ResultRow& r) {
        return !r.ok() || (r.deliveryChecked && r.deliveryState == State::Failed);
    });
    if (!o.csvFile.empty()) {
        try {
            // A failure to write the CSV ends the run through fail. Outside Nagios mode, the
            // report has already gone to stdout by then.
            activity::saveFile(o.csvFile, csvText(rows));
        } catch (const std::exception& e) {
            return fail(e.what());
        }
    }
    // writeRunFiles returns a non-empty text describing the problem when it fails.
    if (const std::string problem = writeRunFiles(o, output); !problem.empty())
        return fail(problem);
    if (o.nagios) {
        // In Nagios mode the report is written only after every file was written, so a failed
        // write yields UNKNOWN instead of a report.
        io.out(output.text);
        return status;
    }
    // An empty run still returns its status, along with a note on stderr.
    if (rows.empty())
        io.err(std::string(kCommandName) + ": no company has an SMTP toggle in the toggle store: nothing was checked\n");
    if (failed > 0)
        io.err(std::string(kCommandName) + ": " + std::to_string(failed) + " of " + std::to_string(rows.size())
               + (rows.size() == 1 ? " company" : " companies") + " failed\n");
    return status;
}

}  // namespace mail
