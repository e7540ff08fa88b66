#include "check_command.h"

#include "db/connection.h"
#include "db/dataset.h"
#include "db/text_encoding.h"
#include "activity/save_file.h"
#include "mail/companies.h"
#include "mail/company_check.h"
#include "mail/outcome.h"
#include "settings/store_read.h"

#include <QEventLoop>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

namespace mail {

namespace {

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
    v = negative ? -v : v;
    if (v < min || v > max)
        return std::nullopt;
    return std::int32_t(v);
}

std::string shown(const std::string& arg)
{
    return "\"" + db::visibleText(arg) + "\"";
}

}  // namespace

ParsedCommand parseCommandLine(const std::vector<std::string>& args)
{
    ParsedCommand out;
    CommandOptions& o = out.options;
    struct Option {
        char shortName;  // 0: none
        const char* longName;
        bool takesValue;
        std::function<std::string(const std::string&)> take;  // returns an error or ""
    };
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
    const Option options[] = {
        {'h', "host", true, text(o.host)},
        {'p', "port", true,
         [&](const std::string& v) {
             const auto port = decimal(v, 1, 65535);
             if (!port)
                 return "port " + shown(v) + " is not a port number: give a whole number from 1 to 65535";
             o.port = *port;
             return std::string();
         }},
        {'d', "dbname", true, text(o.dbname)},
        {'U', "username", true, text(o.user)},
        {'W', "password", false, flag(o.promptPassword)},
        {'c', "company", true,
         [&](const std::string& v) {
             std::vector<std::int32_t> list = o.companies.value_or(std::vector<std::int32_t>{});
             std::size_t start = 0;
             while (true) {
                 const std::size_t comma = v.find(',', start);
                 std::string item = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                 item.erase(0, item.find_first_not_of(' '));
                 item.erase(item.find_last_not_of(' ') + 1);
                 const auto entity = decimal(item, INT32_MIN, INT32_MAX);
                 if (!entity)
                     return "company " + shown(item) + " is not a company number: give entity numbers separated by commas, as in 3,50";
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
        {0, "ca-file", true, text(o.caFile)},
        {'?', "help", false, flag(o.help)},
        {'V', "version", false, flag(o.version)},
    };
    auto fail = [&](std::string error) {
        out.error = std::move(error);
        return out;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const Option* opt = nullptr;
        std::optional<std::string> value;
        std::string name;
        if (a.rfind("--", 0) == 0 && a.size() > 2) {
            const std::size_t eq = a.find('=');
            const std::string longName = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            for (const Option& c : options)
                if (longName == c.longName)
                    opt = &c;
            name = "--" + longName;
            if (!opt)
                return fail("unknown option " + shown(name));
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
        if (opt->takesValue && !value) {
            if (i + 1 >= args.size())
                return fail("option " + name + " needs a value");
            value = args[++i];
        }
        if (std::string error = opt->take(value.value_or("")); !error.empty())
            return fail(error);
    }
    if (o.json && o.help)
        o.json = false;
    if (o.alsoBcc && o.sendTest.empty())
        return fail("--also-bcc goes with --send-test");
    // What goes into a command is never taken with a line break in it.
    for (const auto& [what, value] : {std::pair<const char*, const std::string*>{"--rcpt", &o.rcpt},
                                      std::pair<const char*, const std::string*>{"--send-test", &o.sendTest}})
        if (!value->empty())
            if (std::string problem = addressProblem(std::string(what) + "'s address", *value); !problem.empty())
                return fail(problem);
    return out;
}

std::string helpText()
{
    return R"(Usage: smtp-settings-check [OPTION]...

Checks, for every company of a database, whether its outgoing-mail settings in
the toggle store (lysglb.toggles) get its mail out: it connects, starts TLS,
logs in, and tries the company's sender and a recipient (MAIL FROM, RCPT TO,
then RSET) without sending a message. Reads the settings read-only; writes
nothing to the database.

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
      --also-bcc           with --send-test, a copy to each company's BCC
                           address too
      --csv=FILE           also write the table to FILE as CSV
      --json               print JSON instead of the table
      --ca-file=FILE       trust the certificate authorities in FILE instead
                           of the system's

  -?, --help               show this help, then exit
  -V, --version            show the version, then exit

What is not given comes from PGHOST, PGPORT, PGDATABASE, PGUSER and libpq's
defaults; the password from PGPASSWORD or the password file (~/.pgpass or
PGPASSFILE). No option takes a password.

Exit status: 0 no company failed (warnings allowed, unless --strict); 1 at
least one failed or could not be checked; 3 every failure was temporary (a
4xx reply, a time-out, throttling): a later run may pass; 2 the check could
not run (bad option, connection or login refused, no toggle store), the CSV
file could not be written, or the test messages were not confirmed, with the
reason on standard error.
)";
}

std::string versionText(const std::string& version)
{
    return std::string(kCommandName) + " " + version + "\n";
}

int exitStatus(const std::vector<ResultRow>& rows, bool strict)
{
    bool failed = false, permanent = false;
    for (const ResultRow& r : rows) {
        const bool bad = !r.ok() || (strict && r.state == State::Warning);
        failed = failed || bad;
        permanent = permanent || (bad && !(r.done && !r.ok() && r.temporary));
    }
    return !failed ? kAllOk : permanent ? kSomeFailed : kOnlyTemporary;
}

std::size_t displayWidth(const std::string& s)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = c;
        const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + std::size_t(len) > s.size())
            break;
        if (len > 1) {
            cp = c & (0x7Fu >> len);
            for (int k = 1; k < len; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3Fu);
        }
        i += std::size_t(len);
        const bool combining = (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200D)
                               || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x20D0 && cp <= 0x20FF);
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F)
                          || (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF)
                          || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60)
                          || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F)
                          || (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
        width += combining ? 0 : wide ? 2 : 1;
    }
    return width;
}

std::string tableText(const std::vector<ResultRow>& rows)
{
    // The window's columns but the cipher and the certificate.
    static const int kColumns[] = {ColEntity, ColDescription, ColServer, ColState, ColOutcome, ColTls, ColTime};
    std::vector<std::vector<std::string>> lines;
    {
        std::vector<std::string> heading;
        for (int c : kColumns)
            heading.push_back(reportColumns()[std::size_t(c)]);
        lines.push_back(std::move(heading));
    }
    for (const ResultRow& r : rows) {
        const std::vector<std::string> cells = reportCells(r);
        std::vector<std::string> line;
        for (int c : kColumns)
            line.push_back(cells[std::size_t(c)]);
        lines.push_back(std::move(line));
    }
    std::vector<std::size_t> widths(std::size(kColumns), 0);
    for (const auto& line : lines)
        for (std::size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], displayWidth(line[c]));
    std::string out;
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            const std::string pad(widths[c] - displayWidth(line[c]), ' ');
            // Numbers to the right: the company and the time.
            const bool right = c == 0 || c + 1 == line.size();
            if (c)
                text += "  ";
            text += right ? pad + line[c] : line[c] + pad;
        }
        text.erase(text.find_last_not_of(' ') + 1);
        out += text + "\n";
    }
    return out;
}

namespace {

// "2026-12-15T05:32:05Z".
std::string isoTime(std::int64_t seconds)
{
    const std::int64_t t = ((seconds % 86400) + 86400) % 86400;
    char buf[16];
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02dZ", int(t / 3600), int(t / 60 % 60), int(t % 60));
    return dateText(seconds) + buf;
}

std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

}  // namespace

std::string jsonText(const std::vector<ResultRow>& rows)
{
    auto text = [](const std::string& s) { return s.empty() ? std::string("null") : jsonString(s); };
    std::string out = "{\"companies\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ResultRow& r = rows[i];
        const std::vector<std::string> cells = reportCells(r);
        const ReplyParts reply = replyParts(r.reply);
        const auto days = r.certificateDaysLeft();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", std::round(r.seconds * 1000) / 1000);
        out += i ? ",\n  " : "\n  ";
        out += "{\"entity\": " + (r.entity ? std::to_string(*r.entity) : std::string("null"));
        out += ", \"description\": " + jsonString(cells[ColDescription]);
        out += ", \"server\": " + jsonString(cells[ColServer]);
        out += ", \"state\": " + (r.done ? jsonString(cells[ColState]) : std::string("null"));
        out += std::string(", \"ok\": ") + (r.ok() ? "true" : "false");
        out += ", \"outcome\": " + jsonString(cells[ColOutcome]);
        out += ", \"stage\": " + text(std::string(stageName(r.stage)));
        out += ", \"code\": " + (reply.code ? std::to_string(reply.code) : std::string("null"));
        out += ", \"enhanced_code\": " + text(reply.enhanced);
        out += ", \"cause\": " + text(db::visibleText(r.cause));
        out += ", \"reply\": " + text(db::visibleText(r.reply));
        out += ", \"tls\": " + jsonString(cells[ColTls]);
        out += ", \"cipher\": " + jsonString(cells[ColCipher]);
        out += ", \"cert_subject\": " + text(db::visibleText(r.certificate.subject));
        out += ", \"cert_issuer\": " + text(db::visibleText(r.certificate.issuer));
        out += ", \"cert_expires\": "
               + (r.certificate.expires ? jsonString(isoTime(*r.certificate.expires)) : std::string("null"));
        out += ", \"cert_days_left\": " + (days ? std::to_string(*days) : std::string("null"));
        out += std::string(", \"seconds\": ") + seconds + "}";
    }
    out += rows.empty() ? "]}\n" : "\n]}\n";
    return out;
}

}  // namespace mail

// ---- The run ---------------------------------------------------------------

namespace mail {

CheckInput checkInput(const std::vector<settings::StoreCompany>& store,
                      const std::optional<std::vector<std::int32_t>>& only)
{
    CheckInput in;
    auto asked = [&](std::int32_t entity) {
        return !only || std::find(only->begin(), only->end(), entity) != only->end();
    };
    std::vector<std::int32_t> found;
    for (const settings::StoreCompany& s : store) {
        if (!s.row.entity || !asked(*s.row.entity))
            continue;
        found.push_back(*s.row.entity);
        Company c = companyOf(s.row);
        if (s.unreadable.empty()) {
            in.companies.push_back(std::move(c));
            continue;
        }
        ResultRow row = pendingRows({c}).front();
        row.done = true;
        std::string why;
        for (const std::string& u : s.unreadable)
            why += (why.empty() ? "" : "; ") + u;
        row.outcome = withoutPassword("not checked: the toggle store holds a value the load refuses: " + why,
                                      c.settings.username, c.settings.password);
        in.notChecked.push_back(std::move(row));
    }
    if (only)
        for (std::int32_t e : *only)
            if (std::find(found.begin(), found.end(), e) == found.end()) {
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
    std::stable_sort(checked.begin(), checked.end(), [](const ResultRow& a, const ResultRow& b) {
        return a.entity.value_or(INT32_MIN) < b.entity.value_or(INT32_MIN);
    });
    return checked;
}

int runCheckCommand(const std::vector<std::string>& args, const CommandIo& io)
{
    const ParsedCommand parsed = parseCommandLine(args);
    if (!parsed.error.empty()) {
        io.err(std::string(kCommandName) + ": " + parsed.error + "\nTry \"" + kCommandName
               + " --help\" for more information.\n");
        return kCouldNotRun;
    }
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
    auto fail = [&](const std::string& why) {
        io.err(std::string(kCommandName) + ": " + db::visibleLines(why) + "\n");
        return kCouldNotRun;
    };
    db::Connection connection("smtp-settings-check");
    connection.libpqDefaults = true;
    connection.applicationName = kCommandName;
    connection.hostName = o.host;
    connection.port = o.port;
    connection.database = o.dbname;
    connection.user = o.user;
    connection.password.clear();  // libpq's own: PGPASSWORD, the password file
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
        connection.disconnect();
    } catch (const std::exception& e) {
        io.progress("");
        return fail(e.what());
    }

    CheckInput input = checkInput(store, o.companies);
    std::vector<settings::StoreCompany>().swap(store);  // its memory too, before the check
    CheckOptions options;
    options.caFile = o.caFile;
    options.recipient = o.rcpt;
    if (o.perServer > 0)
        options.perServer = o.perServer;
    // Nothing shows a conversation here: none is kept.
    options.keepConversations = false;
    std::optional<SendRequest> send;
    if (!o.sendTest.empty())
        send = SendRequest{o.sendTest, o.alsoBcc};
    const std::size_t companies = input.companies.size();
    CompanyCheck check(std::move(input.companies), std::move(options), send);
    if (send) {
        // Real mail: asked once, No unless the answer is yes.
        const std::size_t n = check.messageCount();
        const std::string question = "Send " + std::to_string(n) + " test message" + (n == 1 ? "" : "s") + " to "
                                     + db::visibleText(o.sendTest) + "?";
        const auto yes = io.confirm ? io.confirm(question) : std::nullopt;
        if (!yes)
            return fail("--send-test needs a terminal to confirm on");
        if (!*yes)
            return fail("nothing was sent");
    }
    QEventLoop loop;
    const std::size_t groups = check.groupCount();
    check.onProgress = [&](std::size_t done) {
        io.progress("Checked " + std::to_string(done) + " of " + std::to_string(groups) + " servers for "
                    + std::to_string(companies) + " companies...");
    };
    check.onFinished = [&] { loop.quit(); };
    io.progress("Checking " + std::to_string(groups) + " servers for " + std::to_string(companies) + " companies...");
    check.start();
    if (!check.finished())
        loop.exec();
    io.progress("");

    const std::vector<ResultRow> rows = mergedRows(check.rows(), std::move(input.notChecked));
    io.out(o.json ? jsonText(rows) : tableText(rows));
    const int status = exitStatus(rows, o.strict);
    const auto failed = std::count_if(rows.begin(), rows.end(), [](const ResultRow& r) { return !r.ok(); });
    if (!o.csvFile.empty()) {
        try {
            activity::saveFile(o.csvFile, csvText(rows));
        } catch (const std::exception& e) {
            return fail(e.what());
        }
    }
    if (rows.empty())
        io.err(std::string(kCommandName) + ": no company has an SMTP toggle in the toggle store: nothing was checked\n");
    if (failed > 0)
        io.err(std::string(kCommandName) + ": " + std::to_string(failed) + " of " + std::to_string(rows.size())
               + (rows.size() == 1 ? " company" : " companies") + " failed\n");
    return status;
}

}  // namespace mail
