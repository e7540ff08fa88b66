/*
 * Keeps history records as JSON lines, one file per database, whose first line is a header naming
 * the format, version, host, port and database. append checks an existing file's header and final
 * newline before adding a line, or creates the file with the header and owner-only permissions.
 * read parses the file back with the last appended record first, and reports the lines it cannot
 * parse. Records are written as hand-built JSON and read with QJsonDocument. A byte value that is
 * not UTF-8 travels as a base64 object and NULL travels as null, so a restore gets the same bytes
 * back.
 */
#include "history_file.h"

#include "db/text_encoding.h"
#ifdef _WIN32
#include "activity/owner_only_win32.h"
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cstdio>
#include <stdexcept>


namespace editing {

namespace {

// Written into every header; checkHeader refuses a file whose format differs or whose version is
// above kVersion.
constexpr const char* kFormat = "smtp-settings-history";
constexpr int kVersion = 1;

QString q(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Text of any bytes is kept as a string when it is UTF-8, else as base64 (a
// SQL_ASCII database's Windows-1252), so that a restore puts back the very bytes.
std::optional<std::string> bytesOf(const QJsonValue& v)
{
    // A string was written only for UTF-8 text, so encoding it to UTF-8 again gives the original
    // bytes.
    if (v.isString()) {
        const QByteArray utf8 = v.toString().toUtf8();
        return std::string(utf8.constData(), std::size_t(utf8.size()));
    }
    if (v.isObject()) {
        const QByteArray raw = QByteArray::fromBase64(v.toObject().value("base64").toString().toLatin1());
        return std::string(raw.constData(), std::size_t(raw.size()));
    }
    // null, a missing key or any other type reads as NULL.
    return std::nullopt;
}

// A missing or non-string value reads as empty text.
std::string text(const QJsonValue& v) { return v.toString().toStdString(); }

QString headerLine(const std::string& host, int port, const std::string& database)
{
    const QJsonObject header{{"format", kFormat}, {"version", kVersion}, {"host", q(host)}, {"port", port},
                             {"database", q(database)}};
    return QString::fromUtf8(QJsonDocument(header).toJson(QJsonDocument::Compact));
}

std::string named(const QString& path) { return "The history file \"" + path.toStdString() + "\""; }

// Throws unless the first line is the header of this database's history.
void checkHeader(const QString& path, const QByteArray& first, const std::string& host, int port,
                 const std::string& database)
{
    // A first line that does not parse gives an empty object, which fails the format test, so it
    // counts as damage.
    const QJsonObject h = QJsonDocument::fromJson(first).object();
    if (h.value("format").toString() != kFormat)
        throw std::runtime_error(named(path) + " is damaged (its first line is not a history's heading): it is left "
                                               "as it is; move it away to start a new history");
    // Equal or older versions are read; a missing version reads as 0 and passes.
    if (h.value("version").toInt() > kVersion)
        throw std::runtime_error(named(path) + " was written by a newer version of SMTP Settings (history version "
                                 + std::to_string(h.value("version").toInt()) + "): it is left as it is");
    // path() can map different names to one file when they differ only in replaced characters; the
    // header tells them apart.
    if (text(h.value("host")) != host || h.value("port").toInt() != port || text(h.value("database")) != database)
        throw std::runtime_error(named(path) + " holds the history of another database (" + text(h.value("database"))
                                 + " on " + text(h.value("host")) + "): it is left as it is");
}

}  // namespace

std::string defaultHistoryFolder()
{
#ifdef Q_OS_WIN
    // The roaming profile: the history follows the administrator to another desktop of the domain.
    if (const QString roaming = qEnvironmentVariable("APPDATA"); !roaming.isEmpty())
        return (QDir::fromNativeSeparators(roaming) + "/Marrowdene/SMTP Settings/history").toStdString();
#endif
    // Elsewhere, or without APPDATA, Qt's generic data folder.
    return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + "/Marrowdene/SMTP Settings/history")
        .toStdString();
}

std::string HistoryFiles::path(const std::string& host, int port, const std::string& database) const
{
    // Readable, and safe as a file name on every system.
    std::string name = (host.empty() ? std::string("default") : host) + "-" + std::to_string(port) + "-" + database;
    // Any byte but a letter, digit, dot, underscore or hyphen becomes an underscore: host
    // "db.local", port 5432 and database "my db" give "db.local-5432-my_db.jsonl".
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            c = '_';
    return folder_ + "/" + name + ".jsonl";
}

namespace {

// JSON written by hand: a write-back of thousands of companies is one line of
// megabytes, which QJsonDocument takes a tenth of a second to build.
void appendString(std::string& out, std::string_view text)
{
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

void appendBytes(std::string& out, const std::optional<std::string>& v)
{
    // NULL becomes null, UTF-8 text a string, and any other bytes {"base64":"..."}, the three
    // forms bytesOf reads back.
    if (!v)
        out += "null";
    else if (db::isUtf8(*v))
        appendString(out, *v);
    else {
        out += "{\"base64\":";
        appendString(out, QByteArray(v->data(), qsizetype(v->size())).toBase64().toStdString());
        out += '}';
    }
}

void appendField(std::string& out, std::string_view name)
{
    // A comma goes before every field but the first of an object, which follows its '{'; each
    // caller has opened an object first, so out is not empty.
    if (out.back() != '{')
        out += ',';
    appendString(out, name);
    out += ':';
}

}  // namespace

std::string recordLine(const HistoryRecord& r)
{
    std::string out = "{";
    // Every text field is written even when empty, so a write-back carries restores as "".
    const std::pair<const char*, const std::string*> texts[] = {
        {"when", &r.when},       {"kind", &r.kind},         {"restores", &r.restores}, {"os_user", &r.osUser},
        {"db_user", &r.dbUser}, {"database", &r.database}, {"host", &r.host}};
    for (const auto& [name, value] : texts) {
        appendField(out, name);
        appendString(out, *value);
    }
    appendField(out, "port");
    out += std::to_string(r.port);
    appendField(out, "statements");
    out += std::to_string(r.statements);
    appendField(out, "seconds");
    char seconds[32];
    // Six decimals: 1.5 seconds is written as 1.500000.
    std::snprintf(seconds, sizeof seconds, "%.6f", r.seconds);
    out += seconds;
    appendField(out, "companies");
    out += '[';
    for (const auto& c : r.companies) {
        if (out.back() != '[')
            out += ',';
        out += '{';
        appendField(out, "entity");
        out += std::to_string(c.entity);
        appendField(out, "description");
        appendBytes(out, c.description);
        appendField(out, "settings");
        out += '[';
        for (const auto& s : c.settings) {
            if (out.back() != '[')
                out += ',';
            out += '{';
            appendField(out, "name");
            appendString(out, s.name);
            appendField(out, "toggle_id");
            appendString(out, s.toggleId);
            appendField(out, "existed");
            out += s.existed ? "true" : "false";
            // No before or after keys are written here, so parseRecordLine reads both back as
            // NULL.
            if (s.secret) {
                appendField(out, "secret");  // changed, its values never kept
                out += "true";
            } else {
                appendField(out, "before");
                appendBytes(out, s.before);
                appendField(out, "after");
                appendBytes(out, s.after);
            }
            out += '}';
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

std::optional<HistoryRecord> parseRecordLine(const std::string& line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(line.data(), qsizetype(line.size())), &error);
    // A line that is not an object, or that lacks a string when or an array companies, is no
    // record, and read reports it.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    if (!o.value("when").isString() || !o.value("companies").isArray())
        return std::nullopt;
    HistoryRecord r;
    r.when = text(o.value("when"));
    // The other fields are not required: a missing one reads as empty text, 0 or false.
    r.kind = text(o.value("kind"));
    r.restores = text(o.value("restores"));
    r.osUser = text(o.value("os_user"));
    r.dbUser = text(o.value("db_user"));
    r.database = text(o.value("database"));
    r.host = text(o.value("host"));
    r.port = o.value("port").toInt();
    // toInteger keeps a count beyond the int range, where toInt would give 0.
    r.statements = std::size_t(o.value("statements").toInteger());
    r.seconds = o.value("seconds").toDouble();
    for (const auto& cv : o.value("companies").toArray()) {
        const QJsonObject co = cv.toObject();
        HistoryCompany c{co.value("entity").toInt(), bytesOf(co.value("description")), {}};
        for (const auto& sv : co.value("settings").toArray()) {
            const QJsonObject so = sv.toObject();
            HistorySetting s;
            s.name = text(so.value("name"));
            s.toggleId = text(so.value("toggle_id"));
            s.existed = so.value("existed").toBool();
            s.secret = so.value("secret").toBool();
            s.before = bytesOf(so.value("before"));
            s.after = bytesOf(so.value("after"));
            c.settings.push_back(std::move(s));
        }
        r.companies.push_back(std::move(c));
    }
    return r;
}

void HistoryFiles::append(const HistoryRecord& record)
{
    const QString path = q(this->path(record.host, record.port, record.database));
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw std::runtime_error("The history folder \"" + info.absolutePath().toStdString() + "\" cannot be made");
    QFile::setPermissions(info.absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#ifdef Q_OS_WIN
    // Mode bits say nothing there: an ACL that the folder's new files inherit.
    if (const std::string why = activity::restrictToOwner(info.absolutePath().toStdString()); !why.empty())
        throw std::runtime_error("The history folder \"" + info.absolutePath().toStdString()
                                 + "\" cannot be kept from other users: " + why);
#endif
    // A folder or any other non-file at the path is refused before anything is opened.
    if (info.exists() && !info.isFile())
        throw std::runtime_error(named(path) + " cannot be written: it is not a file");
    QFile file(path);
    const bool fresh = !file.exists();
    if (!fresh) {
        // Never written into unless it is this database's history, whole.
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(named(path) + " cannot be read: " + file.errorString().toStdString());
        // The header is read up to 1 MiB; an existing empty file fails this check as damaged.
        checkHeader(path, file.readLine(1 << 20).trimmed(), record.host, record.port, record.database);
        // The last byte must be a newline, so a record torn by an earlier failed write blocks new
        // records instead of having one joined onto it.
        if (file.size() > 0 && (!file.seek(file.size() - 1) || file.read(1) != "\n"))
            throw std::runtime_error(named(path) + " is damaged (its last record is incomplete): it is left as it is; "
                                                   "move it away to start a new history");
        file.close();
    }
    // NewOnly makes the open fail if the file appeared after the exists test, so no second header
    // is written into it.
    if (!file.open(fresh ? QIODevice::WriteOnly | QIODevice::NewOnly : QIODevice::WriteOnly | QIODevice::Append))
        throw std::runtime_error(named(path) + " cannot be written: " + file.errorString().toStdString());
    // Only a new file gets owner-only read and write; an existing file keeps its mode.
    if (fresh)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray line;
    // A new file's header goes out in the same write as its first record.
    if (fresh)
        line = headerLine(record.host, record.port, record.database).toUtf8() + '\n';
    line += QByteArray::fromStdString(recordLine(record)) + '\n';
    // One write: a record is there whole or, when the disk is full, as a torn
    // last line that the next append refuses to write after.
    if (file.write(line) != line.size() || !file.flush())
        throw std::runtime_error(named(path) + " cannot be written: " + file.errorString().toStdString());
}

HistoryFiles::Read HistoryFiles::read(const std::string& host, int port, const std::string& database) const
{
    Read out;
    const QString path = q(this->path(host, port, database));
    QFile file(path);
    // No file yet: an empty history with no problems.
    if (!file.exists())
        return out;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(named(path) + " cannot be read: " + file.errorString().toStdString());
    checkHeader(path, file.readLine().trimmed(), host, port, database);
    for (int number = 2; !file.atEnd(); ++number) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        if (auto r = parseRecordLine(line.toStdString()))
            out.records.push_back(std::move(*r));
        else
            out.problems.push_back("line " + std::to_string(number) + " of " + path.toStdString()
                                   + " is no record; it is left out");
    }
    // Lines are appended oldest first, so the reverse lists the last appended record first.
    std::reverse(out.records.begin(), out.records.end());
    return out;
}

}  // namespace editing
