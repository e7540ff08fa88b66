#include "store_read.h"

#include "db/connection.h"
#include "db/dataset.h"
#include "db/errors.h"
#include "db/text_number.h"
#include "load_statements.h"

#include <map>
#include <optional>

namespace settings {

namespace {

using Decoded = std::map<std::string, std::optional<std::string>>;  // value -> the server's reading (NULL: none)
using Refused = std::map<std::string, std::string>;                 // value -> the server's words

void setColumn(SmtpStuffRow& row, const ToggleColumn& entry, const std::string& text,
               const std::optional<std::string>& decoded)
{
    std::optional<std::string>& value = row.settings[entry.setting];
    if (entry.boolean())
        value = decoded ? std::optional<std::string>(*decoded == "t" ? "t" : "f") : std::nullopt;
    else if (entry.kind == Kind::Integer)
        value = decoded;  // the server's own reading of the number
    else
        value = text;  // a quoted text comes back from the server as it was
}

// Whether the value is read by the server (booleans and the TLS type), not
// taken as text.
bool serverReads(const ToggleColumn& entry)
{
    return entry.boolean() || entry.kind == Kind::Integer;
}

// The kind whose readings a value shares: the three booleans read alike.
const ToggleColumn* readingKind(const ToggleColumn* entry)
{
    return entry->boolean() ? &field(SmtpAuth) : entry;
}

// The server's reading of each value, as the load's statement would make it.
// One statement for all; when the server refuses it, each value on its own
// behind a savepoint, so that one bad value spoils only its companies.
void decode(db::Connection& connection, db::Dataset& work, const ToggleColumn& entry,
            const std::vector<std::string>& values, Decoded& decoded, Refused& refused)
{
    if (values.empty())
        return;
    auto read = [&](const std::vector<std::string>& some) {
        work.close();
        work.sql = decodeStatement(entry, some);
        work.open();
        for (int r = 0, n = work.recordCount(); r < n; ++r) {
            const auto i = db::parseInt32(work.text(r, 0));
            if (!i || *i < 0 || std::size_t(*i) >= some.size())
                continue;
            const auto v = work.value(r, 1);
            decoded[some[std::size_t(*i)]] = v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
        }
    };
    connection.exec("savepoint decode");
    try {
        read(values);
        return;
    } catch (const db::DbError& e) {
        if (e.linkLost())
            throw;
        connection.exec("rollback to savepoint decode");
    }
    for (const std::string& v : values) {
        try {
            read({v});
        } catch (const db::DbError& e) {
            if (e.linkLost())
                throw;
            refused[v] = e.what();
            connection.exec("rollback to savepoint decode");
        }
    }
}

}  // namespace

std::string decodeStatement(const ToggleColumn& entry, const std::vector<std::string>& values)
{
    std::string s = "values ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        s += i ? ", (" : "(";
        s += std::to_string(i);
        s += ", ";
        s += toggleValueExpression(entry, values[i]);
        s += ')';
    }
    return s;
}

std::vector<StoreCompany> readToggleStore(db::Connection& connection, db::Dataset& work)
{
    if (!work.connection())
        connection.bind(work);
    if (!connection.connected())
        connection.connect();
    connection.exec(std::string(kBeginReadOnly));
    try {
        work.close();
        work.sql = toggleRead();
        work.open();
        struct Toggle {
            std::int32_t entity;
            const ToggleColumn* entry;
            std::string value;
        };
        std::vector<Toggle> toggles;
        std::vector<std::int32_t> entities;  // in the read's order: by entity
        // Distinct values per kind of column that the server reads.
        std::map<const ToggleColumn*, std::vector<std::string>> toDecode;
        std::map<const ToggleColumn*, std::map<std::string, bool>> seen;
        {
            const int entityField = work.fieldIndex("entity"), idField = work.fieldIndex("toggleid"),
                      valueField = work.fieldIndex("togglevalue");
            for (int r = 0, n = work.recordCount(); r < n; ++r) {
                const auto entity = db::parseInt32(work.text(r, entityField));
                if (!entity)
                    continue;  // the column is an integer; NULL has no company
                if (entities.empty() || entities.back() != *entity)
                    entities.push_back(*entity);
                const ToggleColumn* entry = matchToggle(work.text(r, idField));
                if (!entry)
                    continue;  // written into no column
                std::string value = work.text(r, valueField);
                const ToggleColumn* kind = readingKind(entry);
                if (serverReads(*entry) && !seen[kind][value]) {
                    seen[kind][value] = true;
                    toDecode[kind].push_back(value);
                }
                toggles.push_back({*entity, entry, std::move(value)});
            }
        }
        std::map<const ToggleColumn*, Decoded> decoded;
        std::map<const ToggleColumn*, Refused> refused;
        for (const auto& [kind, values] : toDecode)
            decode(connection, work, *kind, values, decoded[kind], refused[kind]);

        std::map<std::int32_t, std::optional<std::string>> descriptions;
        work.close();
        work.sql = std::string(kDescriptionRead);
        work.open();
        {
            const int fdid = work.fieldIndex("fdid"), description = work.fieldIndex("description");
            for (int r = 0, n = work.recordCount(); r < n; ++r)
                if (const auto e = db::parseInt32(work.text(r, fdid)); e && !descriptions.count(*e)) {
                    const auto d = work.value(r, description);
                    descriptions[*e] = d ? std::optional<std::string>(std::string(*d)) : std::nullopt;
                }
        }
        work.close();
        connection.exec("commit");

        std::vector<StoreCompany> out(entities.size());
        std::map<std::int32_t, std::size_t> index;
        for (std::size_t i = 0; i < entities.size(); ++i) {
            out[i].row.entity = entities[i];
            out[i].row.update = false;
            if (const auto d = descriptions.find(entities[i]); d != descriptions.end())
                out[i].row.mpynaam = d->second;
            index[entities[i]] = i;
        }
        // In the read's order, so that of two ids differing only in case the later wins.
        for (const Toggle& t : toggles) {
            StoreCompany& company = out[index[t.entity]];
            const ToggleColumn* kind = readingKind(t.entry);
            std::optional<std::string> reading;
            if (serverReads(*t.entry)) {
                if (const auto bad = refused[kind].find(t.value); bad != refused[kind].end()) {
                    company.unreadable.push_back(std::string(t.entry->key) + " = " + quoted(t.value) + ": "
                                                 + bad->second);
                    continue;
                }
                reading = decoded[kind][t.value];
            }
            setColumn(company.row, *t.entry, t.value, reading);
        }
        return out;
    } catch (...) {
        // A lost link ended the transaction with the session; else it ends here.
        if (connection.connected()) {
            try {
                connection.exec("rollback");
            } catch (...) {
            }
        }
        throw;
    }
}

}  // namespace settings
