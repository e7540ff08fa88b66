/*
 * Turns the arguments of smtp-settings-check into CommandOptions and provides its help and version
 * texts. parseCommandLine reads the arguments once against a table of options. Each entry's
 * handler checks its value and stores it into the one CommandOptions the table captures by
 * reference. The first failure ends the parse with its message in ParsedCommand::error. Rules that
 * join several options are checked only after every argument has been read. Whether -c means
 * --company or --critical is settled before that walk, by looking for --nagios among all the
 * arguments.
 */
#include "command_line.h"

#include "db/text_encoding.h"
#include "mail/company_check.h"
#include "mail/dns_resolver.h"
#include "mail/nagios_output.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace mail {

namespace {

// Accepts an optional sign followed by one to ten decimal digits and nothing else, not even
// spaces, and returns the value only when it lies within [min, max]. Ten digits at most keep the
// 64-bit accumulator far from overflow. So "+0042" gives 42, while "", "-" and "4 2" give nothing,
// and an eleven-digit string is refused even when its value is small.
std::optional<std::int32_t> decimal(const std::string& text, std::int64_t min, std::int64_t max)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    if (i == text.size() || text.size() - i > 10)
        return std::nullopt;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    // The range is checked after the sign is applied, so with min 1 both "0" and "-5" are refused.
    v = negative ? -v : v;
    if (v < min || v > max)
        return std::nullopt;
    return std::int32_t(v);
}

// Quotes an argument for an error message after passing it through db::visibleText.
std::string shown(const std::string& arg)
{
    return "\"" + db::visibleText(arg) + "\"";
}

}  // namespace

ParsedCommand parseCommandLine(const std::vector<std::string>& args)
{
    ParsedCommand out;
    CommandOptions& o = out.options;
    // One row per option: take checks the value and stores it, returning the error text or "" when
    // it succeeds.
    struct Option {
        char shortName;  // 0: none
        const char* longName;
        bool takesValue;
        std::function<std::string(const std::string&)> take;  // returns an error or ""
    };
    // The text and flag helpers build handlers bound to one field of o. A flag's handler ignores
    // its argument, because options that take no value are handed "".
    auto text = [](std::string& field) {
        return [&field](const std::string& v) {
            field = v;
            return std::string();
        };
    };
    auto flag = [](bool& field) {
        return [&field](const std::string&) {
            field = true;
            return std::string();
        };
    };
    // A plugin's -c is its critical threshold, as every plugin's; the
    // companies are then given as --company.
    const bool plugin = std::find(args.begin(), args.end(), "--nagios") != args.end();
    // parseRange alone decides what a threshold is. Only --critical adds the hint, since without
    // --nagios a -c value goes to --company instead.
    auto range = [](std::string& field, const char* name) {
        return [&field, name](const std::string& v) {
            if (!parseRange(v))
                return std::string(name) + " " + shown(v)
                       + " is no threshold range: give a count (3), a range (2:10, 5:, ~:4, @1:3)"
                       + (std::string(name) == "--critical" ? "; with --nagios, -c is --critical and companies go as --company" : "");
            field = v;
            return std::string();
        };
    };
    // Used for --state and --prometheus. An empty name, as from "--state=", is refused here rather
    // than left to fail when the file is opened.
    auto file = [](std::string& field, const char* name) {
        return [&field, name](const std::string& v) {
            if (v.empty())
                return std::string(name) + " needs a file name";
            field = v;
            return std::string();
        };
    };
    const Option options[] = {
        {'h', "host", true, text(o.host)},
        {'p', "port", true,
         [&](const std::string& v) {
             // 0 is refused even though CommandOptions reads a port of 0 as "left to libpq"; that
             // default is reached only by giving no port.
             const auto port = decimal(v, 1, 65535);
             if (!port)
                 return "port " + shown(v) + " is not a port number: give a whole number from 1 to 65535";
             o.port = *port;
             return std::string();
         }},
        {'d', "dbname", true, text(o.dbname)},
        {'U', "username", true, text(o.user)},
        {'W', "password", false, flag(o.promptPassword)},
        {plugin ? '\0' : 'c', "company", true,
         [&](const std::string& v) {
             // Starts from the list built by earlier --company options, so repeated options add
             // up: "-c 3 -c 50" gives [3, 50].
             std::vector<std::int32_t> list = o.companies.value_or(std::vector<std::int32_t>{});
             std::size_t start = 0;
             while (true) {
                 const std::size_t comma = v.find(',', start);
                 std::string item = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                 // Only spaces are trimmed. An all-space item becomes "", which decimal refuses
                 // like the empty item of a trailing comma in "3,".
                 item.erase(0, item.find_first_not_of(' '));
                 item.erase(item.find_last_not_of(' ') + 1);
                 const auto entity = decimal(item, INT32_MIN, INT32_MAX);
                 if (!entity)
                     return "company " + shown(item) + " is not a company number: give entity numbers separated by commas, as in 3,50";
                 // Duplicates are dropped and the first order is kept: "3, 50,3" gives [3, 50].
                 if (std::find(list.begin(), list.end(), *entity) == list.end())
                     list.push_back(*entity);
                 if (comma == std::string::npos)
                     break;
                 start = comma + 1;
             }
             o.companies = std::move(list);
             return std::string();
         }},
        {0, "csv", true,
         [&](const std::string& v) {
             if (v.empty())
                 return std::string("--csv needs a file name");
             o.csvFile = v;
             return std::string();
         }},
        {0, "rcpt", true, text(o.rcpt)},
        {0, "per-server", true,
         [&](const std::string& v) {
             // Limited to 1 to 16. The 0 of CommandOptions, meaning the check's default, can only
             // come from leaving the option out.
             const auto n = decimal(v, 1, 16);
             if (!n)
                 return "--per-server " + shown(v) + " is not a number of connections: give a whole number from 1 to 16";
             o.perServer = *n;
             return std::string();
         }},
        {0, "strict", false, flag(o.strict)},
        {0, "send-test", true, text(o.sendTest)},
        {0, "also-bcc", false, flag(o.alsoBcc)},
        {0, "json", false, flag(o.json)},
        {0, "dns-server", true,
         [&](const std::string& v) {
             // Any non-empty text from dnsServerProblem refuses the value and becomes the start of
             // the message.
             if (std::string problem = dnsServerProblem(v); !problem.empty())
                 return db::visibleText(problem) + ": give ADDRESS or ADDRESS:PORT";
             o.dnsServer = v;
             return std::string();
         }},
        {0, "no-dns", false, flag(o.noDns)},
        {0, "ca-file", true, text(o.caFile)},
        {0, "yes", false, flag(o.yes)},
        {0, "state", true, file(o.stateFile, "--state")},
        {0, "changes-only", false, flag(o.changesOnly)},
        {0, "nagios", false, flag(o.nagios)},
        {'w', "warning", true, range(o.warning, "--warning")},
        {plugin ? 'c' : '\0', "critical", true, range(o.critical, "--critical")},
        {0, "prometheus", true, file(o.prometheusFile, "--prometheus")},
        {'?', "help", false, flag(o.help)},
        {'V', "version", false, flag(o.version)},
    };
    // Stores the message and returns out as it stands, with the fields set so far. Only error
    // tells a failed parse from a good one.
    auto fail = [&](std::string error) {
        out.error = std::move(error);
        return out;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const Option* opt = nullptr;
        std::optional<std::string> value;
        std::string name;
        // A lone "--" fails both tests and is reported as an unexpected argument.
        if (a.rfind("--", 0) == 0 && a.size() > 2) {
            const std::size_t eq = a.find('=');
            const std::string longName = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            // Every row is scanned. Long names are unique, so at most one matches.
            for (const Option& c : options)
                if (longName == c.longName)
                    opt = &c;
            name = "--" + longName;
            if (!opt)
                return fail("unknown option " + shown(name));
            // "--port=" carries an empty value, which goes to the handler as it is; the next
            // argument is not taken instead.
            if (eq != std::string::npos) {
                if (!opt->takesValue)
                    return fail("option " + name + " takes no value");  // the value is not shown: it may be a password
                value = a.substr(eq + 1);
            }
        } else if (a.size() >= 2 && a[0] == '-' && a[1] != '-') {
            for (const Option& c : options)
                if (c.shortName && a[1] == c.shortName)
                    opt = &c;
            name = a.substr(0, 2);
            if (!opt)
                return fail("unknown option " + shown(name));
            if (a.size() > 2) {
                if (!opt->takesValue)
                    return fail("option " + name + " takes no value");
                value = a.substr(2);
            }
        } else {
            // Never shown: a password typed after -W would land here.
            return fail("unexpected argument (number " + std::to_string(i + 1) + "): every argument is an option; "
                        "no option takes a password");
        }
        // The next argument is taken whatever it looks like: "--rcpt --json" sets rcpt to
        // "--json".
        if (opt->takesValue && !value) {
            if (i + 1 >= args.size())
                return fail("option " + name + " needs a value");
            value = args[++i];
        }
        // Options without a value reach their handler with "".
        if (std::string error = opt->take(value.value_or("")); !error.empty())
            return fail(error);
    }
    // With both --help and --json, the help wins and json is dropped.
    if (o.json && o.help)
        o.json = false;
    // These rules run after the whole walk, so the order of options on the command line does not
    // matter: "--yes --send-test=a@b" passes.
    if (o.alsoBcc && o.sendTest.empty())
        return fail("--also-bcc goes with --send-test");
    if (o.yes && o.sendTest.empty())
        return fail("--yes goes with --send-test");
    if (o.changesOnly && o.stateFile.empty())
        return fail("--changes-only needs --state: the last run's state to compare with");
    // Testing for empty strings works because range refuses the values parseRange rejects, so a
    // threshold that is set is never empty.
    if ((!o.warning.empty() || !o.critical.empty()) && !o.nagios)
        return fail("--warning and --critical go with --nagios");
    if (o.nagios && o.json)
        return fail("--nagios and --json are two outputs: give one");
    // What goes into a command is never taken with a line break in it.
    for (const auto& [what, value] : {std::pair<const char*, const std::string*>{"--rcpt", &o.rcpt},
                                      std::pair<const char*, const std::string*>{"--send-test", &o.sendTest}})
        if (!value->empty())
            if (std::string problem = addressProblem(std::string(what) + "'s address", *value); !problem.empty())
                return fail(problem);
    return out;
}

// Nothing links this text to the option table above, so an option added there has to be described
// here by hand, including the double meaning of -c.
std::string helpText()
{
    return R"(Usage: smtp-settings-check [OPTION]...

Checks, for every company of a database, whether its outgoing-mail settings in
the toggle store (lysglb.toggles) get its mail out: it connects, starts TLS,
logs in, and tries the company's sender and a recipient (MAIL FROM, RCPT TO,
then RSET) without sending a message; and whether the mail will pass SPF and
DMARC at the receiver: the From domain's records against the server that sends
it (a DNS time-out or failure is "could not be checked"). Reads the settings
read-only; writes nothing to the database.

Connection options:
  -h, --host=HOST          database server host or socket directory
  -p, --port=PORT          database server port
  -d, --dbname=DBNAME      database name, or a connection string or
                           postgresql:// URI taken whole
  -U, --username=USER      database user name
  -W, --password           ask for the password on the terminal

Check options:
  -c, --company=LIST       check only these companies (entity numbers,
                           separated by commas: 3,50)
      --rcpt=ADDRESS       try this recipient instead of each company's own
                           From address
      --per-server=N       at most N connections at once to one mail server
                           (1 to 16, default 4)
      --strict             count warnings as failures in the exit status
      --send-test=ADDRESS  send each company's real test message to ADDRESS,
                           after asking on the terminal
      --yes                with --send-test, send without asking (a
                           scheduled send to a monitoring mailbox)
      --also-bcc           with --send-test, a copy to each company's BCC
                           address too
      --dns-server=ADDRESS[:PORT]
                           ask this DNS server (UDP and TCP) for the SPF,
                           DMARC and DKIM records instead of the system's
      --no-dns             leave out the delivery check (SPF, DMARC, DKIM)
      --csv=FILE           also write the table to FILE as CSV
      --json               print JSON instead of the table
      --ca-file=FILE       trust the certificate authorities in FILE instead
                           of the system's

Monitoring options:
      --state=FILE         keep each company's outcome in FILE and lead the
                           report with what changed since the last run
      --changes-only       with --state, list only the companies whose state
                           changed
      --nagios             report as a Nagios or Icinga plugin: a status line
                           with performance data, a line per company failed
                           or warned; exit 0 OK, 1 WARNING, 2 CRITICAL,
                           3 UNKNOWN
  -w, --warning=RANGE      with --nagios, WARNING when the number of companies
                           failed or warned is outside RANGE (default 0)
  -c, --critical=RANGE     with --nagios, CRITICAL when the number of
                           companies failed is outside RANGE (default 0);
                           -c is --company without --nagios
      --prometheus=FILE    also write metrics to FILE, for node_exporter's
                           textfile collector

  -?, --help               show this help, then exit
  -V, --version            show the version, then exit

What is not given comes from PGHOST, PGPORT, PGDATABASE, PGUSER and libpq's
defaults; the password from PGPASSWORD or the password file (~/.pgpass or
PGPASSFILE). No option takes a password.

Exit status: 0 no company failed (warnings allowed, unless --strict); 1 at
least one failed or could not be checked, its server or its delivery; 3 every
failure was temporary (a 4xx reply, a time-out, throttling, a DNS time-out): a
later run may pass; 2 the check could not run (bad option, connection or login
refused, no toggle store, a state file damaged or not its own), a file could
not be written, or the test messages were not confirmed, with the reason on
standard error. With --nagios: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (it
could not run), the reason on the status line.
)";
}

// Joins the command name, a space and the given version with a closing newline: "X" gives
// "smtp-settings-check X\n".
std::string versionText(const std::string& version)
{
    return std::string(kCommandName) + " " + version + "\n";
}

}  // namespace mail
